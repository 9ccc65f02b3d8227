#include "qor/miner/mining_manager.h"

#include <algorithm>
#include <system_error>

#include "qor/miner/mining_session.h"

namespace qor::miner {
namespace {

void detach_held_session(MiningManager& manager) {
  auto& held = manager.state.unguarded().running_session;
  if (held && held->thread_handle.joinable()) held->thread_handle.detach();
}

// A session whose page went away ends with the reason its page's controller gives as it goes, not as if
// the user had stopped it.
MiningEventSink naming_page_end(const std::shared_ptr<SessionSignals>& signals, MiningEventSink sink) {
  return make_event_sink([signals, sink = std::move(sink)](const nlohmann::json& event) {
    if (!sink || !*sink) return;
    // The session read the stop flag relaxed; reading it again with acquire makes `page_gone`, stored
    // before it, visible here (a fence would do the same, but ThreadSanitizer cannot follow fences).
    const bool page_gone = signals->stop_flag.load(std::memory_order_acquire) && signals->page_gone.load();
    if (page_gone && event.value("type", "") == "stopped" && event.value("reason", "") == "user") {
      auto renamed = event;
      renamed["reason"] = kDestroyedReason;
      (*sink)(renamed);
      return;
    }
    (*sink)(event);
  });
}

void mining_thread_body(MiningConfig config, std::shared_ptr<SessionSignals> signals, MiningEventSink sink) {
  name_mining_thread();
  try {
    // The session holds the flag through an aliasing reference that keeps the signals alive.
    run_mining_thread(std::move(config), StopFlag(signals, &signals->stop_flag), naming_page_end(signals, std::move(sink)));
  } catch (...) {
    signals->failed.store(true);
  }
  signals->finished.store(true);
}

}  // namespace

MiningManagerHandle make_mining_manager() { return MiningManagerHandle(new MiningManager(), release_mining_manager); }

Status start_mining(MiningManager& manager, MiningConfig config, MiningEventSink sink, std::uint64_t generation) {
  if (auto error = validate_mining_config(config)) return error;
  auto state = manager.state.lock();
  if (!state) return std::string(kMiningStateUnavailable);
  const auto& cancelled = (*state)->cancelled_session_ids;
  if (manager.suspended.load() || manager.generation.load() != generation ||
      std::find(cancelled.begin(), cancelled.end(), config.sessionId) != cancelled.end()) {
    return std::string(kStartCancelledOrSuspended);
  }
  if ((*state)->stop_in_progress) return std::string(kMinerAlreadyRunning);
  auto& running = (*state)->running_session;
  if (running) {
    if (!running->signals->finished.load()) return std::string(kMinerAlreadyRunning);
    // Its body has returned, so this join does not wait; how it ended does not matter here.
    if (running->thread_handle.joinable()) running->thread_handle.join();
    running.reset();
  }
  auto signals = std::make_shared<SessionSignals>();
  std::string id = config.sessionId;
  try {
    std::thread thread(mining_thread_body, std::move(config), signals, std::move(sink));
    running = RunningSession{std::move(id), std::move(signals), std::move(thread)};
  } catch (const std::system_error&) {
    return std::string(kCouldNotStartThread);
  }
  return std::nullopt;
}

Status stop_mining(MiningManager& manager, std::optional<std::string_view> session_id) {
  std::optional<RunningSession> session;
  {
    auto state = manager.state.lock();
    if (!state) return std::string(kMiningStateUnavailable);
    auto& running = (*state)->running_session;
    if (session_id) {
      if (!is_valid_session_id(*session_id)) return std::string(kInvalidMiningSession);
      auto& cancelled = (*state)->cancelled_session_ids;
      if (std::find(cancelled.begin(), cancelled.end(), *session_id) == cancelled.end()) {
        cancelled.emplace_back(*session_id);
        if (cancelled.size() > kCancelledSessionLimit) cancelled.pop_front();
      }
      if (!running || running->session_id != *session_id) return std::nullopt;
    }
    if (!running) return std::nullopt;
    session = std::move(running);
    running.reset();
    session->signals->stop_flag.store(true);
    (*state)->stop_in_progress = true;
  }
  if (session->thread_handle.joinable()) session->thread_handle.join();
  {
    auto state = manager.state.lock();
    if (!state) return std::string(kMiningStateUnavailable);
    (*state)->stop_in_progress = false;
  }
  if (session->signals->failed.load()) return std::string(kMiningThreadFailed);
  return std::nullopt;
}

void suspend_mining(MiningManager& manager) {
  // Both atomics change before the lock is taken, so a start holding the lock either finishes first (and is
  // flagged below) or sees the suspension when it takes the lock.
  manager.suspended.store(true);
  manager.generation.fetch_add(1);
  if (auto state = manager.state.lock()) {
    if ((*state)->running_session) (*state)->running_session->signals->stop_flag.store(true);
  }
}

bool end_page_mining(MiningManager& manager) {
  // Raised before the lock is taken, as by a suspension: a start the old page sent either finishes first
  // (and its session is told below) or is refused. `suspended` stays: the next page may start at once.
  manager.generation.fetch_add(1);
  auto state = manager.state.lock();
  if (!state || !(*state)->running_session) return false;
  auto& signals = *(*state)->running_session->signals;
  if (signals.finished.load() || signals.stop_flag.load()) return false;
  signals.page_gone.store(true);
  signals.stop_flag.store(true);
  return true;
}

void lift_mining_suspension(MiningManager& manager) { manager.suspended.store(false); }

void drop_mining_manager(MiningManager& manager) {
  if (manager.state.broken()) {
    // Unusable state: nothing can be trusted to stop the thread, so it runs to its own end.
    detach_held_session(manager);
    return;
  }
  (void)stop_mining(manager, std::nullopt);
  if (manager.state.broken()) detach_held_session(manager);
}

void release_mining_manager(MiningManager* manager) {
  if (manager == nullptr) return;
  drop_mining_manager(*manager);
  delete manager;
}

}  // namespace qor::miner
