/*
 * Decides whether a text has the form of an encrypted V3 keystore and names the first rule it
 * breaks. validate_keystore bounds the size, parses once, and then walks the tree from the
 * top-level names down to the crypto fields and the optional ethers metadata. At each level the
 * member names are checked before the values, so an unexpected member is reported ahead of a bad
 * value beside it. The small helpers take a null pointer for an absent member, which lets absent
 * and malformed values share one answer.
 */
#include "vault/keystore_rules.h"

#include <algorithm>
#include <initializer_list>

#include "vault/keystore_json.h"

namespace qor::vault {
namespace {

using json = nlohmann::json;

// Names are compared exactly, case included. An empty object has no foreign member, so callers
// must test separately for members they require.
bool has_foreign_member(const json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [name, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return true;
  }
  return false;
}

// Plain ASCII ranges do not depend on the locale, and bytes above 127 fall outside them whether
// char is signed or not.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty string, so each caller checks the length as well.
bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex_digit); }

// The pointer leads into the object and is valid only while that object lives unchanged. A member
// holding JSON null gives a pointer to that null, not nullptr.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const json* value, std::string_view expected) {
  // The type test must come first, because get_ref throws on a value that is not a string.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool is_hex_text(const json* value, std::size_t length) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& s = value->get_ref<const std::string&>();
  return s.size() == length && all_hex(s);
}

Result<void> error(std::string_view text) { return fail(std::string(text)); }

}  // namespace

// validate_keystore refuses a text with both spellings beforehand, so the preference matters to
// other callers alone.
const json* crypto_member(const json& object) {
  if (const json* lower = member(object, "crypto")) return lower;
  return member(object, "Crypto");
}

bool check_crypto_keys(const json& object) {
  return has_foreign_member(object, {"cipher", "ciphertext", "cipherparams", "kdf", "kdfparams", "mac"});
}
bool check_cipherparams_keys(const json& object) { return has_foreign_member(object, {"iv"}); }
// Names only: the values are not checked here or in validate_keystore, so an n given as text
// passes.
bool check_kdfparams_keys(const json& object) {
  return has_foreign_member(object, {"c", "n", "p", "r", "prf", "salt", "dklen"});
}
bool check_x_ethers_keys(const json& object) {
  return has_foreign_member(object, {"mnemonicCounter", "mnemonicCiphertext", "client", "gethFilename", "locale",
                                     "path", "version"});
}

Result<void> validate_keystore(std::string_view text) {
  // Counted in bytes and before parsing, which also bounds the parser's work.
  if (text.empty() || text.size() > kMaxKeystoreBytes) return error(kKeystoreTooLarge);
  const auto parsed = read_keystore_json(text);
  if (!parsed) return error(kKeystoreInvalidJson);
  // The pointers taken below lead into parsed, so it has to live until the function returns.
  const json& top = *parsed;
  if (!top.is_object()) return error(kKeystoreNotObject);

  if (has_foreign_member(top, {"id", "version", "address", "crypto", "Crypto", "x-ethers"})) {
    return error(kKeystoreNotV3);
  }
  // The integer 3 exactly: the reader keeps 3.0 and 3e0 as floating point and -3 as signed.
  const json* version = member(top, "version");
  // The type test has to precede get, which would turn 3.0 into 3 and throw on a text.
  if (version == nullptr || !version->is_number_unsigned() || version->get<std::uint64_t>() != 3) {
    return error(kKeystoreNotV3);
  }
  // The two spellings are different names to JSON, so both survive parsing; crypto_member would
  // pick one and leave the other unchecked.
  if (member(top, "crypto") != nullptr && member(top, "Crypto") != nullptr) return error(kKeystoreNotV3);

  const json* address = member(top, "address");
  if (address == nullptr || !address->is_string()) return error(kKeystoreAddressMissing);
  std::string_view digits = address->get_ref<const std::string&>();
  // One lower-case prefix is removed. With 0x0x, or with 0X, 42 characters remain and the length
  // test fails.
  if (digits.starts_with("0x")) digits.remove_prefix(2);
  if (digits.size() != 40 || !all_hex(digits)) return error(kKeystoreAddressInvalid);

  const json* crypto = crypto_member(top);
  if (crypto == nullptr) return error(kKeystoreCryptoMissing);
  if (!crypto->is_object()) return error(kKeystoreCryptoInvalid);
  if (check_crypto_keys(*crypto)) return error(kKeystoreCryptoUnrecognized);
  const json* cipherparams = member(*crypto, "cipherparams");
  if (cipherparams == nullptr || !cipherparams->is_object()) return error(kKeystoreCipherParamsInvalid);
  const json* kdfparams = member(*crypto, "kdfparams");
  if (kdfparams == nullptr || !kdfparams->is_object()) return error(kKeystoreKdfParamsInvalid);
  if (check_cipherparams_keys(*cipherparams) || check_kdfparams_keys(*kdfparams)) {
    return error(kKeystoreParamsUnrecognized);
  }

  // An empty cipherparams object gets this far and fails here, because its absent iv is a null
  // pointer to is_hex_text.
  if (!is_text(member(*crypto, "cipher"), "aes-128-ctr") || !is_hex_text(member(*crypto, "ciphertext"), 64) ||
      !is_hex_text(member(*cipherparams, "iv"), 32) || !is_hex_text(member(*crypto, "mac"), 64)) {
    return error(kKeystoreCryptoInvalid);
  }
  const json* kdf = member(*crypto, "kdf");
  if (!is_text(kdf, "scrypt") && !is_text(kdf, "pbkdf2")) return error(kKeystoreCryptoInvalid);

  const json* x_ethers = member(top, "x-ethers");
  // Absent metadata is fine, but a JSON null is present and fails the object test next.
  if (x_ethers == nullptr) return {};
  if (!x_ethers->is_object()) return error(kMnemonicMetadataInvalid);
  if (check_x_ethers_keys(*x_ethers)) return error(kMnemonicMetadataUnrecognized);
  // The fixed order decides the answer when both are bad, whatever their order in the text. Either
  // may be absent.
  for (const char* name : {"mnemonicCounter", "mnemonicCiphertext"}) {
    const json* value = member(*x_ethers, name);
    if (value == nullptr) continue;
    if (!value->is_string()) return error(kMnemonicInvalid);
    const auto& s = value->get_ref<const std::string&>();
    // Whole bytes in hex: abc fails for its odd length, 0g for its letter.
    if (s.empty() || s.size() % 2 != 0 || !all_hex(s)) return error(kMnemonicNotEncrypted);
  }
  return {};
}

}  // namespace qor::vault
