/*
 * Runs load, save and clear against an in-memory store to pin down the text each failure gives,
 * what reaches stderr, and when the store is created or called. The fixture's factory counts its
 * runs in made_ and leaves a pointer in store_, so a test has to run one operation that opens the
 * entry before it can inspect the store or make it fail. The nonce variable belongs to the whole
 * process, so the fixture removes it before and after each of its tests.
 */
#include "vault/vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "qor/platform/testing/memory_secret_store.h"
#include "vault/keystore_rules.h"

namespace qor::vault {
namespace {

using platform::StoreFailure;
using platform::testing::MemorySecretStore;

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The spaces after two of the commas would be lost if the text were parsed and written out again,
// so an equal load shows that it was kept as given. kHex64 has to stay defined above, since it is
// joined in during static initialisation.
const std::string kKeystore = R"({"version":3, "address":"0123456789abcdef0123456789abcdef01234567",)"
                              R"( "crypto":{"cipher":"aes-128-ctr","ciphertext":")" + kHex64 +
                              R"(","cipherparams":{"iv":"00112233445566778899aabbccddeeff"},"kdf":"scrypt",)"
                              R"("kdfparams":{},"mac":")" + kHex64 + R"("}})";
// 64 characters, half from the letters and half from the digits that a nonce may hold.
const std::string kNonce = std::string(32, 'a') + std::string(32, '7');

class VaultTest : public ::testing::Test {
 protected:
  // A value inherited from the environment of the test run would switch the entry names.
  void SetUp() override { ::unsetenv(kAcceptanceNonceVariable); }
  void TearDown() override { ::unsetenv(kAcceptanceNonceVariable); }

  // Not owned, and null until the factory has run; credentials_ owns the store, so the pointer
  // holds until the fixture ends.
  MemorySecretStore* store_ = nullptr;
  int made_ = 0;
  CredentialStore credentials_{[this] {
    ++made_;
    auto s = std::make_unique<MemorySecretStore>();
    store_ = s.get();
    return s;
  }};
};

TEST(CredentialEntryNames, DefaultAndAcceptanceNames) {
  const auto plain = credential_entry_names(std::nullopt).value();
  EXPECT_EQ(plain.service, "network.qor.wallet");
  EXPECT_EQ(plain.account, "encrypted-keystore-v1");
  const auto acceptance = credential_entry_names(kNonce).value();
  EXPECT_EQ(acceptance.service, "network.qor.wallet.acceptance.v1." + kNonce);
  EXPECT_EQ(acceptance.account, "encrypted-keystore-v1.acceptance." + kNonce);
  // Both prefixes are 33 characters long, and 33 + 64 = 97.
  EXPECT_EQ(acceptance.service.size(), 97u);
  EXPECT_EQ(acceptance.account.size(), 97u);
}

TEST_F(VaultTest, SaveLoadClearKeepTheTextExactly) {
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  auto loaded = load_keystore(credentials_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded.value(), kKeystore);
  ASSERT_TRUE(clear_keystore(credentials_).ok());
  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
  // Clearing when nothing is stored is a success too.
  EXPECT_TRUE(clear_keystore(credentials_).ok());
  EXPECT_EQ(made_, 1) << "the store is set up once";
}

TEST_F(VaultTest, ASaveThatBreaksTheRulesWritesNothing) {
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  const int calls = store_->calls;
  EXPECT_EQ(save_keystore(credentials_, R"({"version":3,"privateKey":"00"})").error(), kKeystoreNotV3);
  // An unchanged call count shows the refusal came before the store was asked anything, not merely
  // that the write failed.
  EXPECT_EQ(store_->calls, calls);
  EXPECT_EQ(*load_keystore(credentials_).value(), kKeystore);
}

TEST_F(VaultTest, StoredBytesMustBeUtf8AndPassTheRules) {
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  // Changes the stored bytes in place, since save_keystore would refuse both of the texts used
  // here.
  auto& bytes = store_->items.begin()->second;
  bytes = {'{', 0xff, '}'};
  EXPECT_EQ(load_keystore(credentials_).error(), kStoreCorrupt);
  // Well-formed UTF-8, so it passes the first check and is stopped by the keystore rules, with a
  // different error.
  const std::string extra = R"({"version":3,"mnemonic":"abandon"})";
  bytes.assign(extra.begin(), extra.end());
  EXPECT_EQ(load_keystore(credentials_).error(), kKeystoreNotV3);
  EXPECT_EQ(store_->items.size(), 1u) << "a failed load never repairs or deletes";
  ASSERT_TRUE(clear_keystore(credentials_).ok());
  EXPECT_TRUE(store_->items.empty());
}

// Each failure answers the operation's text and writes one line on stderr that says which operation
// failed and why, as the page's text does not.
TEST_F(VaultTest, StoreFailuresAnswerTheOperationsTextAndSayWhyOnStderr) {
  // Makes the factory run, so that store_ is not null when the loop sets fail_with.
  ASSERT_TRUE(load_keystore(credentials_).ok());
  struct Case {
    StoreFailure failure;
    const char* operation;
    std::function<Result<void>()> run;
    std::string_view answer;
    const char* why;
  };
  // Drops the loaded value so that load has the same signature as save and clear and fits
  // Case::run.
  const auto load = [&]() -> Result<void> {
    auto loaded = load_keystore(credentials_);
    if (!loaded) return fail(loaded.error());
    return {};
  };
  const auto save = [&] { return save_keystore(credentials_, kKeystore); };
  const auto clear = [&] { return clear_keystore(credentials_); };
  const char* unavailable = "the Secret Service is unavailable";
  const char* refused = "the Secret Service refused the call";
  const char* open = "a change sent to the Secret Service is not answered yet";
  const Case cases[] = {
      {StoreFailure::unavailable, "read", load, kStoreUnavailable, unavailable},
      {StoreFailure::unavailable, "written", save, kStoreUnavailable, unavailable},
      {StoreFailure::unavailable, "deleted", clear, kStoreUnavailable, unavailable},
      {StoreFailure::failed, "read", load, kStoreReadFailed, refused},
      {StoreFailure::failed, "written", save, kStoreWriteFailed, refused},
      {StoreFailure::failed, "deleted", clear, kStoreDeleteFailed, refused},
      {StoreFailure::unknown, "read", load, kStoreOutcomeUnknown, open},
      {StoreFailure::unknown, "written", save, kStoreOutcomeUnknown, open},
      {StoreFailure::unknown, "deleted", clear, kStoreOutcomeUnknown, open},
  };
  // Neighbouring cases differ in operation or reason. Two equal ones in a row would fall within
  // the quiet minute, and the second would write no line.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.why);
    store_->fail_with = c.failure;
    testing::internal::CaptureStderr();
    const auto result = c.run();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.answer);
    // Position 0 means that the output begins with this text; the rest of the reason is left open.
    EXPECT_EQ(said.find("qor-wallet: the keystore could not be " + std::string(c.operation) + ": " + c.why), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  store_->fail_with.reset();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_keystore(credentials_).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a call that works says nothing";
}

// A page that reads back once a second while the store is gone must not write a line for every read.
TEST_F(VaultTest, ARepeatedFailureIsWrittenOnceAMinute) {
  ASSERT_TRUE(load_keystore(credentials_).ok());
  store_->fail_with = StoreFailure::unavailable;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(load_keystore(credentials_).error(), kStoreUnavailable);
  store_->fail_with = StoreFailure::unknown;
  EXPECT_EQ(load_keystore(credentials_).error(), kStoreOutcomeUnknown);
  const std::string said = testing::internal::GetCapturedStderr();
  // The first of the five equal failures writes a line and the other four are only counted; the
  // change to unknown writes the second line at once.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("is unavailable"), std::string::npos) << said;
  EXPECT_NE(said.find("not answered yet"), std::string::npos) << said;
}

TEST_F(VaultTest, EveryBadNonceIsRefusedBeforeTheStoreIsTouched) {
  // Lengths 0, 63 and 65, then three of the right length with one wrong character: an upper-case
  // letter, a space and a letter past f.
  const std::string bad[] = {"", kNonce.substr(1), kNonce + "a", kNonce.substr(1) + "A", kNonce.substr(1) + " ",
                             kNonce.substr(0, 63) + "g"};
  for (const auto& nonce : bad) {
    SCOPED_TRACE(nonce);
    ::setenv(kAcceptanceNonceVariable, nonce.c_str(), 1);
    EXPECT_EQ(load_keystore(credentials_).error(), kInvalidNonce);
    // The keystore is valid here, as its rules are checked before the nonce and would otherwise
    // give their own error.
    EXPECT_EQ(save_keystore(credentials_, kKeystore).error(), kInvalidNonce);
    EXPECT_EQ(clear_keystore(credentials_).error(), kInvalidNonce);
  }
  EXPECT_EQ(made_, 0) << "no store is set up for invalid names";
}

TEST_F(VaultTest, TheNonceIsReadAnewOnEveryOperation) {
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  ::setenv(kAcceptanceNonceVariable, kNonce.c_str(), 1);
  // The acceptance names lead to another entry, so the keystore just saved under the default names
  // is not found.
  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  ASSERT_TRUE(clear_keystore(credentials_).ok());
  ::unsetenv(kAcceptanceNonceVariable);
  // The save and clear under the nonce did not touch the default entry.
  EXPECT_EQ(*load_keystore(credentials_).value(), kKeystore);
}

}  // namespace
}  // namespace qor::vault
