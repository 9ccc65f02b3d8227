// The mining commands' pieces that tests reach directly: the decoder of `mining_start`'s `config`, the
// argument-error reply, and the event sink that forwards each MiningEvent to the page as "qor-mining".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "qor/miner/mining_config.h"
#include "qor/miner/mining_event.h"
#include "qor/miner/mining_manager.h"
#include "qor/shell/app.h"

namespace qor::host {

inline constexpr std::string_view kVisibilityUnavailable = "Wallet visibility unavailable";
inline constexpr std::string_view kMiningNeedsVisibleWallet = "Native mining requires a visible wallet";
inline constexpr std::string_view kMiningEventName = "qor-mining";

// The config, or the JSON reader's reason for refusing it.
std::variant<miner::MiningConfig, std::string> decode_mining_config(const nlohmann::json& value);

// Emits the event unchanged as "qor-mining" to every webview while `window` still shows the document
// that started the session; posted to the main loop, never delivered on the calling (mining) thread; a
// failure is dropped.
void forward_mining_event(const shell::App& app, const shell::Window& window, std::uint64_t document,
                          const nlohmann::json& event);

// A fresh sink for one start, holding the calling window and its document.
miner::MiningEventSink make_mining_event_sink(shell::App app, shell::Window window, std::uint64_t document);

}  // namespace qor::host
