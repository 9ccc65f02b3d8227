// verify_signed_release against envelopes signed at test time: what passes, what each tampering gives,
// the order of the checks, the strict decoder and the release and artifact rules at their bounds.
#include <gtest/gtest.h>

#include <limits>

#include "release_fixture.h"
#include "qor/updater/update_base64.h"

namespace qor::updater {
namespace {

using namespace testing;
using nlohmann::json;

// Signs documents and envelopes in many good and bad shapes and compares the verifier's answer,
// folded into one string, with the expected message. The helpers differ in where they start: from
// a finished envelope, from a JSON document or from raw text. The latter two sign whatever they
// are given, so a bad document gets past the signature check and is refused for its content. Time
// and context are parameters, which lets a test move the clock or change the trusted key.
std::string verify_error(const Envelope& e, std::uint64_t now = kNow, const UpdaterContext& c = context_for()) {
  auto r = verify_signed_release(c, e, now);
  return r.ok() ? std::string("verified") : r.error();
}
std::string verify_document(const json& doc, std::uint64_t now = kNow) { return verify_error(envelope_of(doc), now); }
std::string verify_text(const std::string& doc) { return verify_error(envelope_of(doc)); }

// Only for base64 made here: value() needs a successful decode, and the output is limited to 16384
// bytes.
std::vector<std::uint8_t> bytes_of(const std::string& b64) { return decode_update_base64(b64, 16384).value(); }

TEST(SignedRelease, AVerifiedReleaseGivesItsVersionAndThePlatformPackage) {
  // The matching package stands second of three, so the artifact has to be picked by target and
  // not by position. The build metadata stays in the reported version.
  const auto doc = release("1.2.3+build.007", json::array({artifact("linux.tar", "linux-x86_64"), artifact(),
                                                           artifact("mac.dmg", "macos-aarch64")}));
  auto r = verify_signed_release(context_for(), envelope_of(doc), kNow);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().version, "1.2.3+build.007");
  EXPECT_EQ(r.value().artifact, (Artifact{"qor-wallet-setup.exe", "windows-x86_64", 3, kSha}));
}

TEST(SignedRelease, TamperedOrForeignSignaturesAreRefused) {
  const std::string doc = release().dump();
  const auto good = envelope_of(doc);

  auto changed = good;  // one byte of the document changed after signing
  auto payload = bytes_of(good.payload);
  // Flips one bit and encodes again, so the payload is still well-formed base64 and only the
  // signature can object.
  payload[10] ^= 1;
  changed.payload = base64(payload);

  auto high_s = good;  // S + L: the same signature in a non-canonical form
  auto sig = bytes_of(good.signature);
  // The order of the Ed25519 base point, lowest byte first, as S is stored in the second half of
  // the signature.
  static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  // Adds the two 32-byte numbers with a carry. A byte sum is at most 255 + 255 + 1 = 511, so the
  // carry is 0 or 1. S is below L and L is below 2^253, so the total fits and no carry is lost at
  // the end.
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kL[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  high_s.signature = base64(sig);

  auto small_r = good;  // R the neutral point
  auto sig2 = bytes_of(good.signature);
  std::fill(sig2.begin(), sig2.begin() + 32, 0);
  // A first byte of 1 followed by zeros encodes the point with y = 1, the neutral point.
  sig2[0] = 1;
  small_r.signature = base64(sig2);

  EXPECT_EQ(verify_error(good), "verified");
  EXPECT_EQ(verify_error(changed), kInvalidUpdateSignature);
  EXPECT_EQ(verify_error(high_s), kInvalidUpdateSignature);
  EXPECT_EQ(verify_error(small_r), kInvalidUpdateSignature);
  // The envelope is intact here; only the trusted key differs.
  EXPECT_EQ(verify_error(good, kNow, context_for(ReleaseKey(8))), kInvalidUpdateSignature);

  // A key of small order with R = neutral point and S = 0 satisfies the lax equation for any document.
  auto small_key = context_for();
  small_key.verifying_key.fill(0);
  // The key is now the neutral point as well. In S·B = R + k·A each term is then neutral whatever
  // k is, so the document, which enters only through k, would not matter. The verifier has to
  // refuse such points itself.
  small_key.verifying_key[0] = 1;
  std::vector<std::uint8_t> neutral(64, 0);
  neutral[0] = 1;
  EXPECT_EQ(verify_error(Envelope{"qor-signed-release/v1", good.payload, base64(neutral)}, kNow, small_key),
            kInvalidUpdateSignature);

  auto short_sig = good;
  short_sig.signature = base64(std::vector<std::uint8_t>(63, 1));
  // 63 bytes give 63 / 3 * 4 = 84 characters of valid base64, so the decoding succeeds and the
  // size check is what answers.
  EXPECT_EQ(short_sig.signature.size(), 84u);
  EXPECT_EQ(verify_error(short_sig), kInvalidUpdateSignatureSize);
  short_sig.signature = "";
  // An empty string decodes to zero bytes, which is a wrong size and not a wrong encoding.
  EXPECT_EQ(verify_error(short_sig), kInvalidUpdateSignatureSize);
}

TEST(SignedRelease, TheFirstFailingCheckDecides) {
  const auto good = envelope_of(release());
  // Several parts are wrong at once in these cases, so each answer shows which check came first.
  // The schema is compared, with case, before anything is decoded.
  EXPECT_EQ(verify_error({"qor-signed-release/v2", "%%%", "%%%"}), kUnsupportedSignedUpdateSchema);
  EXPECT_EQ(verify_error({"QOR-signed-release/v1", good.payload, good.signature}), kUnsupportedSignedUpdateSchema);
  // The signature is too long as well, but the payload is decoded first and its error is returned.
  EXPECT_EQ(verify_error({"qor-signed-release/v1", "%%%%", std::string(89, 'A')}), kInvalidUpdateEncoding);
  // 64 bytes take 88 characters, so 89 is over the limit.
  EXPECT_EQ(verify_error({"qor-signed-release/v1", good.payload, std::string(89, 'A')}), kUpdateEncodingTooLong);
  // 16384 bytes take 21848 characters. One more is refused as too long, although that length is
  // not valid base64 either.
  EXPECT_EQ(verify_error({"qor-signed-release/v1", std::string(21849, 'A'), "%"}), kUpdateEncodingTooLong);
  // Not JSON at all, but unsigned: the signature is judged first.
  EXPECT_EQ(verify_error({"qor-signed-release/v1", base64(std::string("not json")), good.signature}),
            kInvalidUpdateSignature);
  // The same text properly signed gets past the signature check and fails as metadata.
  EXPECT_EQ(verify_text("not json"), kInvalidSignedUpdateMetadata);
}

TEST(SignedRelease, TheDocumentIsExactlyOneReleaseByTheStrictReader) {
  const std::string doc = release().dump();
  const std::string art = artifact().dump();
  // Replaces the first match only. For "{" that is the opening brace of the whole document, so an
  // added key lands at the top level.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string d = doc;
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  struct Case {
    std::string document;
    std::string_view answer;
  };
  // Each document is signed after its change, so a refusal comes from the reader and not from the
  // signature. Whitespace around the value is limited to space, tab, CR and LF; a form feed is
  // refused. Strings with a NUL are given an explicit length, as a plain literal would end there.
  // The array form is accepted when all five release fields and all four artifact fields are
  // present, in order.
  const std::vector<Case> cases = {
      {" \t\r\n" + doc + " \n", "verified"},
      {doc + "x", kInvalidSignedUpdateMetadata},
      {doc + doc, kInvalidSignedUpdateMetadata},
      {"\xEF\xBB\xBF" + doc, kInvalidSignedUpdateMetadata},
      {doc + "\f", kInvalidSignedUpdateMetadata},
      {doc + std::string("\0 garbage {", 11), kInvalidSignedUpdateMetadata},  // the reader's lexer stops at a NUL
      {doc + std::string(1, '\0'), kInvalidSignedUpdateMetadata},
      {std::string(1, '\0') + doc, kInvalidSignedUpdateMetadata},
      {with("{", "{\"extra\":1,"), kInvalidSignedUpdateMetadata},
      {with("{", "{\"version\":\"1.2.3\","), kInvalidSignedUpdateMetadata},  // repeated
      {with("\"issuedAt\":" + std::to_string(kIssued), "\"issuedAt\":" + std::to_string(kIssued) + ".0"), kInvalidSignedUpdateMetadata},
      {with("\"issuedAt\":" + std::to_string(kIssued), "\"issuedAt\":-1"), kInvalidSignedUpdateMetadata},
      {with("\"issuedAt\":" + std::to_string(kIssued), "\"issuedAt\":\"" + std::to_string(kIssued) + "\""), kInvalidSignedUpdateMetadata},
      {with("\"issuedAt\":" + std::to_string(kIssued), "\"issuedAt\":1.76e12"), kInvalidSignedUpdateMetadata},
      {with("\"issuedAt\":" + std::to_string(kIssued), "\"issuedAt\":18446744073709551616"), kInvalidSignedUpdateMetadata},
      {with("\"schema\":\"qor-release/v1\"", "\"Schema\":\"qor-release/v1\""), kInvalidSignedUpdateMetadata},
      {with("\"size\":3", "\"size\":3,\"size\":3"), kInvalidSignedUpdateMetadata},
      {with("\"version\":\"1.2.3\"", "\"version\":null"), kInvalidSignedUpdateMetadata},
      {with("\"name\":\"qor-wallet-setup.exe\"", "\"name\":\"\\u00e4\\ud800\""), kInvalidSignedUpdateMetadata},
      {"[\"qor-release/v1\",\"1.2.3\"," + std::to_string(kIssued) + "," + std::to_string(kExpires) +
           ",[[\"qor-wallet-setup.exe\",\"windows-x86_64\",3,\"" + kSha + "\"]]]",
       "verified"},
      {"[\"qor-release/v1\",\"1.2.3\"," + std::to_string(kIssued) + "," + std::to_string(kExpires) + "]",
       kInvalidSignedUpdateMetadata},
      {"[\"qor-release/v1\",\"1.2.3\"," + std::to_string(kIssued) + "," + std::to_string(kExpires) +
           ",[[\"qor-wallet-setup.exe\",\"windows-x86_64\",3]]]",
       kInvalidSignedUpdateMetadata},
      {"\"qor-release/v1\"", kInvalidSignedUpdateMetadata},
      {std::string(20, '[') + std::string(20, ']'), kInvalidSignedUpdateMetadata},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.document), c.answer) << c.document.substr(0, 80);
}

TEST(SignedRelease, ReleaseRulesAtTheirBounds) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    json document;
    std::uint64_t now;
    std::string_view answer;
  };
  // The prefix has 6 characters, so 122 more make exactly 128, the longest version accepted.
  const std::string v128 = "1.2.3-" + std::string(122, 'a');
  // Pairs of neighbours fix each bound: an issue time up to 300000 ms ahead, an expiry strictly
  // after now, a lifetime of at most 2592000000 ms, which is 30 days. With the clock at kIssued -
  // 1 the expiry is still ahead, so only the empty lifetime is at fault. In the saturation case
  // kMax - 100 + 300000 would wrap to 299899, far below the issue time, and a good release would
  // be refused.
  const std::vector<Case> cases = {
      {release("1.2.3", json::array({artifact()}), kNow + 300000, kNow + 400000), kNow, "verified"},
      {release("1.2.3", json::array({artifact()}), kNow + 300001, kNow + 400000), kNow, kInvalidReleaseRules},
      {release("1.2.3", json::array({artifact()}), kIssued, kNow), kNow, kInvalidReleaseRules},
      {release("1.2.3", json::array({artifact()}), kIssued, kNow + 1), kNow, "verified"},
      {release("1.2.3", json::array({artifact()}), kIssued, kIssued + 2592000000), kNow, "verified"},
      {release("1.2.3", json::array({artifact()}), kIssued, kIssued + 2592000001), kNow, kInvalidReleaseRules},
      {release("1.2.3", json::array({artifact()}), kIssued, kIssued), kIssued - 1, kInvalidReleaseRules},
      // Near the end of time the five minutes saturate instead of wrapping round to a small bound.
      {release("1.2.3", json::array({artifact()}), kMax - 1, kMax), kMax - 100, "verified"},
      {release("1.2.3", json::array({artifact()}), kExpires, kExpires + 1), kExpires + 2, kInvalidReleaseRules},
      {release(v128), kNow, "verified"},
      {release(v128 + "a"), kNow, kInvalidReleaseRules},
      {release("1.2"), kNow, kInvalidReleaseRules},
      {release("v1.2.3"), kNow, kInvalidReleaseRules},
      {release("01.2.3"), kNow, kInvalidReleaseRules},
      {release("1.2.3-01"), kNow, kInvalidReleaseRules},
      {release("1.2.3 "), kNow, kInvalidReleaseRules},
      {release("1.2.3", json::array()), kNow, kInvalidReleaseRules},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_document(c.document, c.now), c.answer) << c.document.dump();

  auto wrong_schema = release();
  wrong_schema["schema"] = "qor-release/v2";
  // A wrong schema inside the signed document breaks a release rule;
  // kUnsupportedSignedUpdateSchema is for the envelope's schema.
  EXPECT_EQ(verify_document(wrong_schema), kInvalidReleaseRules);

  // Seventeen artifacts, however valid each one is.
  json seventeen = json::array();
  // Only the first artifact is for Windows and all names differ, so the count is the only rule
  // broken.
  for (int i = 0; i < 17; ++i) seventeen.push_back(artifact("a" + std::to_string(i), i ? "linux-x86_64" : "windows-x86_64"));
  EXPECT_EQ(verify_document(release("1.2.3", seventeen)), kInvalidReleaseRules);
  // Removes the last Linux artifact. Sixteen remain with the Windows package among them, which is
  // the most a release may hold.
  seventeen.erase(16);
  EXPECT_EQ(verify_document(release("1.2.3", seventeen)), "verified");
}

TEST(SignedRelease, ArtifactRulesAndThePlatformPackage) {
  struct Case {
    json artifacts;
    std::string_view answer;
  };
  // Names must differ even when case is ignored, so App.zip and app.ZIP clash across platforms. A
  // size runs from 1 to 1073741824, which is 2^30, and the digest must be 64 lower-case
  // hexadecimal digits. Once every artifact passes, exactly one has to carry the context's target:
  // none and two give the same error.
  const std::vector<Case> cases = {
      {json::array({artifact("App.zip", "linux-x86_64"), artifact("app.ZIP")}), kUnsafeArtifact},
      {json::array({artifact(".hidden")}), kUnsafeArtifact},
      {json::array({artifact("-x")}), kUnsafeArtifact},
      {json::array({artifact("a b")}), kUnsafeArtifact},
      {json::array({artifact("caf\xc3\xa9")}), kUnsafeArtifact},
      {json::array({artifact("../x")}), kUnsafeArtifact},
      {json::array({artifact("")}), kUnsafeArtifact},
      {json::array({artifact(std::string(129, 'a'))}), kUnsafeArtifact},
      {json::array({artifact(std::string(128, 'a'))}), "verified"},
      {json::array({artifact("x", "windows-x86_64", 0)}), kUnsafeArtifact},
      {json::array({artifact("x", "windows-x86_64", 1073741825)}), kUnsafeArtifact},
      {json::array({artifact("x", "windows-x86_64", 1073741824)}), "verified"},
      {json::array({artifact("x", "windows-x86_64", 3, std::string(64, 'A'))}), kUnsafeArtifact},
      {json::array({artifact("x", "windows-x86_64", 3, std::string(63, 'a'))}), kUnsafeArtifact},
      {json::array({artifact("x", "Windows-x86_64")}), kUnsafeArtifact},
      // An unsafe artifact for another platform still ends the verification.
      {json::array({artifact(), artifact("bad name", "linux-x86_64")}), kUnsafeArtifact},
      {json::array({artifact("x", "linux-x86_64")}), kNotOnePlatformPackage},
      {json::array({artifact("a.exe"), artifact("b.exe")}), kNotOnePlatformPackage},
      {json::array({artifact(), artifact("l", "linux-x86_64"), artifact("m", "macos-x86_64"), artifact("n", "macos-aarch64"),
                    artifact("o", "android-x86_64"), artifact("p", "android-aarch64")}),
       "verified"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_document(release("1.2.3", c.artifacts)), c.answer) << c.artifacts.dump();

  auto unknown_target = context_for();
  unknown_target.target = "plan9-mips";
  // The release itself is fine, but no artifact carries this target.
  EXPECT_EQ(verify_error(envelope_of(release()), kNow, unknown_target), kNotOnePlatformPackage);
}

TEST(SignedRelease, AStoredEnvelopeVerifiesAtTheInstantItWasFirstVerified) {
  const auto e = envelope_of(release());
  // The same envelope is refused after its expiry and accepted at the earlier instant, because the
  // verdict depends on the time passed in and not on the system clock. Journal records rely on
  // this by storing verifiedAt.
  EXPECT_EQ(verify_error(e, kExpires + 1), kInvalidReleaseRules);
  EXPECT_EQ(verify_error(e, kNow), "verified");
}

TEST(SignedRelease, DecodersTakeBothFormsAndNameTheRecord) {
  // Keys may come in any order in an object, while an array has to follow schema, payload,
  // signature.
  const json object = {{"payload", "p"}, {"signature", "s"}, {"schema", "x"}};
  EXPECT_EQ(decode_envelope(object).value(), (Envelope{"x", "p", "s"}));
  EXPECT_EQ(decode_envelope(json::array({"x", "p", "s"})).value(), (Envelope{"x", "p", "s"}));
  // The whole message is compared here, so its wording and the count of elements are part of what
  // callers see.
  EXPECT_EQ(decode_envelope(json::array({"x", "p"})).error(), "invalid length 2, expected struct Envelope with 3 elements");
  EXPECT_EQ(decode_envelope(json("x")).error(), "invalid type: string, expected struct Envelope");
  EXPECT_NE(decode_envelope({{"schema", "x"}, {"payload", "p"}}).error().find("missing field `signature`"), std::string::npos);
  EXPECT_NE(decode_envelope({{"schema", "x"}, {"payload", "p"}, {"signature", 1}}).error().find("expected a string"),
            std::string::npos);
  // An empty name passes this check on its own, yet the artifact rules above refuse it, so
  // emptiness is tested separately from the characters.
  EXPECT_TRUE(is_safe_artifact_name(""));
  EXPECT_FALSE(is_safe_artifact_name("a/b"));
}

}  // namespace
}  // namespace qor::updater
