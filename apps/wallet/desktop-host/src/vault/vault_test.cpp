#include "vault/vault.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qor/platform/testing/memory_secret_store.h"
#include "vault/keystore_rules.h"

namespace qor::vault {
namespace {

using platform::StoreFailure;
using platform::testing::MemorySecretStore;

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kKeystore = R"({"version":3, "address":"0123456789abcdef0123456789abcdef01234567",)"
                              R"( "crypto":{"cipher":"aes-128-ctr","ciphertext":")" + kHex64 +
                              R"(","cipherparams":{"iv":"00112233445566778899aabbccddeeff"},"kdf":"scrypt",)"
                              R"("kdfparams":{},"mac":")" + kHex64 + R"("}})";
const std::string kNonce = std::string(32, 'a') + std::string(32, '7');

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv(kAcceptanceNonceVariable); }
  void TearDown() override { ::unsetenv(kAcceptanceNonceVariable); }

  MemorySecretStore* store_ = nullptr;
  int made_ = 0;
  CredentialStore credentials_{[this] {
    ++made_;
    auto s = std::make_unique<MemorySecretStore>();
    store_ = s.get();
    return s;
  }};
  Vault vault_{credentials_};
};

TEST(CredentialEntryNames, DefaultAndAcceptanceNames) {
  const auto plain = credential_entry_names(std::nullopt).value();
  EXPECT_EQ(plain.service, "network.qor.wallet");
  EXPECT_EQ(plain.account, "encrypted-keystore-v1");
  const auto acceptance = credential_entry_names(kNonce).value();
  EXPECT_EQ(acceptance.service, "network.qor.wallet.acceptance.v1." + kNonce);
  EXPECT_EQ(acceptance.account, "encrypted-keystore-v1.acceptance." + kNonce);
  EXPECT_EQ(acceptance.service.size(), 97u);
  EXPECT_EQ(acceptance.account.size(), 97u);
}

TEST_F(VaultTest, SaveLoadClearKeepTheTextExactly) {
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  auto loaded = vault_.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded.value(), kKeystore);
  ASSERT_TRUE(vault_.clear().ok());
  EXPECT_FALSE(vault_.load().value().has_value());
  EXPECT_TRUE(vault_.clear().ok());
  EXPECT_EQ(made_, 1) << "the store is set up once per vault";
}

TEST_F(VaultTest, ASaveThatBreaksTheRulesWritesNothing) {
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  const int calls = store_->calls;
  EXPECT_EQ(vault_.save(R"({"version":3,"privateKey":"00"})").error(), kKeystoreNotV3);
  EXPECT_EQ(store_->calls, calls);
  EXPECT_EQ(*vault_.load().value(), kKeystore);
}

TEST_F(VaultTest, StoredBytesMustBeUtf8AndPassTheRules) {
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  auto& bytes = store_->items.begin()->second;
  bytes = {'{', 0xff, '}'};
  EXPECT_EQ(vault_.load().error(), kStoreCorrupt);
  const std::string extra = R"({"version":3,"mnemonic":"abandon"})";
  bytes.assign(extra.begin(), extra.end());
  EXPECT_EQ(vault_.load().error(), kKeystoreNotV3);
  EXPECT_EQ(store_->items.size(), 1u) << "a failed load never repairs or deletes";
  ASSERT_TRUE(vault_.clear().ok());
  EXPECT_TRUE(store_->items.empty());
}

TEST_F(VaultTest, StoreFailuresAnswerTheOperationsText) {
  ASSERT_TRUE(vault_.load().ok());
  store_->fail_with = StoreFailure::unavailable;
  EXPECT_EQ(vault_.load().error(), kStoreUnavailable);
  EXPECT_EQ(vault_.save(kKeystore).error(), kStoreUnavailable);
  EXPECT_EQ(vault_.clear().error(), kStoreUnavailable);
  store_->fail_with = StoreFailure::failed;
  EXPECT_EQ(vault_.load().error(), kStoreReadFailed);
  EXPECT_EQ(vault_.save(kKeystore).error(), kStoreWriteFailed);
  EXPECT_EQ(vault_.clear().error(), kStoreDeleteFailed);
}

TEST_F(VaultTest, EveryBadNonceIsRefusedBeforeTheStoreIsTouched) {
  const std::string bad[] = {"", kNonce.substr(1), kNonce + "a", kNonce.substr(1) + "A", kNonce.substr(1) + " ",
                             kNonce.substr(0, 63) + "g"};
  for (const auto& nonce : bad) {
    SCOPED_TRACE(nonce);
    ::setenv(kAcceptanceNonceVariable, nonce.c_str(), 1);
    EXPECT_EQ(vault_.load().error(), kInvalidNonce);
    EXPECT_EQ(vault_.save(kKeystore).error(), kInvalidNonce);
    EXPECT_EQ(vault_.clear().error(), kInvalidNonce);
  }
  EXPECT_EQ(made_, 0) << "no store is set up for invalid names";
}

TEST_F(VaultTest, TheNonceIsReadAnewOnEveryOperation) {
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  ::setenv(kAcceptanceNonceVariable, kNonce.c_str(), 1);
  EXPECT_FALSE(vault_.load().value().has_value());
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  ASSERT_TRUE(vault_.clear().ok());
  ::unsetenv(kAcceptanceNonceVariable);
  EXPECT_EQ(*vault_.load().value(), kKeystore);
}

TEST_F(VaultTest, AnOperationThatEndsAbnormallyBreaksTheVaultForGood) {
  ASSERT_TRUE(vault_.save(kKeystore).ok());
  store_->throw_next = true;
  EXPECT_THROW((void)vault_.load(), std::runtime_error);
  EXPECT_EQ(vault_.load().error(), kVaultBroken);
  EXPECT_EQ(vault_.save(kKeystore).error(), kVaultBroken);
  EXPECT_EQ(vault_.clear().error(), kVaultBroken);
}

}  // namespace
}  // namespace qor::vault
