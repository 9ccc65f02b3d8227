// Signed releases made at test time: a fixed-seed Ed25519 release key, release documents built from
// parts, envelopes signed over their exact bytes, and an updater context that trusts the key.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/updater/signed_release.h"

namespace qor::updater::testing {

// Provides the signed input for the updater tests: a document is built as JSON, dumped to text
// once, signed over those bytes and packed into an envelope with both parts in base64. The context
// holds the matching public key, so default arguments throughout give a release that verifies at
// kNow. Times are in milliseconds, with kNow one second after the issue and the expiry one day
// after it.
inline constexpr std::uint64_t kIssued = 1'760'000'000'000;
inline constexpr std::uint64_t kExpires = kIssued + 86'400'000;
inline constexpr std::uint64_t kNow = kIssued + 1'000;
inline const std::string kSha = std::string(64, 'a');

struct ReleaseKey {
  VerifyingKey public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  explicit ReleaseKey(std::uint8_t seed_byte = 7) {
    // sodium_init may be called repeatedly and returns 1 when it has already run, so each key can
    // call it; only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> seed{};
    // The seed fixes the key pair. Two ReleaseKey() objects made separately are equal, so an
    // envelope signed by one verifies in a context made from the other, while a different seed
    // byte gives a foreign key.
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }
  std::vector<std::uint8_t> sign(const std::string& message) const {
    std::vector<std::uint8_t> sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return sig;
  }
};

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length from libsodium counts the NUL: three bytes need 5 characters here and leave
  // 4, and empty input leaves an empty string.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}
inline std::string base64(const std::string& text) { return base64(std::vector<std::uint8_t>(text.begin(), text.end())); }

inline nlohmann::json artifact(std::string name = "qor-wallet-setup.exe", std::string target = "windows-x86_64",
                               std::uint64_t size = 3, std::string sha = kSha) {
  return {{"name", std::move(name)}, {"target", std::move(target)}, {"size", size}, {"sha256", std::move(sha)}};
}

inline nlohmann::json release(std::string version = "1.2.3", nlohmann::json artifacts = nlohmann::json::array({artifact()}),
                              std::uint64_t issued = kIssued, std::uint64_t expires = kExpires) {
  return {{"schema", "qor-release/v1"}, {"version", std::move(version)}, {"issuedAt", issued},
          {"expiresAt", expires},       {"artifacts", std::move(artifacts)}};
}

inline Envelope envelope_of(const std::string& document, const ReleaseKey& key = ReleaseKey()) {
  // The signature covers the raw document and not its base64 text.
  return Envelope{"qor-signed-release/v1", base64(document), base64(key.sign(document))};
}
inline Envelope envelope_of(const nlohmann::json& document, const ReleaseKey& key = ReleaseKey()) {
  // Dumping once gives the payload and the signature the very same bytes.
  return envelope_of(document.dump(), key);
}

inline UpdaterContext context_for(const ReleaseKey& key = ReleaseKey()) {
  UpdaterContext c;
  c.source_url = "https://updates.invalid/";
  c.key_sha256 = "sha256:release-key";
  c.target = "windows-x86_64";
  c.install_dir = "/opt/qor-wallet";
  c.verifying_key = key.public_key;
  return c;
}

}  // namespace qor::updater::testing
