// The session's check of a mining status answer: the expected mining state and its committed height,
// and for a pending candidate at that height, its confirmation with the reward.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"
#include "qor/miner/pending_candidates.h"

namespace qor::miner {

inline constexpr std::string_view kExpectedStateUnavailable = "Expected hybrid mining state is unavailable";
inline constexpr std::string_view kInvalidCommittedHeight = "Invalid committed mining height";
inline constexpr std::string_view kInvalidCommittedReward = "Invalid committed mining reward";

// A pending candidate that the status shows committed.
struct StatusConfirmation {
  std::string height;      // the committed height in decimal
  std::string digest;      // the candidate's digest, as stored
  std::string reward_wei;  // 1 to 78 ASCII digits, as sent
};

// Nothing when no pending candidate is confirmed, the confirmation (its entry is then removed from
// `pending`), or the error text that ends the session. `payout` is compared without ASCII case.
Result<std::optional<StatusConfirmation>> check_mining_status(const nlohmann::json& value,
                                                              std::string_view genesis_hash,
                                                              std::string_view payout, PendingCandidates& pending);

}  // namespace qor::miner
