// The rule every encrypted keystore text must pass on the native side: an Ethereum V3 keystore
// (AES-128-CTR, scrypt or PBKDF2, optional ethers metadata) and nothing else. Form only; never decrypts.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"

namespace qor::vault {

inline constexpr std::size_t kMaxKeystoreBytes = 2048;

inline constexpr std::string_view kKeystoreTooLarge = "Encrypted keystore must be at most 2048 UTF-8 bytes";
inline constexpr std::string_view kKeystoreInvalidJson = "Invalid encrypted keystore JSON";
inline constexpr std::string_view kKeystoreNotObject = "Invalid encrypted keystore";
inline constexpr std::string_view kKeystoreNotV3 = "Only an encrypted Ethereum V3 keystore is accepted";
inline constexpr std::string_view kKeystoreAddressMissing = "Missing keystore address";
inline constexpr std::string_view kKeystoreAddressInvalid = "Invalid keystore address";
inline constexpr std::string_view kKeystoreCryptoMissing = "Missing encrypted keystore fields";
inline constexpr std::string_view kKeystoreCryptoInvalid = "Invalid encrypted keystore fields";
inline constexpr std::string_view kKeystoreCryptoUnrecognized = "Unrecognized encrypted keystore fields";
inline constexpr std::string_view kKeystoreCipherParamsInvalid = "Invalid cipher parameters";
inline constexpr std::string_view kKeystoreKdfParamsInvalid = "Invalid KDF parameters";
inline constexpr std::string_view kKeystoreParamsUnrecognized = "Unrecognized keystore parameters";
inline constexpr std::string_view kMnemonicMetadataInvalid = "Invalid encrypted mnemonic metadata";
inline constexpr std::string_view kMnemonicMetadataUnrecognized = "Unrecognized mnemonic metadata";
inline constexpr std::string_view kMnemonicInvalid = "Invalid encrypted mnemonic";
inline constexpr std::string_view kMnemonicNotEncrypted = "Only encrypted mnemonic metadata is accepted";

// Success, or the text of the first rule the keystore breaks. The text is only read, never rewritten.
Result<void> validate_keystore(std::string_view text);

// `crypto` when present, else `Crypto`, else nothing.
const nlohmann::json* crypto_member(const nlohmann::json& object);

// True when the object holds a member outside the names allowed for it.
bool check_crypto_keys(const nlohmann::json& object);
bool check_cipherparams_keys(const nlohmann::json& object);
bool check_kdfparams_keys(const nlohmann::json& object);
bool check_x_ethers_keys(const nlohmann::json& object);

}  // namespace qor::vault
