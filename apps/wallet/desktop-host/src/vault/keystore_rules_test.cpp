/*
 * Pins down which error validate_keystore answers for each kind of broken keystore, and which
 * unusual but allowed forms pass. Most cases start from one valid text, kValid, and change a
 * single spot in it with sub, so the expected error can be traced to that change. Cases with two
 * faults fix the order of the rules. A keystore with the capitalised Crypto member and full ethers
 * metadata is checked as it stands. Two plain tests at the end call the member lookup and the name
 * checks directly, without the size and parse steps.
 */
#include "vault/keystore_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::vault {
namespace {

// Stands in kValid three times, as ciphertext, salt and mac, so a case that changes one of them
// has to search with the member name in front.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 32 digits make the 16 bytes of an iv, the one length the rule accepts for it.
const std::string kHex32 = "00112233445566778899aabbccddeeff";
// These 40 digits are also the first 40 of kHex64. Replacing them hits the address because that
// member comes first in kValid; moving it behind crypto would make the address cases change the
// ciphertext instead.
const std::string kAddress = "0123456789abcdef0123456789abcdef01234567";

// A keystore as ethers writes it, with every member of the layout present.
const std::string kValid = R"({"address":")" + kAddress + R"(","id":"5b9a2c1e-0000-4000-8000-000000000000",)" +
                           R"("version":3,"crypto":{"cipher":"aes-128-ctr","ciphertext":")" + kHex64 +
                           R"(","cipherparams":{"iv":")" + kHex32 +
                           R"("},"kdf":"scrypt","kdfparams":{"dklen":32,"n":131072,"p":1,"r":8,"salt":")" +
                           kHex64 + R"("},"mac":")" + kHex64 + R"("}})";

// Written by ethers 6.17 (encryptKeystoreJsonSync of an HD wallet, scrypt N lowered for the fixture).
const std::string kEthersKeystore =
    R"({"address":"f39fd6e51aad88f6f4ce6ab8827279cfffb92266","id":"322c2e5b-38f9-42e0-9b54-24d2d9203fb8","version":3,)"
    R"("Crypto":{"cipher":"aes-128-ctr","cipherparams":{"iv":"b368b3921898ea3e302b143703b76243"},)"
    R"("ciphertext":"44a861bf7276fc7183ac1f9f4c2aa2263a871eb8039de53c40a9ec6779fdd6cd","kdf":"scrypt",)"
    R"("kdfparams":{"salt":"da00d628f83f1ecdc634fc9ed2d6b1e679269cc1ae0664bc87d8ad07172930f1","n":1024,"dklen":32,"p":1,"r":8},)"
    R"("mac":"c3d4e49613c54e4b210e83a518e1f0d0d90c03d21624d7c527576b2013f340c8"},"x-ethers":{"client":"ethers/6.17.0",)"
    R"("gethFilename":"UTC--2026-12-18T14-18-19.0Z--f39fd6e51aad88f6f4ce6ab8827279cfffb92266","path":"m/44'/60'/0'/0/0",)"
    R"("locale":"en","mnemonicCounter":"f028f1a229f3c703fa7a80c090865db4","mnemonicCiphertext":"f6a21ce2201cc2805e21119315c78e91","version":"0.1"}})";

// Replaces the first match only, in its own copy of the text. A pattern that is not found is
// reported as a failure, since the case would otherwise test an unchanged keystore and prove
// nothing. The check is an EXPECT because the ASSERT forms return without a value and cannot stand
// in a function that returns a string.
std::string sub(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Despite the parameter's name, the argument is the whole JSON value of x-ethers, so null or a
// quoted text can be passed as well as an object. It goes in right after the version, with the
// comma that the next member needs.
std::string with_x_ethers(const std::string& members) { return sub(kValid, R"("version":3,)", R"("version":3,"x-ethers":)" + members + ","); }

// Adds trailing spaces, which JSON ignores, so that nothing but the size changes. The text must
// not already be longer than bytes, as the subtraction is unsigned. The multibyte cases rely on
// the exact count: with one two-byte character inside, 2049 bytes are 2048 characters, so a rule
// that counted characters would wrongly accept that text.
std::string padded(std::string text, std::size_t bytes) {
  text.append(bytes - text.size(), ' ');
  return text;
}

// Gives depth opening brackets and as many closing ones. As the value of id they sit inside the
// top-level object, which adds a level: 126 arrays make 127 levels and pass, 127 make 128 and fail
// as JSON.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One row of the table. The views in expected point at the constants of the rules header, which
// outlive the row.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string_view expected;  // empty: passes
};

class KeystoreRules : public ::testing::TestWithParam<Case> {};

// Runs once for each row. A row that expects an error needs exactly that text, so a refusal for
// another reason is a failure too.
TEST_P(KeystoreRules, AnswersTheFirstBrokenRule) {
  const auto& c = GetParam();
  const auto result = validate_keystore(c.text);
  if (c.expected.empty()) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    // An ASSERT, so that the error is not read from a result that turned out to be a success.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// The opening of the crypto object in kValid. Text added behind it becomes the first member of
// that object and must end with a comma.
const std::string kCryptoStart = R"("crypto":{)";
// The whole cipherparams member exactly as kValid writes it, comma included, so cutting it out
// leaves valid JSON. A change to kValid has to be repeated here, or sub reports the pattern as
// missing.
const std::string kNoCipherparams = R"("cipherparams":{"iv":")" + kHex32 + R"("},)";
// The same for kdfparams. Cutting out both members shows that cipherparams is judged first.
const std::string kKdfparams = R"("kdfparams":{"dklen":32,"n":131072,"p":1,"r":8,"salt":")" + kHex64 + R"("},)";

// Rows follow the order in which validate_keystore applies its rules. Double faults show that
// order: a foreign mnemonic member wins over the address zz, and a foreign secret member over a
// wrong cipher. In counter_before_ciphertext the ciphertext is the number 5 and is written first,
// yet the answer is the one for the counter zz, so neither text order nor name order decides.
// Strings holding a NUL are given an explicit length, without which they would end there. Where
// version appears twice the later one counts, so 2 then 3 passes and 3 then 2 fails.
INSTANTIATE_TEST_SUITE_P(
    Table, KeystoreRules,
    ::testing::Values(
        Case{"valid", kValid, ""},
        Case{"written_by_ethers", kEthersKeystore, ""},
        // Size, counted in bytes before parsing.
        Case{"empty", "", kKeystoreTooLarge},
        Case{"padded_to_2048", padded(kValid, 2048), ""},
        Case{"padded_to_2049", padded(kValid, 2049), kKeystoreTooLarge},
        Case{"multibyte_counts_its_bytes_2048", padded(sub(kValid, "5b9a", "\xC3\xA4"), 2048), ""},
        Case{"multibyte_counts_its_bytes_2049", padded(sub(kValid, "5b9a", "\xC3\xA4") + "  ", 2049), kKeystoreTooLarge},
        // Parse.
        Case{"trailing_text", kValid + " x", kKeystoreInvalidJson},
        Case{"trailing_whitespace", kValid + " \t\r\n", ""},
        Case{"leading_whitespace", "\n " + kValid, ""},
        Case{"byte_order_mark", "\xEF\xBB\xBF" + kValid, kKeystoreInvalidJson},
        Case{"two_values", kValid + kValid, kKeystoreInvalidJson},
        Case{"nul_after", kValid + std::string("\0 x {", 5), kKeystoreInvalidJson},
        Case{"nul_before", std::string(1, '\0') + kValid, kKeystoreInvalidJson},
        Case{"depth_127", sub(kValid, R"("id":"5b9a2c1e-0000-4000-8000-000000000000")", R"("id":)" + nested_arrays(126)), ""},
        Case{"depth_128", sub(kValid, R"("id":"5b9a2c1e-0000-4000-8000-000000000000")", R"("id":)" + nested_arrays(127)), kKeystoreInvalidJson},
        Case{"invalid_utf8_in_string", sub(kValid, "5b9a", "\xC3\x28"), kKeystoreInvalidJson},
        // Top-level value.
        Case{"array", "[]", kKeystoreNotObject},
        Case{"string", R"("keystore")", kKeystoreNotObject},
        Case{"number", "3", kKeystoreNotObject},
        Case{"null", "null", kKeystoreNotObject},
        // Member names before values.
        Case{"plain_private_key", sub(kValid, R"("version":3)", R"("version":4,"privateKey":"00")"), kKeystoreNotV3},
        Case{"capital_version", sub(kValid, R"("version":3)", R"("Version":3)"), kKeystoreNotV3},
        Case{"foreign_member_beats_bad_address", sub(sub(kValid, kAddress, "zz"), R"("version":3)", R"("version":3,"mnemonic":"a b")"), kKeystoreNotV3},
        // Version.
        Case{"version_float", sub(kValid, R"("version":3)", R"("version":3.0)"), kKeystoreNotV3},
        Case{"version_exponent", sub(kValid, R"("version":3)", R"("version":3e0)"), kKeystoreNotV3},
        Case{"version_text", sub(kValid, R"("version":3)", R"("version":"3")"), kKeystoreNotV3},
        Case{"version_negative", sub(kValid, R"("version":3)", R"("version":-3)"), kKeystoreNotV3},
        Case{"version_2", sub(kValid, R"("version":3)", R"("version":2)"), kKeystoreNotV3},
        Case{"version_absent", sub(kValid, R"("version":3,)", ""), kKeystoreNotV3},
        Case{"version_2_then_3", sub(kValid, R"("version":3)", R"("version":2,"version":3)"), ""},
        Case{"version_3_then_2", sub(kValid, R"("version":3)", R"("version":3,"version":2)"), kKeystoreNotV3},
        // crypto / Crypto.
        Case{"both_crypto_members", sub(kValid, R"("version":3,)", R"("version":3,"Crypto":{},)"), kKeystoreNotV3},
        Case{"capital_crypto_only", sub(kValid, kCryptoStart, R"("Crypto":{)"), ""},
        // Address.
        Case{"address_with_prefix", sub(kValid, kAddress, "0x" + kAddress), ""},
        Case{"address_mixed_case", sub(kValid, kAddress, "0123456789ABCDEF0123456789abcdef01234567"), ""},
        Case{"address_capital_x", sub(kValid, kAddress, "0X" + kAddress), kKeystoreAddressInvalid},
        Case{"address_prefix_twice", sub(kValid, kAddress, "0x0x" + kAddress), kKeystoreAddressInvalid},
        Case{"address_39_digits", sub(kValid, kAddress, kAddress.substr(1)), kKeystoreAddressInvalid},
        Case{"address_41_digits", sub(kValid, kAddress, kAddress + "0"), kKeystoreAddressInvalid},
        Case{"address_letter_g", sub(kValid, kAddress, "g" + kAddress.substr(1)), kKeystoreAddressInvalid},
        Case{"address_number", sub(kValid, "\"" + kAddress + "\"", "5"), kKeystoreAddressMissing},
        Case{"address_null", sub(kValid, "\"" + kAddress + "\"", "null"), kKeystoreAddressMissing},
        Case{"address_absent", sub(kValid, R"("address":")" + kAddress + "\",", ""), kKeystoreAddressMissing},
        // The crypto object.
        Case{"no_crypto", kValid.substr(0, kValid.find(",\"crypto\"")) + "}", kKeystoreCryptoMissing},
        Case{"crypto_not_object", kValid.substr(0, kValid.find("{\"cipher\"")) + "5}", kKeystoreCryptoInvalid},
        Case{"crypto_foreign_member_beats_bad_cipher",
             sub(sub(kValid, "aes-128-ctr", "aes-256-gcm"), kCryptoStart, kCryptoStart + R"("secret":"x",)"), kKeystoreCryptoUnrecognized},
        Case{"cipherparams_and_kdfparams_absent", sub(sub(kValid, kNoCipherparams, ""), kKdfparams, ""), kKeystoreCipherParamsInvalid},
        Case{"cipherparams_not_object", sub(kValid, kNoCipherparams, R"("cipherparams":[],)"), kKeystoreCipherParamsInvalid},
        Case{"kdfparams_absent", sub(kValid, kKdfparams, ""), kKeystoreKdfParamsInvalid},
        Case{"cipherparams_empty", sub(kValid, kNoCipherparams, R"("cipherparams":{},)"), kKeystoreCryptoInvalid},
        Case{"cipherparams_foreign", sub(kValid, R"({"iv":)", R"({"key":"00","iv":)"), kKeystoreParamsUnrecognized},
        Case{"kdfparams_foreign", sub(kValid, R"({"dklen":32,)", R"({"password":"x","dklen":32,)"), kKeystoreParamsUnrecognized},
        Case{"kdfparams_empty", sub(kValid, kKdfparams, R"("kdfparams":{},)"), ""},
        Case{"kdfparams_any_values", sub(kValid, R"("n":131072)", R"("n":"131072","salt":5,"prf":null)"), ""},
        Case{"cipher_upper_case", sub(kValid, "aes-128-ctr", "AES-128-CTR"), kKeystoreCryptoInvalid},
        Case{"cipher_absent", sub(kValid, R"("cipher":"aes-128-ctr",)", ""), kKeystoreCryptoInvalid},
        Case{"kdf_capitalised", sub(kValid, R"("scrypt")", R"("Scrypt")"), kKeystoreCryptoInvalid},
        Case{"kdf_pbkdf2", sub(kValid, R"("scrypt")", R"("pbkdf2")"), ""},
        Case{"kdf_argon", sub(kValid, R"("scrypt")", R"("argon2id")"), kKeystoreCryptoInvalid},
        Case{"upper_case_hex", sub(sub(kValid, R"("iv":")" + kHex32, R"("iv":"00112233445566778899AABBCCDDEEFF)"),
                                   R"("mac":")" + kHex64, R"("mac":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef)"), ""},
        Case{"ciphertext_63_digits", sub(kValid, R"("ciphertext":")" + kHex64, R"("ciphertext":")" + kHex64.substr(1)), kKeystoreCryptoInvalid},
        Case{"mac_number", sub(kValid, R"("mac":")" + kHex64 + "\"", R"("mac":5)"), kKeystoreCryptoInvalid},
        Case{"iv_31_digits", sub(kValid, R"("iv":")" + kHex32, R"("iv":")" + kHex32.substr(1)), kKeystoreCryptoInvalid},
        // ethers metadata.
        Case{"x_ethers_empty", with_x_ethers("{}"), ""},
        Case{"x_ethers_full",
             with_x_ethers(R"({"client":"ethers/6.17.0","gethFilename":"UTC--x","mnemonicCounter":"0a0B",)"
                           R"("mnemonicCiphertext":"deadbeef","path":"m/44'/60'/0'/0/0","locale":"en","version":"0.1"})"), ""},
        Case{"x_ethers_null", with_x_ethers("null"), kMnemonicMetadataInvalid},
        Case{"x_ethers_text", with_x_ethers(R"("x")"), kMnemonicMetadataInvalid},
        Case{"x_ethers_plain_phrase", with_x_ethers(R"({"mnemonic":"abandon abandon"})"), kMnemonicMetadataUnrecognized},
        Case{"counter_empty", with_x_ethers(R"({"mnemonicCounter":""})"), kMnemonicNotEncrypted},
        Case{"counter_odd", with_x_ethers(R"({"mnemonicCounter":"abc"})"), kMnemonicNotEncrypted},
        Case{"counter_letter_g", with_x_ethers(R"({"mnemonicCounter":"0g"})"), kMnemonicNotEncrypted},
        Case{"counter_number", with_x_ethers(R"({"mnemonicCounter":5})"), kMnemonicInvalid},
        Case{"counter_null", with_x_ethers(R"({"mnemonicCounter":null})"), kMnemonicInvalid},
        Case{"counter_before_ciphertext", with_x_ethers(R"({"mnemonicCiphertext":5,"mnemonicCounter":"zz"})"), kMnemonicNotEncrypted},
        Case{"ciphertext_words", with_x_ethers(R"({"mnemonicCiphertext":"abandon abandon"})"), kMnemonicNotEncrypted},
        // id takes anything.
        Case{"id_object", sub(kValid, R"("5b9a2c1e-0000-4000-8000-000000000000")", R"({"a":[1,{}]})"), ""},
        Case{"id_null", sub(kValid, R"("5b9a2c1e-0000-4000-8000-000000000000")", "null"), ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KeystoreMembers, CryptoMemberPrefersLowerCase) {
  // The values 1 and 2 tell which of the two members came back. The object is kept in a variable
  // because the returned pointer leads into it.
  const auto both = nlohmann::json::parse(R"({"crypto":1,"Crypto":2})");
  EXPECT_EQ(*crypto_member(both), 1);
  // The parsed temporary lives until the comparison is done, so the pointer may be read here but
  // could not be kept for a later line.
  EXPECT_EQ(*crypto_member(nlohmann::json::parse(R"({"Crypto":2})")), 2);
  EXPECT_EQ(crypto_member(nlohmann::json::parse("{}")), nullptr);
}

TEST(KeystoreMembers, KeyChecksAnswerTrueOnlyForForeignNames) {
  // Absent members are not foreign ones: all four checks answer false for an empty object, and
  // requiring a member is left to validate_keystore.
  const auto empty = nlohmann::json::object();
  EXPECT_FALSE(check_crypto_keys(empty));
  EXPECT_FALSE(check_cipherparams_keys(empty));
  EXPECT_FALSE(check_kdfparams_keys(empty));
  EXPECT_FALSE(check_x_ethers_keys(empty));
  // All seven allowed names at once, each with the value 1, which shows that the values play no
  // part.
  EXPECT_FALSE(check_kdfparams_keys(nlohmann::json::parse(R"({"c":1,"n":1,"p":1,"r":1,"prf":1,"salt":1,"dklen":1})")));
  // Names are case-sensitive: n is allowed and N is foreign.
  EXPECT_TRUE(check_kdfparams_keys(nlohmann::json::parse(R"({"N":1})")));
  // An allowed member beside it does not hide a foreign one.
  EXPECT_TRUE(check_cipherparams_keys(nlohmann::json::parse(R"({"iv":1,"IV":1})")));
  EXPECT_TRUE(check_crypto_keys(nlohmann::json::parse(R"({"Cipher":1})")));
  EXPECT_TRUE(check_x_ethers_keys(nlohmann::json::parse(R"({"phrase":1})")));
}

}  // namespace
}  // namespace qor::vault
