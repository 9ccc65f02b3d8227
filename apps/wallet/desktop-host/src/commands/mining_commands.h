// Decoding of `mining_start`'s `config`: exactly the eight members of a MiningConfig, each of its type.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "qor/miner/mining_manager.h"

namespace qor::host {

inline constexpr std::string_view kVisibilityUnavailable = "Wallet visibility unavailable";
inline constexpr std::string_view kMiningNeedsVisibleWallet = "Native mining requires a visible wallet";

// The config, or what is wrong with it (for the shell's argument error).
std::variant<miner::MiningConfig, std::string> decode_mining_config(const nlohmann::json& value);

}  // namespace qor::host
