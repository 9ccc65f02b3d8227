// Test doubles of the shell's main thread and window, and an application handle over them, so that the
// dispatcher, the guard and the command frames run on real runtime threads without a display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/close_wait.h"
#include "host/dispatcher.h"
#include "qor/miner/mining_manager.h"
#include "qor/shell/app.h"
#include "state/managed_state.h"

namespace qor::host::testing {

// A thread that plays the main thread. `mode` decides what happens to posted work.
class FakeMainThread final : public shell::MainThread {
 public:
  enum class Mode { Answer, Drop, Ended, Inline };
  explicit FakeMainThread(Mode mode = Mode::Answer) : mode_(mode), thread_([this] { serve(); }) {}
  ~FakeMainThread() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  bool is_current() const override { return mode_ == Mode::Inline || std::this_thread::get_id() == thread_.get_id(); }
  bool post(std::function<void()> run, std::function<void()> dropped) override {
    if (mode_ == Mode::Ended) return false;
    std::lock_guard lock(mutex_);
    jobs_.push_back(mode_ == Mode::Drop ? std::move(dropped) : std::move(run));
    ready_.notify_one();
    return true;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (job) job();
      lock.lock();
    }
  }
  Mode mode_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

class FakeWindowCore final : public shell::WindowCore {
 public:
  std::optional<std::string> url = std::string("qor://localhost/index.html");
  std::optional<bool> is_visible = true;
  std::optional<bool> is_minimized = false;
  std::optional<std::uint64_t> document = 0;  // the calls the fixture makes come from document 0
  std::atomic<int> url_queries{0};

  std::optional<std::string> current_url() override {
    ++url_queries;
    return url;
  }
  std::optional<bool> visible() override { return is_visible; }
  std::optional<bool> minimized() override { return is_minimized; }
  std::optional<std::uint64_t> shown_document() override { return document; }
  void* native_window() override { return nullptr; }
  void close() override {}

  // What the host did with the window: the notices it showed and their texts since, its questions to
  // the page (answered by the test), and whether it destroyed it.
  std::vector<shell::WindowNotice> notices;
  std::vector<std::string> notice_texts;
  std::vector<std::function<void(bool)>> questions;
  int destroyed = 0;
  void destroy() override { ++destroyed; }
  void show_notice(shell::WindowNotice notice) override {
    notice_texts.push_back(notice.text);
    notices.push_back(std::move(notice));
  }
  void set_notice_text(const std::string& text) override { notice_texts.push_back(text); }
  void ask_page_to_close(std::function<void(bool holds)> answer) override { questions.push_back(std::move(answer)); }
};

struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << (a.ok ? "resolved " : "rejected ") << a.text;
}

class HostFixture {
 public:
  explicit HostFixture(FakeMainThread::Mode mode = FakeMainThread::Mode::Answer)
      : main_(std::make_shared<FakeMainThread>(mode)), parts_(std::make_shared<shell::AppParts>()) {
    parts_->state.manage(miner::make_mining_manager());
    parts_->state.emplace<Vault>();
    parts_->state.emplace<Updates>();
    parts_->state.emplace<CloseWait>();
    parts_->runtime = &runtime_;
    parts_->main = main_;
    parts_->emit = [](const std::string&, const nlohmann::json&) {};
    // No documents are replaced here: every event goes where emit sends it.
    parts_->emit_while_shown = [parts = parts_.get()](const std::string&, std::uint64_t, const std::string& event,
                                                      const nlohmann::json& payload) { parts->emit(event, payload); };
    parts_->window = [](std::string_view) { return std::nullopt; };
    parts_->exit = [](int) {};
    parts_->repeat_on_main = [repeats = repeats_](std::chrono::milliseconds interval, std::function<bool()> tick) {
      repeats->push_back({interval, std::move(tick)});
    };
  }
  ~HostFixture() {
    repeats_->clear();  // their calls hold the application handle
    parts_->state.clear();
  }

  shell::App app() const { return shell::App(parts_); }
  miner::MiningManager& manager() const { return *app().state<miner::MiningManagerHandle>(); }

  // The intervals of the repeated calls still running.
  std::vector<std::chrono::milliseconds> repeating() const {
    std::vector<std::chrono::milliseconds> intervals;
    for (const auto& repeat : *repeats_) intervals.push_back(repeat.interval);
    return intervals;
  }
  // One turn of every repeated call, as if its interval had passed; a call that gives false ends.
  void tick() const {
    auto turn = std::move(*repeats_);
    repeats_->clear();
    for (auto& repeat : turn) {
      if (repeat.tick()) repeats_->push_back(std::move(repeat));
    }
  }

  shell::Window window(std::shared_ptr<FakeWindowCore> core, std::string label = "main") const {
    return shell::Window(std::move(label), std::move(core), main_, &runtime_);
  }

  struct Call {
    shell::Invoke invoke;
    std::shared_ptr<std::promise<Answer>> answer;
  };
  Call call(std::string command, nlohmann::json args, shell::Window window) const {
    auto answer = std::make_shared<std::promise<Answer>>();
    shell::Responder responder([answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); },
                               "dropped unanswered");
    return Call{shell::Invoke{std::move(command), std::move(window), std::move(args), responder}, answer};
  }

  // Dispatches the call and waits for its one answer.
  Answer invoke(std::string command, nlohmann::json args, shell::Window window,
                std::chrono::seconds wait = std::chrono::seconds(10)) const {
    auto c = call(std::move(command), std::move(args), std::move(window));
    auto answer = c.answer->get_future();
    EXPECT_TRUE(handle_invoke(app(), c.invoke));
    EXPECT_EQ(answer.wait_for(wait), std::future_status::ready);
    return answer.get();
  }

 private:
  struct Repeat {
    std::chrono::milliseconds interval;
    std::function<bool()> tick;
  };
  std::shared_ptr<std::vector<Repeat>> repeats_ = std::make_shared<std::vector<Repeat>>();
  mutable shell::Runtime runtime_{2};
  std::shared_ptr<FakeMainThread> main_;
  std::shared_ptr<shell::AppParts> parts_;
};

inline nlohmann::json valid_mining_config() {
  return {{"sessionId", "0b8e6a47-1f60-4a55-9d2a-8a51a2b3c4d5"},
          {"consent", true},
          {"apiUrl", "http://127.0.0.1:8791"},
          {"chainId", "qor-devnet-1"},
          {"genesisHash", "0x" + std::string(63, '0') + "1"},
          {"payout", "0x" + std::string(39, '0') + "1"},
          {"cpuPercent", 25},
          {"maxDurationMs", 60000}};
}

}  // namespace qor::host::testing
