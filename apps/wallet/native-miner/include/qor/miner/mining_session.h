// One native mining session on its own thread, "qor-block-miner": status polls, template fetches, timed
// hash batches with duty-cycle sleeps, proof submissions, candidates and confirmations, and its events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "qor/miner/mining_api.h"
#include "qor/miner/mining_config.h"
#include "qor/miner/mining_event.h"
#include "qor/miner/mining_status.h"
#include "qor/base/result.h"

namespace qor::miner {

// Set by the manager's stop and suspend, never cleared; the session only reads it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kMiningThreadName = "qor-block-miner";
inline constexpr std::string_view kInvalidNativeTemplate = "Invalid native mining template";

// Emits "started", runs the session, then "stopped" (after "worker-error" when it failed).
void run_mining_thread(MiningConfig config, StopFlag stop_flag, MiningEventSink sink);

// The end reason ("user" or "deadline"), or the error text that ended the session.
Result<std::string> run_mining_session(const MiningConfig& config, const std::atomic<bool>& stop_flag,
                                       const MiningEventSink& sink);

// Waits in steps of at most 5 ms; returns early once the flag is set or the deadline has passed.
void sleep_interruptible(const std::atomic<bool>& stop_flag, MiningClock::time_point deadline,
                         MiningClock::duration duration);

// Names the calling thread "qor-block-miner".
void name_mining_thread();

}  // namespace qor::miner
