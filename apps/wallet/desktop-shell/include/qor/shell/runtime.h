// The async runtime: a few worker threads that run command tasks, and a blocking pool that grows for
// work that may wait long (credential store, dialogs, files, miner start and stop). A task that awaits
// blocking work gives its worker back to other tasks meanwhile.
#pragma once

#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qor::shell {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0, std::size_t max_blocking_threads = 512);
  ~Runtime();  // stops the workers; blocking threads end once their job is done
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `job` on a worker thread.
  void spawn(std::function<void()> job);

  // Starts `job` on a blocking-pool thread; false when no thread could take it.
  bool spawn_blocking(std::function<void()> job);

  // `co_await runtime.schedule()` moves the awaiting task onto a worker thread.
  auto schedule() {
    struct Awaiter {
      Runtime* runtime;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) { runtime->spawn([h] { h.resume(); }); }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }

  // `co_await runtime.blocking(work)` runs `work` on the blocking pool and resumes the task on a worker
  // with its value, or with nothing when the work threw or could not be started.
  template <typename Work>
  auto blocking(Work work) {
    using T = decltype(work());
    struct Awaiter {
      Runtime* runtime;
      Work work;
      std::optional<T> result;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) {
        auto run = [this, h]() mutable {
          try {
            result.emplace(work());
          } catch (...) {
            result.reset();  // a work that does not complete: what it threw is discarded
          }
          runtime->spawn([h] { h.resume(); });
        };
        if (!runtime->spawn_blocking(std::move(run))) runtime->spawn([h] { h.resume(); });
      }
      std::optional<T> await_resume() { return std::move(result); }
    };
    return Awaiter{this, std::move(work), std::nullopt};
  }

  std::size_t worker_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qor::shell
