// The seven update commands through the dispatcher: the guard before any update work, the status answer
// from the current user's real registration record, the broken operation lock's fixed text, and the
// status beside a held operation lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "host_fixture.h"
#include "updates/installed_registration.h"
#include "updates/update_works.h"

namespace qor::host {
namespace {

using testing::Answer;
using testing::FakeWindowCore;
using testing::HostFixture;

constexpr const char* kAll[] = {"update_status",  "update_check",   "update_download", "update_save",
                                "update_install", "update_recover", "update_health"};

Answer rejected(std::string_view text) { return {false, std::string(text)}; }

// Each test gets a data home of its own, so the registration record is the one it writes.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-update-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    const char* saved = std::getenv("XDG_DATA_HOME");
    if (saved) saved_ = saved;
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home_);
  }
  void register_wallet(const std::string& location) {
    const auto record = home_ / "network.qor.wallet" / "registration";
    std::filesystem::create_directories(record);
    auto write = [&](const char* name, const std::string& text) {
      std::ofstream out(record / name, std::ios::binary);
      for (const char c : text) out << c << '\0';
      out << '\0' << '\0';
    };
    write("DisplayVersion", "0.2.20");
    write("MainBinaryName", "qor-wallet");
    write("InstallLocation", location);
  }
  Answer invoke(const char* command, std::string label = "main") {
    return host_.invoke(command, nlohmann::json::object(), host_.window(std::make_shared<FakeWindowCore>(), std::move(label)));
  }

  HostFixture host_;
  std::filesystem::path home_;
  std::optional<std::string> saved_;
};

TEST_F(UpdateCommands, AnswersInOrderWithoutAnUpdateSource) {
  const Answer status{true, R"({"enabled":false,"installSupported":false,"journal":null,"target":"windows-x86_64"})"};
  EXPECT_EQ(invoke("update_status"), status);
  EXPECT_EQ(invoke("update_download"), rejected(kSelectUpdateFirst));
  EXPECT_EQ(invoke("update_save"), rejected(kDownloadUpdateFirst));
  EXPECT_EQ(invoke("update_check"), rejected(kUpdatesNotConfigured));
  EXPECT_EQ(invoke("update_install"), rejected(kNotRegistered));
  EXPECT_EQ(invoke("update_recover"), rejected(kNotRegistered));
  EXPECT_EQ(invoke("update_health"), (Answer{true, "false"}));
  // Registered, but this test program is not "qor-wallet": the location check refuses it.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  register_wallet(std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path().string());
  EXPECT_EQ(invoke("update_install"), rejected(kStartFromInstalled));
  EXPECT_EQ(invoke("update_recover"), rejected(kStartFromInstalled));
  EXPECT_EQ(invoke("update_status"), status);
}

TEST_F(UpdateCommands, TheGuardComesFirstAndTouchesNoLock) {
  auto held = host_.app().state<Updates>().operation_lock.lock();  // a call that took it would never answer
  for (const char* command : kAll) {
    EXPECT_EQ(invoke(command, "other"), rejected("Native wallet commands are restricted to the local main window"))
        << command;
  }
  EXPECT_EQ(invoke("update_status").ok, true);  // beside the held operation lock
}

TEST_F(UpdateCommands, ABrokenOperationLockAnswersItsFixedText) {
  auto& updates = host_.app().state<Updates>();
  EXPECT_THROW(
      {
        auto held = updates.operation_lock.lock();
        throw std::runtime_error("update work ended half-way");
      },
      std::runtime_error);
  for (const char* command : kAll) {
    if (std::string_view(command) == "update_status") continue;
    EXPECT_EQ(invoke(command), rejected(kUpdateOperationUnavailable)) << command;
  }
  EXPECT_TRUE(invoke("update_status").ok);
}

}  // namespace
}  // namespace qor::host
