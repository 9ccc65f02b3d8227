// The main-thread queue: work posted from any thread runs on the GLib main context of the thread that
// runs the loop; once the loop has ended, new work is refused and queued work is dropped.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "qor/shell/app.h"

namespace qor::shell {

class GlibMainThread final : public MainThread {
 public:
  GlibMainThread();

  bool is_current() const override;
  bool post(std::function<void()> run, std::function<void()> dropped) override;

  // Refuses new work and drops what is still queued.
  void end_loop();

 private:
  struct Job {
    std::function<void()> run, dropped;
    std::atomic<bool> claimed{false};
  };
  struct Ticket {
    GlibMainThread* owner;
    std::shared_ptr<Job> job;
  };
  static int dispatch(void* ticket);

  std::thread::id id_;
  std::mutex mutex_;
  bool ended_ = false;
  std::list<std::shared_ptr<Job>> pending_;
};

// Runs `fn` on the main thread: at once when already there, else queued (dropped after the loop).
inline void on_main_thread(MainThread& main, std::function<void()> fn) {
  if (main.is_current()) {
    fn();
  } else {
    main.post(std::move(fn), nullptr);
  }
}

}  // namespace qor::shell
