// The five keystore commands through the dispatcher: the Vault lock and its broken mark, the rule
// checks before the work, and (under scripts/with-services, always under a fresh nonce) a round trip
// through the real Secret Service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "commands/commands.h"
#include "host/dispatcher.h"
#include "state/managed_state.h"
#include "vault/backup.h"
#include "vault/keystore_rules.h"
#include "vault/vault.h"
#include "../host_fixture.h"

namespace qor::host {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeWindowCore;
using testing::HostFixture;

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kKeystore = "{\"version\":3,\"address\":\"0123456789abcdef0123456789abcdef01234567\",\n"
                              " \"crypto\":{\"cipher\":\"aes-128-ctr\",\"ciphertext\":\"" + kHex64 +
                              "\",\"cipherparams\":{\"iv\":\"00112233445566778899aabbccddeeff\"},\"kdf\":\"scrypt\","
                              "\"kdfparams\":{},\"mac\":\"" + kHex64 + "\"}}";

// The keyring's calls may take up to their five-second deadline, so the wait is longer than the fixture's.
Answer invoke(HostFixture& host, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
  return host.invoke(command, std::move(args), host.window(std::make_shared<FakeWindowCore>()), 20s);
}

Answer rejected(std::string_view text) { return {false, std::string(text)}; }

void break_vault(HostFixture& host) {
  EXPECT_THROW(
      {
        auto held = host.app().state<Vault>().lock.lock();
        throw std::runtime_error("store operation ended half-way");
      },
      std::runtime_error);
}

TEST(KeystoreCommands, ABrokenVaultAnswersStateUnavailableButRulesComeFirst) {
  HostFixture host;
  break_vault(host);
  EXPECT_EQ(invoke(host, "keystore_load"), rejected(kKeystoreStateUnavailable));
  EXPECT_EQ(invoke(host, "keystore_save", {{"json", kKeystore}}), rejected(kKeystoreStateUnavailable));
  EXPECT_EQ(invoke(host, "keystore_clear"), rejected(kKeystoreStateUnavailable));
  // The pre-check runs before the work and never takes the lock.
  EXPECT_EQ(invoke(host, "keystore_save", {{"json", ""}}), rejected(vault::kKeystoreTooLarge));
  EXPECT_EQ(invoke(host, "keystore_save", {{"json", R"({"version":3,"privateKey":"00"})"}}),
            rejected(vault::kKeystoreNotV3));
}

// A save waits behind the lock (held here, as a slow store call would hold it). A load meanwhile is told
// at once that a change is on its way instead of waiting behind it; once the save has been answered,
// loads reach the store again (here they meet the bad nonce, which keeps the real store out of it).
TEST(KeystoreCommands, ALoadWhileAChangeIsOnItsWayIsAnsweredAtOnce) {
  HostFixture host;
  ::setenv(vault::kAcceptanceNonceVariable, "not-a-nonce", 1);
  std::optional<Answer> saved;
  std::thread saving;
  {
    auto held = host.app().state<Vault>().lock.lock();
    ASSERT_TRUE(held);
    saving = std::thread([&] { saved = invoke(host, "keystore_save", {{"json", kKeystore}}); });
    while (!host.app().state<Vault>().change_in_flight()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(invoke(host, "keystore_load"), rejected(vault::kStoreChangePending));
  }
  saving.join();
  EXPECT_EQ(saved, rejected(vault::kInvalidNonce));
  EXPECT_FALSE(host.app().state<Vault>().change_in_flight());
  EXPECT_EQ(invoke(host, "keystore_load"), rejected(vault::kInvalidNonce));
  ::unsetenv(vault::kAcceptanceNonceVariable);
}

TEST(KeystoreCommands, ExportRefusesABadBackupBeforeAnyDialog) {
  HostFixture host;  // no window system here: a dialog would never answer
  EXPECT_EQ(invoke(host, "keystore_export", {{"json", ""}}), rejected(vault::kBackupTooLarge));
  EXPECT_EQ(invoke(host, "keystore_export", {{"json", std::string(vault::kMaxBackupBytes + 1, ' ')}}),
            rejected(vault::kBackupTooLarge));
  EXPECT_EQ(invoke(host, "keystore_export", {{"json", "\xEF\xBB\xBF" + kKeystore}}), rejected(vault::kBackupInvalidJson));
  EXPECT_EQ(invoke(host, "keystore_export", {{"json", R"({"version":3})"}}), rejected(vault::kKeystoreAddressMissing));
}

class KeystoreCommandsKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QOR_WITH_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/with-services";
    std::random_device rd;
    for (int i = 0; i < 64; ++i) nonce_ += "0123456789abcdef"[rd() % 16];
    ::setenv(vault::kAcceptanceNonceVariable, nonce_.c_str(), 1);
  }
  void TearDown() override {
    if (nonce_.empty()) return;
    ::setenv(vault::kAcceptanceNonceVariable, nonce_.c_str(), 1);
    (void)invoke(host_, "keystore_clear");
    ::unsetenv(vault::kAcceptanceNonceVariable);
  }
  std::string nonce_;
  HostFixture host_;
};

TEST_F(KeystoreCommandsKeyring, SaveLoadClearThroughTheCommands) {
  EXPECT_EQ(invoke(host_, "keystore_load"), (Answer{true, "null"}));
  EXPECT_EQ(invoke(host_, "keystore_save", {{"json", kKeystore}}), (Answer{true, "null"}));
  // The reply is the stored text as a JSON string, its line break and quotes escaped.
  EXPECT_EQ(invoke(host_, "keystore_load"), (Answer{true, nlohmann::json(kKeystore).dump()}));
  EXPECT_EQ(invoke(host_, "keystore_clear"), (Answer{true, "null"}));
  EXPECT_EQ(invoke(host_, "keystore_load"), (Answer{true, "null"}));

  ::setenv(vault::kAcceptanceNonceVariable, (nonce_ + "0").c_str(), 1);
  for (const char* command : {"keystore_load", "keystore_clear"}) {
    EXPECT_EQ(invoke(host_, command), rejected(vault::kInvalidNonce));
  }
  EXPECT_EQ(invoke(host_, "keystore_save", {{"json", kKeystore}}), rejected(vault::kInvalidNonce));
}

}  // namespace
}  // namespace qor::host
