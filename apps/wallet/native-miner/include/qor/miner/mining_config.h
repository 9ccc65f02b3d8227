// The configuration of one native mining session and the check that every start runs first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qor/base/result.h"

namespace qor::miner {

struct MiningConfig {
  std::string sessionId;
  bool consent = false;
  std::string apiUrl;
  std::string chainId;
  std::string genesisHash;
  std::string payout;
  std::uint8_t cpuPercent = 0;
  std::uint64_t maxDurationMs = 0;
};

inline constexpr std::string_view kInvalidMiningApi = "Invalid mining API";
inline constexpr std::string_view kBoundedLimitsRequired = "Explicit consent and bounded mining limits are required";
inline constexpr std::string_view kMiningApiForm =
    "Mining API requires HTTPS or loopback HTTP without credentials or path";
inline constexpr std::string_view kInvalidSessionOrChain = "Invalid mining session or chain identity";
inline constexpr std::string_view kGenesisAndPayoutRequired =
    "Expected genesis and public payout address are required";

// Checks in order: the URL parses, consent and limits, the URL's form, the ids, genesis, payout.
Status validate_mining_config(const MiningConfig& config);

// 1 to 64 bytes of ASCII letters, digits and "-".
bool is_valid_session_id(std::string_view id);

// The full Unicode lower-case mapping (GLib), as the payout check needs.
std::string unicode_lower(std::string_view text);

}  // namespace qor::miner
