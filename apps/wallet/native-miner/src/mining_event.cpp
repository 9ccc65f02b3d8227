/*
 * Builds the miner's events as JSON objects and hands them to a listener. Each builder starts from
 * an object holding its type and adds its own members; the session id goes in only on emission, so
 * a built event does not carry it yet.
 */
#include "qor/miner/mining_event.h"

namespace qor::miner {
namespace {

nlohmann::json typed(std::string_view type) {
  nlohmann::json event = nlohmann::json::object();
  event["type"] = type;
  return event;
}

}  // namespace

// Copies of the returned sink share one function. An empty function still gives a non-null sink,
// so emitting tests both.
MiningEventSink make_event_sink(std::function<void(const nlohmann::json&)> fn) {
  return std::make_shared<const std::function<void(const nlohmann::json&)>>(std::move(fn));
}

nlohmann::json started_event() { return typed("started"); }

nlohmann::json template_event(std::string_view height, std::string_view id) {
  auto e = typed("template");
  e["height"] = height;
  e["id"] = id;
  return e;
}

nlohmann::json candidate_event(std::string_view height, std::string_view digest, std::uint64_t submitted) {
  auto e = typed("candidate");
  e["height"] = height;
  e["digest"] = digest;
  e["submitted"] = submitted;
  return e;
}

// The reward stays text, so amounts above 2^53 are not rounded by readers that hold JSON numbers
// as doubles.
nlohmann::json confirmed_event(std::string_view height, std::string_view digest, std::string_view reward_wei) {
  auto e = typed("confirmed");
  e["height"] = height;
  e["digest"] = digest;
  e["rewardWei"] = reward_wei;
  return e;
}

nlohmann::json metrics_event(std::uint64_t attempts, std::uint64_t submitted, std::string_view height) {
  auto e = typed("metrics");
  e["attempts"] = attempts;
  e["submitted"] = submitted;
  e["height"] = height;
  return e;
}

nlohmann::json stopped_event(std::string_view reason) {
  auto e = typed("stopped");
  e["reason"] = reason;
  return e;
}

nlohmann::json worker_error_event(std::string_view message) {
  auto e = typed("worker-error");
  e["message"] = message;
  return e;
}

// Taking the event by value keeps the added session id out of a caller's own copy. Without a sink
// the event is dropped.
void emit_mining_event(std::string_view session_id, const MiningEventSink& sink, nlohmann::json event) {
  event["sessionId"] = session_id;
  if (sink && *sink) (*sink)(event);
}

}  // namespace qor::miner
