/*
 * Runs jobs on two thread pools that share one serving loop. Workers are a fixed set that waits
 * without limit and is joined at shutdown, while blocking threads start on demand, leave after ten
 * idle seconds and are detached.
 */
#include "qor/shell/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qor::shell {

namespace {

// A job queue served by threads; `grow` pools start a thread whenever none is idle.
struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

void serve(const std::shared_ptr<Pool>& pool, std::optional<std::chrono::seconds> idle_limit) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    bool woke = true;
    if (idle_limit) {
      woke = pool->ready.wait_for(lock, *idle_limit, [&] { return pool->stopping || !pool->jobs.empty(); });
    } else {
      pool->ready.wait(lock, [&] { return pool->stopping || !pool->jobs.empty(); });
    }
    --pool->idle;
    // Stopping alone does not end the loop: jobs already queued are still taken first.
    if (!woke || pool->jobs.empty()) break;  // idle too long, or stopping with nothing left
    auto job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    lock.unlock();
    // Runs unlocked, so a job may queue further jobs on its own pool.
    job();
    lock.lock();
  }
  --pool->threads;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// Each thread holds its own reference to its pool, so a detached one can outlive the Runtime.
struct Runtime::Shared {
  std::shared_ptr<Pool> workers = std::make_shared<Pool>();
  std::shared_ptr<Pool> blocking = std::make_shared<Pool>();
  std::vector<std::thread> worker_threads;
  std::size_t max_blocking = 512;
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads) : shared_(std::make_shared<Shared>()) {
  // An unknown core count reads as 0 and gives 2 workers; 16 cores give 8.
  if (workers == 0) workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  shared_->max_blocking = max_blocking_threads;
  shared_->workers->threads = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    shared_->worker_threads.emplace_back([pool = shared_->workers] {
      name_thread("qor-async");
      serve(pool, std::nullopt);
    });
  }
}

// Workers drain and join before the blocking pool stops, so their last jobs can still call
// spawn_blocking. Must not run on a worker, which would then join itself.
Runtime::~Runtime() {
  {
    std::lock_guard lock(shared_->workers->mutex);
    shared_->workers->stopping = true;
  }
  shared_->workers->ready.notify_all();
  for (auto& t : shared_->worker_threads) t.join();
  {
    std::lock_guard lock(shared_->blocking->mutex);
    shared_->blocking->stopping = true;
  }
  shared_->blocking->ready.notify_all();
}

void Runtime::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->workers->mutex);
    shared_->workers->jobs.push_back(std::move(job));
  }
  shared_->workers->ready.notify_one();
}

bool Runtime::spawn_blocking(std::function<void()> job) {
  auto& pool = shared_->blocking;
  std::lock_guard lock(pool->mutex);
  if (pool->stopping) return false;
  // A notified thread counts as idle until it wakes, so idle is weighed against jobs already
  // queued: 1 idle with 1 queued starts a thread, 2 idle with 1 queued does not. At the limit the
  // job waits in the queue.
  if (pool->idle <= pool->jobs.size() && pool->threads < shared_->max_blocking) {
    try {
      // Detached on purpose: a work that never ends (a dialog left open) must not hold up the exit.
      std::thread([pool] {
        name_thread("qor-blocking");
        serve(pool, std::chrono::seconds(10));
      }).detach();
      // The new thread needs the mutex held here before it can serve, so this count precedes its
      // own decrement.
      ++pool->threads;
    } catch (const std::system_error&) {
      if (pool->threads == 0) return false;  // nobody would ever take the job
    }
  }
  pool->jobs.push_back(std::move(job));
  pool->ready.notify_one();
  return true;
}

std::size_t Runtime::worker_count() const { return shared_->worker_threads.size(); }

}  // namespace qor::shell
