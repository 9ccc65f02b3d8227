#include "host/events.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(host.manager().generation.load(), 0u);
    on_window_event(host.app(), host.window(core), {WindowEventKind::DocumentReplaced, false, 0, 0, end});
    EXPECT_FALSE(host.manager().suspended.load());
    EXPECT_EQ(host.manager().generation.load(), 1u);
  }
}

TEST(RunEvents, ExitRequestedAndExitEachSuspendAndReadyDoesNothing) {
  HostFixture host(FakeMainThread::Mode::Inline);
  on_run_event(host.app(), {RunEventKind::Ready, std::nullopt});
  EXPECT_EQ(host.manager().generation.load(), 0u);
  on_run_event(host.app(), {RunEventKind::ExitRequested, std::nullopt});
  on_run_event(host.app(), {RunEventKind::Exit, 0});
  EXPECT_TRUE(host.manager().suspended.load());
  EXPECT_EQ(host.manager().generation.load(), 2u);
}

}  // namespace
}  // namespace qor::host
