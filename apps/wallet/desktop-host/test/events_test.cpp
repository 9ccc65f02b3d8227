/*
 * Feeds window and run events to the host's handlers by hand and reads what they leave behind: the
 * mining manager's suspended flag and generation, and the notices, questions and destroy count
 * that the window double records. A suspension sets the flag and raises the generation by one,
 * while a focus gain clears the flag and leaves the generation. The close tests go through
 * `Closing`, which owns the clock and the number of unanswered keystore changes, so waits pass in
 * simulated time. A prevented close leaves a repeated call behind, and the test moves it on with
 * `tick()` and by answering the page's questions.
 */
#include "host/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host/close_wait.h"
#include "host_fixture.h"

namespace qor::host {
namespace {

using shell::RunEventKind;
using shell::WindowEventKind;
using testing::FakeMainThread;
using testing::FakeWindowCore;
using testing::HostFixture;

TEST(WindowEvents, MainWindowEventsSuspendOrLiftAsTheTableSays) {
  struct Case {
    const char* label;
    WindowEventKind kind;
    bool focused;
    std::optional<bool> minimized;
    bool suspends;
  };
  // The rows for other windows and for moves, scale and theme changes all have a minimised window,
  // so the label or the kind alone must keep them from suspending. "mainx" fails a comparison that
  // looks at the first four letters only.
  const Case cases[] = {
      {"main", WindowEventKind::CloseRequested, false, false, true},
      {"main", WindowEventKind::Destroyed, false, false, true},
      {"main", WindowEventKind::Resized, false, true, true},
      {"main", WindowEventKind::Resized, false, false, false},
      {"main", WindowEventKind::Resized, false, std::nullopt, true},  // a failed question counts as minimised
      {"main", WindowEventKind::Focused, false, true, true},
      {"main", WindowEventKind::Focused, false, false, false},
      {"main", WindowEventKind::Focused, false, std::nullopt, true},
      {"main", WindowEventKind::Moved, false, true, false},
      {"main", WindowEventKind::ScaleFactorChanged, false, true, false},
      {"main", WindowEventKind::ThemeChanged, false, true, false},
      {"other", WindowEventKind::CloseRequested, false, true, false},
      {"other", WindowEventKind::Destroyed, false, true, false},
      {"other", WindowEventKind::Resized, false, true, false},
      {"mainx", WindowEventKind::Focused, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " kind " + std::to_string(static_cast<int>(c.kind)));
    HostFixture host(FakeMainThread::Mode::Inline);  // handlers run on the main thread
    auto core = std::make_shared<FakeWindowCore>();
    core->is_minimized = c.minimized;
    on_window_event(host.app(), host.window(core, c.label), {c.kind, c.focused});
    EXPECT_EQ(host.manager().suspended.load(), c.suspends);
    // A new manager starts at generation 0, so 1 means exactly one suspension and 0 means that the
    // event did not touch the count.
    EXPECT_EQ(host.manager().generation.load(), c.suspends ? 1u : 0u);
  }
}

TEST(WindowEvents, FocusGainLiftsTheSuspensionAndKeepsTheGeneration) {
  HostFixture host(FakeMainThread::Mode::Inline);
  auto core = std::make_shared<FakeWindowCore>();
  core->is_minimized = true;
  auto window = host.window(core);
  on_window_event(host.app(), window, {WindowEventKind::Resized});
  core->is_minimized = false;
  on_window_event(host.app(), window, {WindowEventKind::Resized});  // restored: the resize lifts nothing
  EXPECT_TRUE(host.manager().suspended.load());
  on_window_event(host.app(), window, {WindowEventKind::Focused, true});
  EXPECT_FALSE(host.manager().suspended.load());
  // Still 1 after the lift: a start that sampled 0 before the minimise stays recognisable as
  // outdated although mining is allowed again.
  EXPECT_EQ(host.manager().generation.load(), 1u);
  on_window_event(host.app(), host.window(core, "other"), {WindowEventKind::CloseRequested});
  EXPECT_EQ(host.manager().generation.load(), 1u);
}

// A replaced document refuses the starts its page sent, but leaves no suspension for the next page; a
// window other than main changes nothing.
TEST(WindowEvents, AReplacedDocumentRaisesTheGenerationOnly) {
  for (const auto end : {shell::DocumentEnd::NewLoad, shell::DocumentEnd::WebProcessEnded}) {
    HostFixture host(FakeMainThread::Mode::Inline);
    auto core = std::make_shared<FakeWindowCore>();
    on_window_event(host.app(), host.window(core, "other"), {WindowEventKind::DocumentReplaced, false, 0, 0, end});
    // The other window goes first, while the count is still 0, so a wrong raise cannot be mistaken
    // for the one main causes next.
    EXPECT_EQ(host.manager().generation.load(), 0u);
    on_window_event(host.app(), host.window(core), {WindowEventKind::DocumentReplaced, false, 0, 0, end});
    EXPECT_FALSE(host.manager().suspended.load());
    EXPECT_EQ(host.manager().generation.load(), 1u);
  }
}

// ---- Closing the main window while a keystore change is on its way.

struct Closing {
  HostFixture host{FakeMainThread::Mode::Inline};
  std::shared_ptr<FakeWindowCore> core = std::make_shared<FakeWindowCore>();
  std::chrono::steady_clock::time_point clock{};

  Closing() {
    // Time stands still unless a test adds to `clock`. The function keeps `this`, so a `Closing`
    // has to stay where it was built.
    host.app().state<CloseWait>().now = [this] { return clock; };
  }
  ~Closing() {
    // What the host gave the window holds the window; the shell lets go of it with its dialog.
    core->notices.clear();
    core->questions.clear();
  }
  // Sets the vault's count directly; no keystore command runs in these tests.
  void in_flight(int changes) { host.app().state<Vault>().changes_in_flight = changes; }
  // True when the close was kept from happening.
  bool request_close(const char* label = "main") {
    // A named event, because the handler marks the refusal on the event itself and it is read back
    // after the call.
    shell::WindowEvent event{WindowEventKind::CloseRequested};
    on_window_event(host.app(), host.window(core, label), event);
    return event.close.prevented();
  }
  void answer_page(bool holds) {
    ASSERT_FALSE(core->questions.empty());
    // Moved out and removed before it runs: an answer that led to a new question would otherwise
    // change the vector that holds the running function.
    auto answer = std::move(core->questions.back());
    core->questions.pop_back();
    answer(holds);
  }
};

TEST(CloseWait, WithNothingInFlightOrForAnotherWindowTheCloseGoesOnAtOnce) {
  // Each row lacks one of the two conditions for a wait: main has no change in flight, and the
  // window with a change is not main.
  const std::pair<const char*, int> cases[] = {{"main", 0}, {"other", 1}};
  for (const auto& [label, changes] : cases) {
    SCOPED_TRACE(label);
    Closing closing;
    closing.in_flight(changes);
    EXPECT_FALSE(closing.request_close(label));
    EXPECT_TRUE(closing.core->notices.empty());
    EXPECT_TRUE(closing.host.repeating().empty());
  }
}

TEST(CloseWait, TheWindowWaitsForTheStoreThenUntilThePageLetsGo) {
  Closing closing;
  auto& core = *closing.core;
  closing.in_flight(2);
  EXPECT_TRUE(closing.request_close());
  EXPECT_TRUE(closing.host.manager().suspended.load()) << "mining is suspended all the same";
  ASSERT_EQ(core.notices.size(), 1u);
  EXPECT_EQ(core.notices[0].title, kCloseWaitTitle);
  EXPECT_EQ(core.notices[0].text, kCloseWaitsForStore);
  EXPECT_EQ(core.notices[0].button, kCloseNow);
  EXPECT_EQ(closing.host.repeating(), std::vector{kStorePoll});

  // Ten simulated seconds with two changes open still lie within the store's bound, so these turns
  // ask the page nothing. One change left counts the same as two; the count must reach 0.
  for (int turn = 0; turn < 10; ++turn) {
    closing.clock += std::chrono::seconds(1);
    closing.host.tick();
  }
  closing.in_flight(1);  // one of the two answered
  closing.host.tick();
  EXPECT_TRUE(core.questions.empty()) << "the page is asked only once the store has answered";

  closing.in_flight(0);
  closing.host.tick();
  EXPECT_EQ(core.questions.size(), 1u);
  // The store's poll ends in the same turn that asks the first question, and the page's poll takes
  // its place, so one repeated call runs at a time.
  EXPECT_EQ(closing.host.repeating(), std::vector{kPagePoll});
  closing.host.tick();
  EXPECT_EQ(core.questions.size(), 1u) << "no second question while the first is unanswered";

  // The page holds (its phrase is shown): the notice says so, once; the page is asked again.
  closing.answer_page(true);
  closing.host.tick();
  closing.answer_page(true);
  // The double records the text a notice opens with and each later change. Two holding answers
  // therefore leave two entries, the store's text and the page's, and not a third.
  EXPECT_EQ(core.notice_texts, (std::vector<std::string>{std::string(kCloseWaitsForStore), std::string(kCloseWaitsForPage)}));
  EXPECT_EQ(core.destroyed, 0);
  closing.host.tick();
  closing.answer_page(false);
  EXPECT_EQ(core.destroyed, 1);

  // The double's destroy() only counts, so the test sends the event that follows a real
  // destruction. The next turn must then end the poll without asking a window that is gone.
  on_window_event(closing.host.app(), closing.host.window(closing.core), {WindowEventKind::Destroyed});
  closing.host.tick();
  EXPECT_TRUE(closing.host.repeating().empty());
  EXPECT_TRUE(core.questions.empty());
}

TEST(CloseWait, PastTheStoresBoundThePageIsAskedThoughTheChangeIsUnanswered) {
  Closing closing;
  closing.in_flight(1);
  EXPECT_TRUE(closing.request_close());
  // The bound is inclusive: one millisecond short of it the page is left alone, and at exactly
  // `kStoreWaitLimit` it is asked, with the change still counted as in flight.
  closing.clock += kStoreWaitLimit - std::chrono::milliseconds(1);
  closing.host.tick();
  EXPECT_TRUE(closing.core->questions.empty());
  closing.clock += std::chrono::milliseconds(1);
  closing.host.tick();
  EXPECT_EQ(closing.core->questions.size(), 1u);
}

// However far the wait has come, the notice's button or a second close ends the window at once.
TEST(CloseWait, TheNoticesButtonOrASecondCloseEndsAtOnce) {
  struct Case {
    const char* name;
    bool page_holds;  // the store has answered and the page holds
    bool second_close;
  };
  const Case cases[] = {
      {"button while the store is waited for", false, false},
      {"second close while the store is waited for", false, true},
      {"button while the page holds", true, false},
      {"second close while the page holds", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Closing closing;
    closing.in_flight(1);
    ASSERT_TRUE(closing.request_close());
    if (c.page_holds) {
      closing.in_flight(0);
      closing.host.tick();
      closing.answer_page(true);
    }
    if (c.second_close) {
      // A second close is simply let through, so the host must not destroy the window as well. The
      // button has no close event to let through, and there the host calls destroy() itself, once.
      EXPECT_FALSE(closing.request_close());
      EXPECT_EQ(closing.core->destroyed, 0) << "the close itself ends the window";
    } else {
      closing.core->notices.at(0).pressed();
      EXPECT_EQ(closing.core->destroyed, 1);
    }
    EXPECT_EQ(closing.core->notices.size(), 1u);
  }
}

TEST(RunEvents, ExitRequestedAndExitEachSuspendAndReadyDoesNothing) {
  HostFixture host(FakeMainThread::Mode::Inline);
  on_run_event(host.app(), {RunEventKind::Ready, std::nullopt});
  EXPECT_EQ(host.manager().generation.load(), 0u);
  on_run_event(host.app(), {RunEventKind::ExitRequested, std::nullopt});
  on_run_event(host.app(), {RunEventKind::Exit, 0});
  EXPECT_TRUE(host.manager().suspended.load());
  // Two and not one: the second event raises the generation although mining is suspended already.
  EXPECT_EQ(host.manager().generation.load(), 2u);
}

}  // namespace
}  // namespace qor::host
