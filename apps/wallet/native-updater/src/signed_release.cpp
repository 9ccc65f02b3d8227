/*
 * Turns a signed envelope into the one package meant for this platform, or into an error.
 * verify_signed_release leads: it decodes both base64 fields, checks the signature over the raw
 * payload bytes, then parses those same bytes as a release and applies the rules for dates,
 * version and artifacts. The caller supplies the instant for the date rules, so the same path
 * serves fresh releases and records verified earlier. The decoders use the positions in the member
 * arrays, so names and indexes must stay in step.
 */
#include "qor/updater/signed_release.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "qor/updater/record_reader.h"
#include "qor/updater/semver.h"
#include "qor/updater/strict_json.h"
#include "qor/updater/update_base64.h"

namespace qor::updater {
namespace {

constexpr std::array<std::string_view, 3> kEnvelopeMembers = {"schema", "payload", "signature"};
constexpr std::array<std::string_view, 4> kArtifactMembers = {"name", "target", "size", "sha256"};
constexpr std::array<std::string_view, 5> kReleaseMembers = {"schema", "version", "issuedAt", "expiresAt", "artifacts"};

bool is_letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_lower_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folds ASCII letters only, which is enough because artifact names have already been limited to
// ASCII.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

TextResult<Artifact> decode_artifact(const nlohmann::json& value) {
  auto m = record_members(value, "Artifact", kArtifactMembers);
  if (!m) return fail(m.error());
  auto name = text_member(*m.value()[0]);
  if (!name) return fail(name.error());
  auto target = text_member(*m.value()[1]);
  if (!target) return fail(target.error());
  auto size = u64_member(*m.value()[2]);
  if (!size) return fail(size.error());
  auto sha = text_member(*m.value()[3]);
  if (!sha) return fail(sha.error());
  return Artifact{std::move(name.value()), std::move(target.value()), size.value(), std::move(sha.value())};
}

bool release_rules_hold(const Release& r, std::uint64_t now) {
  if (r.schema != kReleaseSchema) return false;
  if (r.version.size() > kMaxVersionBytes || !parse_semantic_version(r.version)) return false;
  // The order matters: the first comparison ensures that the unsigned subtraction in the second
  // cannot wrap round.
  if (r.expires_at <= r.issued_at || r.expires_at - r.issued_at > kMaxValidityMs) return false;
  // The end is exclusive: a release whose expires_at equals now has already expired.
  if (r.expires_at <= now) return false;
  // Allows an issuing clock that runs a little ahead. The sum is capped at the largest value,
  // since a wrap near the top of the range would give a tiny limit and refuse valid releases.
  const std::uint64_t latest_issue =
      now > std::numeric_limits<std::uint64_t>::max() - kIssueClockSkewMs ? std::numeric_limits<std::uint64_t>::max()
                                                                           : now + kIssueClockSkewMs;
  if (r.issued_at > latest_issue) return false;
  return !r.artifacts.empty() && r.artifacts.size() <= kMaxArtifacts;
}

// Each artifact is checked, including those for other platforms, so one bad entry refuses the
// whole release.
bool artifact_rules_hold(const std::vector<Artifact>& artifacts) {
  std::unordered_set<std::string> names;
  for (const auto& a : artifacts) {
    if (a.name.empty() || a.name.size() > kMaxArtifactNameBytes) return false;
    // The name is known to be non-empty here, so name[0] exists. Requiring a letter or digit first
    // rules out "..", hidden names and names that start with "-", all of which the character set
    // alone would let through.
    if (!is_letter_or_digit(a.name[0]) || !is_safe_artifact_name(a.name)) return false;
    // Names are compared without case, so "Setup.exe" and "setup.exe" count as a duplicate; on a
    // file system that ignores case they would be the same file.
    if (!names.insert(lowered(a.name)).second) return false;
    if (a.size < 1 || a.size > kMaxPackageBytes) return false;
    if (!is_lower_hex64(a.sha256)) return false;
    if (std::find(kTargets.begin(), kTargets.end(), a.target) == kTargets.end()) return false;
  }
  return true;
}

}  // namespace

// The result is signed because a clock set before 1970 gives a negative count; callers have to
// deal with that before using it as an unsigned time.
std::int64_t system_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

TextResult<Envelope> decode_envelope(const nlohmann::json& value) {
  auto m = record_members(value, "Envelope", kEnvelopeMembers);
  if (!m) return fail(m.error());
  Envelope e;
  std::string* texts[] = {&e.schema, &e.payload, &e.signature};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = text_member(*m.value()[i]);
    if (!t) return fail(t.error());
    *texts[i] = std::move(t.value());
  }
  return e;
}

TextResult<std::vector<Artifact>> decode_artifacts(const nlohmann::json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe_json(value) + ", expected a sequence");
  std::vector<Artifact> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto a = decode_artifact(element);
    if (!a) return fail(a.error());
    out.push_back(std::move(a.value()));
  }
  return out;
}

// Checks form only: types and members. Whether dates, version and artifacts are acceptable is
// decided afterwards by release_rules_hold and artifact_rules_hold.
TextResult<Release> decode_release(std::span<const std::uint8_t> document) {
  auto value = read_strict_json(document);
  if (!value) return fail(value.error());
  auto m = record_members(value.value(), "Release", kReleaseMembers);
  if (!m) return fail(m.error());
  Release r;
  auto schema = text_member(*m.value()[0]);
  if (!schema) return fail(schema.error());
  auto version = text_member(*m.value()[1]);
  if (!version) return fail(version.error());
  auto issued = u64_member(*m.value()[2]);
  if (!issued) return fail(issued.error());
  auto expires = u64_member(*m.value()[3]);
  if (!expires) return fail(expires.error());
  auto artifacts = decode_artifacts(*m.value()[4]);
  if (!artifacts) return fail(artifacts.error());
  return Release{std::move(schema.value()), std::move(version.value()), issued.value(), expires.value(),
                 std::move(artifacts.value())};
}

// An empty name passes, since there is no character to object to; artifact_rules_hold tests for
// emptiness and the first character separately.
bool is_safe_artifact_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// Keeps every artifact with the context's target, possibly none or several; verify_signed_release
// insists on exactly one.
std::vector<Artifact> select_platform_artifact(std::vector<Artifact> artifacts, const UpdaterContext& context) {
  std::erase_if(artifacts, [&](const Artifact& a) { return a.target != context.target; });
  return artifacts;
}

bool verify_release_signature(const VerifyingKey& key, std::span<const std::uint8_t> signature,
                              std::span<const std::uint8_t> message) {
  // Initialised once, on the first call, and the outcome is kept: if sodium_init fails, each later
  // verification in the process returns false. It returns 1 when already initialised, hence the
  // test for >= 0.
  static const bool ready = sodium_init() >= 0;
  // The library call takes the signature as a bare pointer, so a shorter span would be read past
  // its end without this length test.
  if (!ready || signature.size() != crypto_sign_BYTES) return false;
  // libsodium's verification is the strict one: canonical S, R and key of no small order, and the
  // recomputed R compared with the signature's bytes.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

TextResult<VerifiedRelease> verify_signed_release(const UpdaterContext& context, const Envelope& envelope,
                                                  std::uint64_t now) {
  if (envelope.schema != kEnvelopeSchema) return fail(kUnsupportedSignedUpdateSchema);
  auto payload = decode_update_base64(envelope.payload, kMaxPayloadBytes);
  if (!payload) return fail(payload.error());
  auto signature = decode_update_base64(envelope.signature, kSignatureBytes);
  if (!signature) return fail(signature.error());
  // The decoder's limit is only an upper bound, so a signature that is too short gets this far.
  if (signature.value().size() != kSignatureBytes) return fail(kInvalidUpdateSignatureSize);
  // Nothing of the payload is interpreted before its signature holds.
  if (!verify_release_signature(context.verifying_key, signature.value(), payload.value())) {
    return fail(kInvalidUpdateSignature);
  }
  auto release = decode_release(payload.value());
  if (!release) return fail(kInvalidSignedUpdateMetadata);
  // For an installed record, now is the time it was first verified, not the present.
  if (!release_rules_hold(release.value(), now)) return fail(kInvalidReleaseRules);
  if (!artifact_rules_hold(release.value().artifacts)) return fail(kUnsafeArtifact);
  // The artifacts are moved out only after the rules have read them; the version stays in release
  // and is moved in the return below.
  auto mine = select_platform_artifact(std::move(release.value().artifacts), context);
  if (mine.size() != 1) return fail(kNotOnePlatformPackage);
  return VerifiedRelease{std::move(release.value().version), std::move(mine.front())};
}

}  // namespace qor::updater
