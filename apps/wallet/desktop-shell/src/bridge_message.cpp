#include "qor/shell/bridge_message.h"

#include <cctype>

#include "qor/base/bounded_json.h"

namespace qor::shell {

namespace {

using nlohmann::json;

std::optional<std::int64_t> integer_id(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

}  // namespace

Result<BridgeCall, BridgeRefusal> read_bridge_message(std::string_view relayed) {
  auto envelope = read_bounded_json(relayed, 1);
  if (!envelope || !envelope->is_object()) return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  const auto origin = envelope->find("origin");
  const auto text = envelope->find("call");
  if (origin == envelope->end() || !origin->is_string() || text == envelope->end() || !text->is_string()) {
    return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  }
  auto call = read_bounded_json(text->get_ref<const std::string&>(), kMaxCallDepth);
  if (!call || !call->is_object()) return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  const auto id_member = call->find("id");
  const auto id = id_member == call->end() ? std::nullopt : integer_id(*id_member);
  const auto command = call->find("command");
  if (!id || command == call->end() || !command->is_string()) {
    return fail(BridgeRefusal{id, std::string(kMalformedCall)});
  }
  BridgeCall out;
  out.origin = origin->get<std::string>();
  out.id = *id;
  out.command = command->get<std::string>();
  const auto args = call->find("args");
  out.args = args == call->end() ? json::object() : std::move(*args);
  return out;
}

Result<Subscription> read_subscription(const json& args, bool listen) {
  if (!args.is_object()) return fail(kInvalidSubscription);
  const auto event = args.find("event");
  const auto listener = args.find(listen ? "handler" : "eventId");
  if (event == args.end() || !event->is_string() || !valid_event_name(event->get_ref<const std::string&>()) ||
      listener == args.end()) {
    return fail(kInvalidSubscription);
  }
  const auto id = integer_id(*listener);
  if (!id) return fail(kInvalidSubscription);
  return Subscription{event->get<std::string>(), *id};
}

std::string answer_envelope(std::optional<std::int64_t> id, bool ok, const std::string& text) {
  json envelope{{"kind", "answer"}, {"id", id ? json(*id) : json(nullptr)}, {"ok", ok}, {"text", text}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::shell
