// The GTK dialogs in a real window system (Xvfb under scripts/with-services): asked from another
// thread, shown on the main thread, answered by responding to the dialog as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "qor/shell/file_dialogs.h"

namespace qor::shell {
namespace {

// Runs the main loop until the dialog is up, then answers it.
GtkFileChooser* wait_for_dialog() {
  // Gives up after 20 seconds and returns null, which the caller turns into a failed expectation.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Drains what is pending without blocking before each look at the windows. The dialog is put
    // up by work on this thread's loop, so sleeping alone would never bring it up.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_FILE_CHOOSER(w->data);
    }
    // The list belongs to the caller, its widgets do not: only the list is freed, and the dialog
    // found in it stays usable until it is answered on this same thread.
    g_list_free(windows);
    if (found != nullptr) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Runs `ask` on a second thread, since it blocks until the dialog is answered, while the calling
// thread plays the main loop and runs `respond`. The loop is kept turning after the response as
// well, because the asker may still need it to get its answer.
template <class Ask, class Respond>
std::optional<std::filesystem::path> answer(Ask ask, Respond respond) {
  std::optional<std::filesystem::path> result;
  bool done = false;
  std::thread asker([&] {
    result = ask();
    done = true;
  });
  GtkFileChooser* dialog = wait_for_dialog();
  EXPECT_NE(dialog, nullptr);
  if (dialog != nullptr) respond(dialog);
  while (!done) g_main_context_iteration(nullptr, FALSE);
  // The join comes before `result` is read, so the asker's write to it is complete.
  asker.join();
  return result;
}

class GtkFileDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk_init_check reports a display that cannot be opened, where gtk_init would end the whole
    // test program.
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  }
  // Made without a page, so these dialogs are tied to no document.
  std::unique_ptr<platform::FileDialogs> dialogs_ = make_gtk_file_dialogs();
};

TEST_F(GtkFileDialogsTest, SaveDialogPresetsTheNameAndAnswersTheAcceptedPath) {
  // Static, so the responder can write to them without capturing anything.
  static std::string title, preset;
  auto chosen = answer([&] { return dialogs_->choose_save({"Verschlüsselte Wallet-Sicherung speichern", "qor-keystore-0xab.json"}); },
                       [](GtkFileChooser* d) {
                         title = gtk_window_get_title(GTK_WINDOW(d));
                         // The name comes back as a newly allocated string: it is copied into
                         // `preset` first, then freed.
                         char* name = gtk_file_chooser_get_current_name(d);
                         preset = name;
                         g_free(name);
                         // The accepted path is the folder joined with the name left in the field:
                         // "/tmp" and the preset give /tmp/qor-keystore-0xab.json.
                         gtk_file_chooser_set_current_folder(d, "/tmp");
                         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                       });
  EXPECT_EQ(title, "Verschlüsselte Wallet-Sicherung speichern");
  EXPECT_EQ(preset, "qor-keystore-0xab.json");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, std::filesystem::path("/tmp/qor-keystore-0xab.json"));
}

TEST_F(GtkFileDialogsTest, OpenDialogHasTheOneFilterAndACancelGivesNothing) {
  static std::string filter;
  auto chosen = answer([&] { return dialogs_->choose_open({"Verschlüsselte Wallet-Sicherung öffnen", "Ethereum Keystore", "json"}); },
                       [](GtkFileChooser* d) {
                         // Only the list is the caller's to free; the filters in it belong to the
                         // dialog. With any count but one, `filter` stays empty and the
                         // expectation on its name fails.
                         GSList* filters = gtk_file_chooser_list_filters(d);
                         if (g_slist_length(filters) == 1) filter = gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data));
                         g_slist_free(filters);
                         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
                       });
  EXPECT_EQ(filter, "Ethereum Keystore");
  EXPECT_FALSE(chosen.has_value());

  // The window's close button responds with DELETE_EVENT, not CANCEL; both have to count as no
  // choice.
  auto closed = answer([&] { return dialogs_->choose_open({"x", "Ethereum Keystore", "json"}); },
                       [](GtkFileChooser* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); });
  EXPECT_FALSE(closed.has_value());
}

// A window whose document the test replaces, as a reload does: what the page tied to it closes.
class ReplacedPage final : public WindowCore {
 public:
  std::optional<std::string> current_url() override { return std::nullopt; }
  std::optional<bool> visible() override { return true; }
  std::optional<bool> minimized() override { return false; }
  void* native_window() override { return nullptr; }
  void close() override {}
  // Takes a tie only for the document now shown; a number from before a replacement gets nothing,
  // which tells the asker that its page is gone.
  std::optional<std::uint64_t> tie_to_document(std::uint64_t document, std::function<void()> close) override {
    if (document != shown) return std::nullopt;
    ties.emplace(next_tie, std::move(close));
    return next_tie++;
  }
  void untie(std::uint64_t tie) override { ties.erase(tie); }
  // The number goes up first, so a tie tried from a callback for the old document is refused. The
  // callbacks run from a moved-out map because closing may call `untie`, which would otherwise
  // erase from the map being walked.
  void replace() {
    ++shown;
    auto closing = std::move(ties);
    ties.clear();
    for (auto& [tie, close] : closing) close();
  }

  std::uint64_t shown = 0;
  std::map<std::uint64_t, std::function<void()>> ties;
  std::uint64_t next_tie = 0;
};

// Unlike wait_for_dialog this looks once, but it drains the loop first, so a dialog just closed or
// just put up is already accounted for.
bool a_dialog_is_shown() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    shown = shown || (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)));
  }
  g_list_free(windows);
  return shown;
}

TEST_F(GtkFileDialogsTest, APagesDialogClosesWithNoChoiceOnceThePageIsGoneAndNeverShowsForAGonePage) {
  auto core = std::make_shared<ReplacedPage>();
  const Window window("main", core, nullptr, nullptr);
  auto dialogs = make_gtk_file_dialogs(DialogPage{window, core->shown});

  // Answered by the user, it lets go of its page.
  auto cancelled = answer([&] { return dialogs->choose_open({"x", "Ethereum Keystore", "json"}); },
                          [](GtkFileChooser* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
  EXPECT_FALSE(cancelled.has_value());
  EXPECT_TRUE(core->ties.empty());

  // Left open while the page goes, it closes as if cancelled: the name and folder in it are not taken.
  for (bool save : {false, true}) {
    // Made anew in each round, because `replace` raises the document number: the first round is
    // for document 0, the second for document 1.
    dialogs = make_gtk_file_dialogs(DialogPage{window, core->shown});
    auto gone = answer(
        [&] { return save ? dialogs->choose_save({"x", "qor-keystore-0xab.json"}) : dialogs->choose_open({"x", "Ethereum Keystore", "json"}); },
        [&](GtkFileChooser* d) {
          gtk_file_chooser_set_current_folder(d, "/tmp");
          EXPECT_EQ(core->ties.size(), 1u);
          core->replace();
        });
    EXPECT_FALSE(gone.has_value()) << save;
    EXPECT_FALSE(a_dialog_is_shown()) << save;
    EXPECT_TRUE(core->ties.empty());
  }

  // Asked for by a page that is gone already, no dialog shows at all.
  dialogs = make_gtk_file_dialogs(DialogPage{window, core->shown - 1});
  std::atomic<bool> done = false;
  // Starts with a path in it, so an empty value afterwards can only have come from the asker.
  std::optional<std::filesystem::path> late = std::filesystem::path("/tmp");
  std::thread asker([&] {
    late = dialogs->choose_save({"x", "qor-keystore-0xab.json"});
    done = true;
  });
  // The loop calls a_dialog_is_shown before it looks at `shown`: in the other order, one sighting
  // would stop the main context from being run while the asker still waits on it.
  bool shown = false;
  while (!done) shown = a_dialog_is_shown() || shown;
  asker.join();
  EXPECT_FALSE(late.has_value());
  EXPECT_FALSE(shown);
  EXPECT_TRUE(core->ties.empty());
}

TEST_F(GtkFileDialogsTest, OnTheMainThreadItselfGivesNothingInsteadOfWaitingForever) {
  // Owning the default context makes this thread the one that would have to show the dialog, so a
  // wait here could never end. Ownership is counted, hence the release afterwards.
  ASSERT_TRUE(g_main_context_acquire(nullptr));  // as while the main loop runs
  EXPECT_FALSE(dialogs_->choose_open({"x", "Ethereum Keystore", "json"}).has_value());
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace qor::shell
