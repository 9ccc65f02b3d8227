// MiningEvent objects and emit_mining_event, through which the native miner hands each progress
// report to the application's event sink. Objects are ordered maps, so members are written in byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::miner {

// Shared and thread-safe; called on the mining thread, released when the thread ends.
using MiningEventSink = std::shared_ptr<const std::function<void(const nlohmann::json&)>>;

MiningEventSink make_event_sink(std::function<void(const nlohmann::json&)> fn);

nlohmann::json started_event();
nlohmann::json template_event(std::string_view height, std::string_view id);
nlohmann::json candidate_event(std::string_view height, std::string_view digest, std::uint64_t submitted);
nlohmann::json confirmed_event(std::string_view height, std::string_view digest, std::string_view reward_wei);
nlohmann::json metrics_event(std::uint64_t attempts, std::uint64_t submitted, std::string_view height);
nlohmann::json stopped_event(std::string_view reason);
nlohmann::json worker_error_event(std::string_view message);

// Sets `sessionId` (replacing any member of that name) and calls the sink on this thread.
void emit_mining_event(std::string_view session_id, const MiningEventSink& sink, nlohmann::json event);

}  // namespace qor::miner
