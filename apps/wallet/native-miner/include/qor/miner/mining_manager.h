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

#include "qor/miner/marked_mutex.h"

namespace qor::miner {

inline constexpr std::string_view kMiningStateUnavailable = "Mining state unavailable";

// The record of one native mining session, taken whole from `mining_start`'s `config`.
struct MiningConfig {
  std::string session_id;      // sessionId
  bool consent = false;
  std::string api_url;         // apiUrl
  std::string chain_id;        // chainId
  std::string genesis_hash;    // genesisHash
  std::string payout;
  std::uint8_t cpu_percent = 0;       // cpuPercent
  std::uint64_t max_duration_ms = 0;  // maxDurationMs
};

// What the mining thread shares with the manager: the stop flag it reads, and how its body ended.
struct SessionSignals {
  std::atomic<bool> stop_flag{false};  // set by stop and suspend, never cleared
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
  // Runs when the last shared reference is released: stops a running session and waits for its thread.
  ~MiningManager();

  MarkedMutex<MiningState> state;
  std::atomic<std::uint64_t> generation{0};  // raised on every suspend, never lowered
  std::atomic<bool> suspended{false};        // cleared only when the main window gains focus
};

using MiningManagerHandle = std::shared_ptr<MiningManager>;

MiningManagerHandle make_mining_manager();

// Tells a running session to stop and refuses starts until the suspension is lifted; never waits.
void suspend_mining(MiningManager& manager);

// Lifts a suspension (focus gained); `generation` stays as it is.
void lift_mining_suspension(MiningManager& manager);

// The disposal run by the release of the last reference: takes out the running session, flags it and
// waits for its thread. With the lock's mark set the session is left to end on its own.
void drop_mining_manager(MiningManager& manager);

}  // namespace qor::miner
