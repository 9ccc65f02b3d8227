// A page's call as the bridge's relay hands it to the shell, read once into a typed value: the calling
// document's origin, the call's id, the command name and its arguments. A message of any other form is
// refused with the text the page's caller gets, and nothing of it reaches a handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"

namespace qor::shell {

inline constexpr std::string_view kMalformedCall = "Malformed command call";
inline constexpr std::string_view kInvalidSubscription = "Invalid event subscription";
// Deep enough for every argument record the page sends; deeper text is refused before it is built.
inline constexpr int kMaxCallDepth = 32;

struct BridgeCall {
  std::string origin;        // the calling document's origin, stamped by the relay
  std::int64_t id = 0;       // the page's number for matching the answer
  std::string command;
  nlohmann::json args;       // as sent; an empty object when the call has none
};

// A refused message: the id to answer (null when the message carried no usable one) and the text. A call
// whose text cannot be read is answered under the top-level id it gave before the text went wrong, so
// its caller is not left waiting.
struct BridgeRefusal {
  std::optional<std::int64_t> id;
  std::string text;
};

// The relay's envelope {"origin": text, "call": text}, whose call is {"id": integer, "command": text,
// "args"?: any, "options"?: any}.
Result<BridgeCall, BridgeRefusal> read_bridge_message(std::string_view relayed);

// The event subscription's arguments: {"event": name, "handler": id} to listen, {"event": name,
// "eventId": id} to stop; refused with kInvalidSubscription.
struct Subscription {
  std::string event;
  std::int64_t listener = 0;
};
Result<Subscription> read_subscription(const nlohmann::json& args, bool listen);

// The answer envelope the relay hands back to the page.
std::string answer_envelope(std::optional<std::int64_t> id, bool ok, const std::string& text);

}  // namespace qor::shell
