// A mutex that carries a broken mark: an exception that leaves while the lock is held sets the mark for
// good, and every later taker is refused, so state left half-changed is never used again.
// Shared by the mining manager and the host's managed objects (Vault, Updates).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace qor {

struct NoData {};

template <typename T = NoData>
class MarkedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      // More exceptions in flight than when the lock was taken: the holder is being unwound half-way.
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_.store(true, std::memory_order_release);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class MarkedMutex;
    explicit Guard(MarkedMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    MarkedMutex* owner_;
    int exceptions_;
  };

  MarkedMutex() = default;
  explicit MarkedMutex(T value) : value_(std::move(value)) {}
  MarkedMutex(const MarkedMutex&) = delete;
  MarkedMutex& operator=(const MarkedMutex&) = delete;

  // Takes the lock; nothing when the mark is set (the lock is then released at once).
  std::optional<Guard> lock() {
    mutex_.lock();
    if (broken_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool broken() const { return broken_.load(std::memory_order_acquire); }

  // The guarded value without the lock, for teardown when the mark is set and nobody else can hold it.
  T& unguarded() { return value_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace qor
