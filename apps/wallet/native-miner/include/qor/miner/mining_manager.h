// The one native mining manager of the process: its guarded session state, the suspension atomics,
// and the release rule that stops a running session when the last shared reference goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qor/base/marked_mutex.h"
#include "qor/miner/mining_config.h"
#include "qor/miner/mining_event.h"
#include "qor/base/result.h"

namespace qor::miner {

inline constexpr std::string_view kMiningStateUnavailable = "Mining state unavailable";
inline constexpr std::string_view kStartCancelledOrSuspended = "Native mining start was cancelled or suspended";
inline constexpr std::string_view kMinerAlreadyRunning = "Native miner is already running";
inline constexpr std::string_view kCouldNotStartThread = "Could not start native mining thread";
inline constexpr std::string_view kInvalidMiningSession = "Invalid mining session";
inline constexpr std::string_view kMiningThreadFailed = "Native mining thread failed";
inline constexpr std::size_t kCancelledSessionLimit = 64;

// What the mining thread shares with the manager: the stop flag it reads, and how its body ended.
struct SessionSignals {
  std::atomic<bool> stop_flag{false};  // set by stop and suspend, never cleared
  std::atomic<bool> page_gone{false};  // set with the stop flag when the page that started it went away
  std::atomic<bool> finished{false};   // the thread body has returned (or failed)
  std::atomic<bool> failed{false};     // the body ended abnormally instead of returning
};

struct RunningSession {
  std::string session_id;
  std::shared_ptr<SessionSignals> signals;
  std::thread thread_handle;
};

struct MiningState {
  std::deque<std::string> cancelled_session_ids;  // oldest first, at most 64
  std::optional<RunningSession> running_session;
  bool stop_in_progress = false;
};

class MiningManager {
 public:
  MiningManager() = default;
  MiningManager(const MiningManager&) = delete;
  MiningManager& operator=(const MiningManager&) = delete;

  MarkedMutex<MiningState> state;
  std::atomic<std::uint64_t> generation{0};  // raised on every suspend, never lowered
  std::atomic<bool> suspended{false};        // cleared only when the main window gains focus
};

using MiningManagerHandle = std::shared_ptr<MiningManager>;

// The handle's release of its last reference runs release_mining_manager.
MiningManagerHandle make_mining_manager();

// Checks the configuration, then under the lock the suspension, the generation sampled by the caller,
// the cancelled ids and a session still running; starts the "qor-block-miner" thread and returns
// without waiting for it.
Status start_mining(MiningManager& manager, MiningConfig config, MiningEventSink sink, std::uint64_t generation);

// With an id: records it as cancelled and stops the session only if it has that id. Without: stops
// whatever runs. Returns after the stopped thread has ended; the lock is not held while waiting.
Status stop_mining(MiningManager& manager, std::optional<std::string_view> session_id);

// Tells a running session to stop and refuses starts until the suspension is lifted; never waits.
void suspend_mining(MiningManager& manager);

// The page that started a session, and could stop it, is gone (its document was replaced): tells a
// running session to stop, its "stopped" reason then being kDestroyedReason, and refuses every start
// whose command began before now. Later starts are not refused. Never waits; true when a session was told.
bool end_page_mining(MiningManager& manager);
inline constexpr std::string_view kDestroyedReason = "destroyed";

// Lifts a suspension (focus gained); `generation` stays as it is.
void lift_mining_suspension(MiningManager& manager);

// The disposal run by the release of the last reference: stop_mining without an id, its error dropped.
// With the lock's mark set the session is left to end on its own (its thread detached, never destroyed
// while joinable).
void drop_mining_manager(MiningManager& manager);

// drop_mining_manager, then frees the manager: the deleter of the shared handle.
void release_mining_manager(MiningManager* manager);

}  // namespace qor::miner
