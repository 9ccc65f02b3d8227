// The signed release envelope and its release document: the records, their decoders, the updater's
// configuration and `verify_signed_release`, which turns an envelope into the release's version and the
// one package for the running platform. Strict Ed25519 (libsodium): S below the group order, R and the
// key of no small order, R compared by its exact encoding.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/platform/read_only_files.h"
#include "qor/updater/install_path.h"
#include "qor/updater/text_result.h"

namespace qor::updater {

inline constexpr std::string_view kUnsupportedSignedUpdateSchema = "Unsupported signed update schema";
inline constexpr std::string_view kInvalidUpdateSignatureSize = "Invalid update signature size";
inline constexpr std::string_view kInvalidUpdateSignature = "Invalid update signature";
inline constexpr std::string_view kInvalidSignedUpdateMetadata = "Invalid signed update metadata";
inline constexpr std::string_view kInvalidReleaseRules = "Update version, validity or artifact count is invalid";
inline constexpr std::string_view kUnsafeArtifact = "Unsafe or ambiguous signed update artifact";
inline constexpr std::string_view kNotOnePlatformPackage = "Exactly one signed update package is required for this platform";

inline constexpr std::string_view kEnvelopeSchema = "qor-signed-release/v1";
inline constexpr std::string_view kReleaseSchema = "qor-release/v1";
inline constexpr std::size_t kMaxPayloadBytes = 16384;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kMaxVersionBytes = 128;
inline constexpr std::size_t kMaxArtifactNameBytes = 128;
inline constexpr std::size_t kMaxArtifacts = 16;
inline constexpr std::uint64_t kMaxPackageBytes = 1073741824;    // 1 GiB
inline constexpr std::uint64_t kMaxValidityMs = 2592000000;      // 30 days
inline constexpr std::uint64_t kIssueClockSkewMs = 300000;       // five minutes
inline constexpr std::array<std::string_view, 6> kTargets = {"linux-x86_64",   "macos-x86_64",   "macos-aarch64",
                                                             "windows-x86_64", "android-x86_64", "android-aarch64"};

struct Envelope {
  std::string schema;
  std::string payload;    // base64 of the release document
  std::string signature;  // base64 of the Ed25519 signature over the document's bytes
  bool operator==(const Envelope&) const = default;
};

struct Artifact {
  std::string name;
  std::string target;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Artifact&) const = default;
};

struct Release {
  std::string schema;
  std::string version;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::vector<Artifact> artifacts;
};

struct VerifiedRelease {
  std::string version;  // exactly as written in the document
  Artifact artifact;    // the one package for the context's target
};

using VerifyingKey = std::array<std::uint8_t, 32>;

// Milliseconds since 1970 as the system clock gives them; before 1970 they are negative.
using WallClock = std::function<std::int64_t()>;
std::int64_t system_clock_ms();

// The updater's configuration. This build creates none; the operations read it only.
struct UpdaterContext {
  std::string source_url;
  std::string key_sha256;  // fingerprint of the release key, as the journal records it
  std::string target;
  std::filesystem::path install_dir;
  VerifyingKey verifying_key{};
  PathStyle path_style = kNativePathStyle;  // the rules the install paths and journal directories follow
  std::shared_ptr<platform::ReadOnlyFiles> files = platform::make_posix_read_only_files();
  WallClock clock = system_clock_ms;
};

// The decoders; the reason names the record ("struct Envelope", "struct Release with 5 elements", ...).
TextResult<Envelope> decode_envelope(const nlohmann::json& value);
TextResult<std::vector<Artifact>> decode_artifacts(const nlohmann::json& value);
TextResult<Release> decode_release(std::span<const std::uint8_t> document);

bool is_safe_artifact_name(std::string_view name);
std::vector<Artifact> select_platform_artifact(std::vector<Artifact> artifacts, const UpdaterContext& context);

// Strict Ed25519 over `message`.
bool verify_release_signature(const VerifyingKey& key, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message);

// `now`: the instant of verification in ms since 1970; a stored envelope is verified at the instant it
// was first verified.
TextResult<VerifiedRelease> verify_signed_release(const UpdaterContext& context, const Envelope& envelope, std::uint64_t now);

}  // namespace qor::updater
