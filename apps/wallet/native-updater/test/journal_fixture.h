// Installation journals made at test time: records whose envelopes are signed for their version, journal
// states in their object form, and files that change between the metadata check and the read.
#pragma once

#include <functional>

#include "release_fixture.h"
#include "qor/platform/read_only_files.h"

namespace qor::updater::testing {

// Builds journals as JSON values that a test can spoil before decoding, and wraps the real file
// system so that a test can make it misbehave. A record wraps an envelope freshly signed for its
// version, journal() places such records in the active, highest and previous slots, and pending()
// wraps one as a candidate. The default times rise from kNow for the record to kNow + 5 for the
// journal, which keeps a default journal consistent.
inline nlohmann::json record(const std::string& version, const std::string& directory = "/opt/qor-wallet/1",
                             std::uint64_t verified_at = kNow) {
  const auto e = envelope_of(release(version));
  return {{"version", version},
          {"directory", directory},
          {"verifiedAt", verified_at},
          {"envelope", {{"schema", e.schema}, {"payload", e.payload}, {"signature", e.signature}}}};
}

inline nlohmann::json journal(nlohmann::json active = record("1.0.0"), nlohmann::json highest = nullptr,
                              nlohmann::json previous = nullptr, nlohmann::json pending = nullptr,
                              std::uint64_t updated_at = kNow + 5) {
  // With no highest given, the active record serves as the maximum, and highestVersion is then
  // copied from that record, so the two agree until a test edits one of them.
  if (highest.is_null()) highest = active;
  const std::string top = highest["version"];
  return {{"schema", "qor-update-state/v1"}, {"keySha256", "sha256:release-key"}, {"target", "windows-x86_64"},
          {"highestVersion", top},          {"highest", highest},                   {"active", active},
          {"previous", previous},           {"pending", pending},                   {"updatedAt", updated_at}};
}

inline nlohmann::json pending(const std::string& kind, nlohmann::json candidate,
                              std::string id = "0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4d5") {
  return {{"id", std::move(id)}, {"kind", kind}, {"candidate", std::move(candidate)}};
}

// Real files, with a hook that runs after each metadata query (to grow, shrink or replace the file) and
// a scripted read failure.
class ChangingFiles final : public platform::ReadOnlyFiles {
 public:
  std::function<void(const std::filesystem::path&)> after_metadata;
  std::optional<platform::ReadFailure> read_failure;
  std::optional<platform::MetadataFailure> metadata_failure;
  bool open_fails = false;

  qor::Result<platform::PathMetadata, platform::MetadataFailure> metadata(const std::filesystem::path& p) override {
    if (metadata_failure) return qor::fail(*metadata_failure);
    // The query comes before the hook, so the caller gets metadata that describes the file as it
    // was before the hook changed it.
    auto m = real_->metadata(p);
    if (after_metadata) after_metadata(p);
    return m;
  }
  qor::Result<std::unique_ptr<platform::ReadOnlyFile>, platform::OpenFailure> open_for_reading(
      const std::filesystem::path& p) override {
    if (open_fails) return qor::fail(platform::OpenFailure::failed);
    auto f = real_->open_for_reading(p);
    // A real open failure wins over the scripted read failure. Only a file that did open is
    // swapped for a FailingRead, which fails on its first read.
    if (!f || !read_failure) return f;
    return std::unique_ptr<platform::ReadOnlyFile>(std::make_unique<FailingRead>(*read_failure));
  }

 private:
  struct FailingRead final : platform::ReadOnlyFile {
    explicit FailingRead(platform::ReadFailure f) : failure(f) {}
    qor::Result<std::size_t, platform::ReadFailure> read(std::span<std::uint8_t>) override {
      return qor::fail(failure);
    }
    platform::ReadFailure failure;
  };
  std::shared_ptr<platform::ReadOnlyFiles> real_ = platform::make_posix_read_only_files();
};

}  // namespace qor::updater::testing
