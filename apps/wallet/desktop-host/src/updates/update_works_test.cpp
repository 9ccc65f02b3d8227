// The works of the update commands on a real `Updates`: the exact status answer, each refusal in its
// order, the selection rules, the broken marks of both locks and the status beside a running operation.
#include "updates/update_works.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include "qor/updater/journal.h"
#include "release_fixture.h"
#include "updates/installed_registration.h"

namespace qor::host {
namespace {

// A registration that is either the running program's own or missing altogether.
class FakeRegistration final : public platform::InstalledRegistration {
 public:
  explicit FakeRegistration(bool registered) : registered_(registered) {}
  Result<std::size_t, platform::RegistrationFailure> read_value(std::string_view name, std::span<std::uint8_t> buffer) override {
    if (!registered_) return fail(platform::RegistrationFailure::failed);
    const std::string text = name == "DisplayVersion" ? "0.2.20" : name == "MainBinaryName" ? "qor-wallet" : "/opt/qor";
    std::size_t n = 0;
    for (const char c : text) {
      buffer[n++] = static_cast<std::uint8_t>(c);
      buffer[n++] = 0;
    }
    buffer[n++] = 0;
    buffer[n++] = 0;
    return n;
  }
  std::optional<std::filesystem::path> running_executable() override { return std::filesystem::path("/opt/qor/qor-wallet"); }
  std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p) override { return p; }

 private:
  bool registered_;
};

std::string answer(const Result<nlohmann::json>& r) { return r ? r.value().dump() : "error: " + r.error(); }
std::string error(std::string_view text) { return "error: " + std::string(text); }

template <typename T>
void break_lock(MarkedMutex<T>& lock) {
  EXPECT_THROW(
      {
        auto held = lock.lock();
        throw std::runtime_error("update work ended half-way");
      },
      std::runtime_error);
}

struct Works : ::testing::Test {
  Updates updates;
  FakeRegistration registered{true};
  FakeRegistration unregistered{false};
  UpdateEnvironment installed{"0.2.20", registered};
  UpdateEnvironment not_installed{"0.2.20", unregistered};
};

TEST_F(Works, TheStatusAnswerWithoutAnUpdaterContext) {
  EXPECT_EQ(answer(update_status_blocking(installed)),
            R"({"enabled":false,"installSupported":true,"journal":null,"target":"windows-x86_64"})");
  EXPECT_EQ(answer(update_status_blocking(not_installed)),
            R"({"enabled":false,"installSupported":false,"journal":null,"target":"windows-x86_64"})");
  UpdateEnvironment other_version{"0.2.21", registered};
  EXPECT_EQ(answer(update_status_blocking(other_version)),
            R"({"enabled":false,"installSupported":false,"journal":null,"target":"windows-x86_64"})");
}

TEST_F(Works, WithAContextTheStatusCarriesTheInstallationStatusOrItsFailure) {
  char pattern[] = "/tmp/qor-update-status-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  auto context = updater::testing::context_for();
  context.install_dir = dir;
  context.target = "linux-x86_64";  // reported as "windows-x86_64" whatever the context holds
  UpdateEnvironment configured{"0.2.20", unregistered, &context};
  EXPECT_EQ(answer(update_status_blocking(configured)),
            R"({"enabled":true,"installSupported":false,"journal":{"activeVersion":null,"highestVersion":null,)"
            R"("pending":false,"recoveryVersion":null},"target":"windows-x86_64"})");
  std::ofstream(dir / "installation.json") << "{}";
  EXPECT_EQ(answer(update_status_blocking(configured)), error(updater::kJournalCorrupt));
  std::filesystem::remove_all(dir);
}

TEST_F(Works, RefusalsOfABuildWithoutAnUpdateSource) {
  EXPECT_EQ(answer(update_check_blocking(updates)), error(kUpdatesNotConfigured));
  EXPECT_EQ(answer(update_download_blocking(updates)), error(kSelectUpdateFirst));
  EXPECT_EQ(answer(update_save_blocking(updates)), error(kDownloadUpdateFirst));
  EXPECT_EQ(answer(update_install_blocking(updates, not_installed)), error(kNotRegistered));
  EXPECT_EQ(answer(update_install_blocking(updates, installed)), error(kUpdatesNotConfigured));
  EXPECT_EQ(answer(update_health_blocking(updates, not_installed)), "false");
  EXPECT_EQ(answer(update_health_blocking(updates, installed)), "false");
}

TEST_F(Works, DownloadAndSaveCopyASelectionThatTheCheckEmpties) {
  **updates.selection.lock() = UpdateSelection{"9.9.9"};
  EXPECT_EQ(answer(update_download_blocking(updates)), error(kUpdatesNotConfigured));
  EXPECT_EQ(answer(update_save_blocking(updates)), error(kUpdatesNotConfigured));
  ASSERT_TRUE(updates.selection.lock().value()->has_value());  // the stored selection stays as it was
  EXPECT_EQ(answer(update_check_blocking(updates)), error(kUpdatesNotConfigured));
  EXPECT_FALSE(updates.selection.lock().value()->has_value());
  EXPECT_EQ(answer(update_download_blocking(updates)), error(kSelectUpdateFirst));
}

TEST_F(Works, ABrokenOperationLockRefusesEveryWorkButTheStatus) {
  break_lock(updates.operation_lock);
  EXPECT_EQ(answer(update_check_blocking(updates)), error(kUpdateOperationUnavailable));
  EXPECT_EQ(answer(update_download_blocking(updates)), error(kUpdateOperationUnavailable));
  EXPECT_EQ(answer(update_save_blocking(updates)), error(kUpdateOperationUnavailable));
  EXPECT_EQ(answer(update_install_blocking(updates, not_installed)), error(kUpdateOperationUnavailable));
  EXPECT_EQ(answer(update_health_blocking(updates, installed)), error(kUpdateOperationUnavailable));
  EXPECT_EQ(answer(update_status_blocking(installed)),
            R"({"enabled":false,"installSupported":true,"journal":null,"target":"windows-x86_64"})");
}

TEST_F(Works, ABrokenSelectionLockRefusesTheWorksThatTakeIt) {
  break_lock(updates.selection);
  EXPECT_EQ(answer(update_check_blocking(updates)), error(kUpdateSelectionUnavailable));
  EXPECT_EQ(answer(update_download_blocking(updates)), error(kUpdateSelectionUnavailable));
  EXPECT_EQ(answer(update_save_blocking(updates)), error(kUpdateSelectionUnavailable));
  EXPECT_EQ(answer(update_install_blocking(updates, installed)), error(kUpdatesNotConfigured));
  EXPECT_EQ(answer(update_health_blocking(updates, installed)), "false");
  // The operation lock was released on every path: nothing waits.
  EXPECT_FALSE(updates.operation_lock.broken());
}

TEST_F(Works, TheStatusAnswersWhileAnOperationHoldsTheLock) {
  auto held = updates.operation_lock.lock();
  auto status = std::async(std::launch::async, [&] { return answer(update_status_blocking(installed)); });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto check = std::async(std::launch::async, [&] { return answer(update_check_blocking(updates)); });
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // waits its turn
  held.reset();
  EXPECT_EQ(check.get(), error(kUpdatesNotConfigured));
}

}  // namespace
}  // namespace qor::host
