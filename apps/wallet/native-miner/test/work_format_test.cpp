// The proof, the solved test and the template check with its texts, in their order.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "qor/base/hex.h"
#include "qor/miner/proof.h"
#include "qor/miner/template.h"

namespace qor::miner {
namespace {


// The proof is 36 bytes: a fixed 8-byte prefix, the 20-byte payout and the 8-byte nonce. In hex
// that is 72 digits plus "0x", hence 74 characters.
TEST(MiningProof, LayoutAndNonce) {
  Address payout;
  payout.fill(0xee);
  const Proof one = make_proof(payout, 1);
  EXPECT_EQ(to_prefixed_hex(one), "0x514f52504f570100" + std::string(40, 'e') + "0000000000000001");
  EXPECT_EQ(to_prefixed_hex(one).size(), 74u);
  // Eight different nonce bytes expose any swap in their order; offset 28 skips the prefix and the
  // payout (8 + 20).
  const Proof seq = make_proof(payout, 0x0102030405060708ULL);
  EXPECT_EQ(to_prefixed_hex(std::span(seq).subspan(28)), "0x0102030405060708");
}

// A digest solves when, read as one big-endian number, it is less than or equal to the target.
TEST(MiningProof, SolvedTest) {
  Hash32 target;
  target.fill(0x40);
  Hash32 digest = target;
  EXPECT_TRUE(is_solved(digest, target)) << "equal solves";
  digest[31] = 0x41;
  EXPECT_FALSE(is_solved(digest, target)) << "greater in the last byte";
  digest = target;
  digest[0] = 0x3f;
  // The last byte is now above the target's 0x40 while the first, 0x3f, is below it. The first
  // byte has to decide, so a comparison starting from the other end would fail here.
  digest[31] = 0xff;
  EXPECT_TRUE(is_solved(digest, target)) << "byte order is big-endian";
  Hash32 all_ff;
  all_ff.fill(0xff);
  digest.fill(0xff);
  EXPECT_TRUE(is_solved(digest, all_ff));
}

// Runs the whole chain on stored answers: the template becomes work bytes, payout and nonce become
// a proof, and both together are hashed and held against the target. Each intermediate is compared
// too, so a failure points at the step that broke.
TEST(MiningFixture, WorkBytesIdProofAndDigest) {
  const auto fx = test::load_fixture();
  const Template tpl = test::fixture_template();
  const auto work = encode_template_work(tpl, tpl.chainId, tpl.genesisHash);
  ASSERT_TRUE(work.ok()) << work.error();
  EXPECT_EQ(to_prefixed_hex(*work), fx.at("workBytes").get<std::string>());
  EXPECT_EQ(work->size(), fx.at("workLength").get<std::size_t>());
  // The fixture's proof and digest both depend on this payout, so it can only change together with
  // them.
  const Address payout = *decode_address_hex("0x8ba1f109551bd432803012645ac136ddd64dba72");
  const Proof proof = make_proof(payout, std::stoull(fx.at("nonce").get<std::string>()));
  EXPECT_EQ(to_prefixed_hex(proof), fx.at("proof").get<std::string>());
  const Hash32 digest = pow_hash(*work, proof);
  EXPECT_EQ(to_prefixed_hex(digest), fx.at("digest").get<std::string>());
  EXPECT_TRUE(is_solved(digest, *decode_hash_hex(tpl.target)));
}

// Reduces the result to "ok" or its error text, so one string comparison covers both outcomes.
// chain and genesis are the session's values that the template has to agree with.
std::string check(const Template& tpl, const std::string& chain, const std::string& genesis) {
  const auto r = encode_template_work(tpl, chain, genesis);
  return r ? "ok" : r.error();
}

TEST(MiningTemplate, HeightTable) {
  // Accepted heights are plain decimal from 1 to 2^63 - 1, without sign, space or leading zero.
  // 9223372036854775808 is 2^63, one too many, and 18446744073709551616 is 2^64, which would wrap
  // to 0 in unchecked 64-bit arithmetic.
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"9223372036854775807", true}, {"0", false}, {"01", false}, {"+1", false}, {"-1", false},
      {" 1", false}, {"1 ", false}, {"", false}, {"9223372036854775808", false}, {"18446744073709551616", false},
      {"18446744073709551615", false}, {"1e3", false}, {"99999999999999999999", false}};
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_template_height(text).has_value(), ok) << text;
  // Through the check: a bad height reports its text; 2^63 - 1 reaches the id check.
  Template tpl = test::fixture_template();
  tpl.height = "9223372036854775807";
  // The id covers the height and the fixture's id belongs to 4242, so a height that is accepted
  // shows up as a digest mismatch.
  EXPECT_EQ(check(tpl, tpl.chainId, tpl.genesisHash), "Mining template digest mismatch");
  tpl.height = "01";
  EXPECT_EQ(check(tpl, tpl.chainId, tpl.genesisHash), "Invalid mining height");
}

// Rows with two faults pin the order of the checks: a bad height is reported before a zero target,
// and a zero target before a malformed parent. Reordering the checks changes which text the caller
// sees.
TEST(MiningTemplate, ChecksInOrderWithTheirTexts) {
  const Template base = test::fixture_template();
  const std::string chain = base.chainId, genesis = base.genesisHash;
  const std::string zero64 = "0x" + std::string(64, '0');
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the rows build the zero
    // hash themselves instead of using zero64.
    void (*change)(Template&);
    const char* text;
  };
  const Case cases[] = {
      {"valid", [](Template&) {}, "ok"},
      {"schema", [](Template& t) { t.schema = "qor-mining-template/v2"; }, "Mining template identity mismatch"},
      {"algorithm", [](Template& t) { t.algorithm = "sha256/v1"; }, "Mining template identity mismatch"},
      {"chain", [](Template& t) { t.chainId = "qor-devnet-2"; }, "Mining template identity mismatch"},
      {"genesis case",
       [](Template& t) {
         // The search starts after "0x" and changes the case of one hex letter. The bytes stay the
         // same, so the refusal shows that identity is compared as text.
         const auto i = t.genesisHash.find_first_of("abcdef", 2);
         t.genesisHash[i] = static_cast<char>(std::toupper(t.genesisHash[i]));
       },
       "Mining template identity mismatch"},
      {"bad height and zero target", [](Template& t) { t.height = "0"; t.target = "0x" + std::string(64, '0'); },
       "Invalid mining height"},
      {"bad parent and zero target",
       [](Template& t) { t.parentHash = "0xzz"; t.target = "0x" + std::string(64, '0'); },
       "Invalid mining genesis or target"},
      {"target 0X", [](Template& t) { t.target[1] = 'X'; }, "Invalid fixed-size mining hex value"},
      {"target 63 digits", [](Template& t) { t.target.pop_back(); }, "Invalid fixed-size mining hex value"},
      {"target 65 digits", [](Template& t) { t.target += "f"; }, "Invalid fixed-size mining hex value"},
      {"target upper digit", [](Template& t) { t.target[5] = 'F'; }, "Noncanonical mining hex value"},
      {"parent short", [](Template& t) { t.parentHash.pop_back(); }, "Invalid fixed-size mining hex value"},
      {"transactions upper", [](Template& t) { t.transactionsHash[3] = 'A'; }, "Noncanonical mining hex value"},
      {"zero parent", [](Template& t) { t.parentHash = "0x" + std::string(64, '0'); },
       "Mining template digest mismatch"},
      {"uppercase id",
       [](Template& t) { for (auto& c : t.id) c = static_cast<char>(std::toupper(c)); t.id[1] = 'x'; },
       "Mining template digest mismatch"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's fault out of the next.
    Template tpl = base;
    c.change(tpl);
    EXPECT_EQ(check(tpl, chain, genesis), c.text) << c.what;
  }
  // A zero parent is accepted: only the id differs, and with the matching id the check passes.
  Template zero_parent = base;
  zero_parent.parentHash = zero64;
  EXPECT_EQ(check(zero_parent, chain, genesis), "Mining template digest mismatch");
  // The session's genesis is decoded too: a zero genesis agreed on by both sides is refused.
  Template zero_genesis = base;
  zero_genesis.genesisHash = zero64;
  // Passing the zero hash as the session's genesis as well gets past the identity comparison and
  // reaches the zero check.
  EXPECT_EQ(check(zero_genesis, chain, zero64), "Invalid mining genesis or target");
}

// Chain ids of 51 bytes and of none are refused even though template and session agree on them.
// The rest builds the work bytes by hand and compares them with the encoder's.
TEST(MiningTemplate, ChainIdLengthAndLayout) {
  Template tpl = test::fixture_template();
  const std::string chain51(51, 'c');
  tpl.chainId = chain51;
  EXPECT_EQ(check(tpl, chain51, tpl.genesisHash), "Mining template identity mismatch");
  tpl.chainId = "";
  EXPECT_EQ(check(tpl, "", tpl.genesisHash), "Mining template identity mismatch");

  // A one-byte chain id: 157 work bytes, bytes 18..20 = 00 01 61. The id is taken from a first run.
  tpl = test::fixture_template();
  tpl.chainId = "a";
  std::string id;
  {
    std::vector<std::uint8_t> expect;
    const std::string tag = "QOR-BLOCK-WORK/v1";
    expect.insert(expect.end(), tag.begin(), tag.end());
    // After the 17-byte tag come a zero byte, the chain id's length as two big-endian bytes (00
    // 01) and the id itself, 'a'. The total is 17 + 1 + 2 + 1 + 32 + 8 + 3 * 32 = 157.
    for (std::uint8_t b : {0x00, 0x00, 0x01, 0x61}) expect.push_back(b);
    for (const std::string* h : {&tpl.genesisHash}) {
      const auto bytes = *decode_hash_hex(*h);
      expect.insert(expect.end(), bytes.begin(), bytes.end());
    }
    // The height as eight big-endian bytes: 4242 is 0x1092, so six zero bytes, then 10 and 92. It
    // has to equal the fixture's height.
    for (int i = 7; i >= 0; --i) expect.push_back(static_cast<std::uint8_t>(4242ULL >> (8 * i)));
    for (const std::string* h : {&tpl.parentHash, &tpl.transactionsHash, &tpl.target}) {
      const auto bytes = *decode_hash_hex(*h);
      expect.insert(expect.end(), bytes.begin(), bytes.end());
    }
    // The id is the SHA-256 of the work bytes. Taking it from the hand-built bytes means the
    // encoder accepts the template only if its own bytes hash to the same value.
    id = to_prefixed_hex(sha256(expect));
    tpl.id = id;
    const auto work = encode_template_work(tpl, "a", tpl.genesisHash);
    ASSERT_TRUE(work.ok()) << work.error();
    EXPECT_EQ(work->size(), 157u);
    EXPECT_EQ((*work)[18], 0x00);
    EXPECT_EQ((*work)[19], 0x01);
    EXPECT_EQ((*work)[20], 0x61);
    EXPECT_EQ(*work, expect);
  }
}

// A template decodes from an object with exactly nine string members or from an array of the same
// nine strings in fixed order. Extra, missing, renamed or non-string entries are refused.
TEST(MiningTemplate, DecodingForms) {
  const auto fx = test::load_fixture();
  const nlohmann::json obj = fx.at("template");
  ASSERT_TRUE(decode_template(obj).has_value());
  nlohmann::json arr = nlohmann::json::array();
  // This order is the array form's contract, as the values carry no names there.
  for (const char* k : {"schema", "algorithm", "id", "chainId", "genesisHash", "height", "parentHash",
                        "transactionsHash", "target"}) {
    arr.push_back(obj.at(k));
  }
  const auto from_array = decode_template(arr);
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->id, obj.at("id"));
  EXPECT_EQ(from_array->target, obj.at("target"));

  nlohmann::json tenth = obj;
  tenth["extra"] = "x";
  nlohmann::json numeric_height = obj;
  numeric_height["height"] = 4242;
  nlohmann::json missing = obj;
  missing.erase("target");
  nlohmann::json renamed = missing;
  // Still nine members, but the name differs in case, so counting members alone would let it
  // through.
  renamed["Target"] = obj.at("target");
  nlohmann::json long_array = arr;
  long_array.push_back("x");
  nlohmann::json short_array = arr;
  short_array.erase(short_array.end() - 1);
  nlohmann::json number_in_array = arr;
  // Index 5 is the height, here a number instead of a string.
  number_in_array[5] = 4242;
  for (const auto& bad : {tenth, numeric_height, missing, renamed, long_array, short_array, number_in_array,
                          nlohmann::json(nullptr), nlohmann::json(true), nlohmann::json(5),
                          nlohmann::json("template")}) {
    EXPECT_FALSE(decode_template(bad).has_value()) << bad.dump();
  }
  // A member repeated in the answer text keeps its last value.
  std::string text = obj.dump();
  // Position 1 is just after the opening brace, so the added height "1" precedes the fixture's
  // "4242" whatever the order of the other members.
  text.insert(1, "\"height\":\"1\",");
  const auto repeated = decode_template(nlohmann::json::parse(text));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->height, "4242");
}

}  // namespace
}  // namespace qor::miner
