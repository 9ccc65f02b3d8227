/*
 * Turns the text a page relays into a checked call or a refusal, in two layers: first the envelope
 * with the origin and the call's text, then that text on its own, each through the bounded reader.
 * A refusal carries the call's id whenever one can be read, so that the caller waiting under it
 * hears of it. The same id rule serves calls and event subscriptions. `HeldCallBytes` counts the
 * bytes of calls per document and per window: each successful `take` needs one `give_back` with
 * the same document and size.
 */
#include "qor/shell/bridge_message.h"

#include <cctype>

#include "qor/base/bounded_json.h"

namespace qor::shell {

namespace {

using nlohmann::json;

// Unsigned is tested first because the library's integer test is true for unsigned values too, and
// a large one would turn negative on reading. 9223372036854775807 passes; 9223372036854775808
// gives nothing, and so does 1.0, which is parsed as a float.
std::optional<std::int64_t> integer_id(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Reads only the call's top-level `id` from a text that the bounded reader refused, so the refusal still
// reaches the caller that waits under that id. A later `id` replaces an earlier one, as in a read call.
class CallIdReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<std::int64_t> id;

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t&) override { return scalar(json(nullptr)); }
  bool binary(binary_t&) override { return scalar(json(nullptr)); }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    // Depth 1 is inside the outermost object, so `{"args":{"id":5},"id":7}` gives 7.
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  // Stops the parse but keeps what was read: a text cut off after `{"id":4,` still gives 4.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar(const json& value) {
    if (at_id_) id = integer_id(value);
    at_id_ = false;
    return true;
  }
  bool enter() {
    if (at_id_) id.reset();  // an array or object is no id
    at_id_ = false;
    return ++depth_ <= kMaxCallDepth;  // the rest is not needed once the nesting is too deep
  }
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool at_id_ = false;
};

std::optional<std::int64_t> refused_call_id(std::string_view text) {
  CallIdReader reader;
  // The parse result is ignored, since the text is already refused; only the id seen before the
  // stop counts.
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  return reader.id;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // `isalnum` is defined only for values of an unsigned char, hence the type of `c`.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

}  // namespace

Result<BridgeCall, BridgeRefusal> read_bridge_message(std::string_view relayed) {
  if (relayed.size() > kMaxBridgeMessage) return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  // The envelope is an object of two texts; a few more values are read and ignored.
  auto envelope = read_bounded_json(relayed, 1, 16);
  if (!envelope || !envelope->is_object()) return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  const auto origin = envelope->find("origin");
  const auto text = envelope->find("call");
  if (origin == envelope->end() || !origin->is_string() || origin->get_ref<const std::string&>().size() > kMaxOrigin ||
      text == envelope->end() || !text->is_string()) {
    return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  }
  const auto& call_text = text->get_ref<const std::string&>();
  auto call = read_bounded_json(call_text, kMaxCallDepth, kMaxCallValues);
  if (!call) return fail(BridgeRefusal{refused_call_id(call_text), std::string(kMalformedCall)});
  if (!call->is_object()) return fail(BridgeRefusal{std::nullopt, std::string(kMalformedCall)});
  const auto id_member = call->find("id");
  const auto id = id_member == call->end() ? std::nullopt : integer_id(*id_member);
  const auto command = call->find("command");
  if (!id || command == call->end() || !command->is_string()) {
    // The id goes along even when only the command is missing: `{"id":9}` is refused under 9.
    return fail(BridgeRefusal{id, std::string(kMalformedCall)});
  }
  BridgeCall out;
  out.origin = std::move(origin->get_ref<std::string&>());
  out.id = *id;
  out.command = std::move(command->get_ref<std::string&>());
  const auto args = call->find("args");
  // Only absent arguments become an empty object; an explicit null stays null, which
  // `read_subscription` refuses.
  out.args = args == call->end() ? json::object() : std::move(*args);
  return out;
}

bool HeldCallBytes::take(std::uint64_t document, std::size_t size) {
  if (document > document_) {
    document_ = document;
    own_ = 0;  // what the documents before it hold counts for the window alone
  }
  // A document older than the newest has no count of its own left, so only its single size and the
  // window's total bind it. With 8388600 bytes held, the newest document may take 8 more but not
  // 9.
  const std::size_t own = document == document_ ? own_ : 0;
  if (own + size > kMaxHeldCallBytes || window_ + size > kMaxHeldWindowBytes) return false;
  if (document == document_) own_ += size;
  window_ += size;
  return true;
}

void HeldCallBytes::give_back(std::uint64_t document, std::size_t size) {
  // Bytes of an older document left `own_` when a newer one came, so they are taken off the
  // window's total alone.
  if (document == document_) own_ -= size;
  window_ -= size;
}

Result<Subscription> read_subscription(const json& args, bool listen) {
  if (!args.is_object()) return fail(kInvalidSubscription);
  const auto event = args.find("event");
  const auto listener = args.find(listen ? "handler" : "eventId");
  if (event == args.end() || !event->is_string() || listener == args.end()) return fail(kInvalidSubscription);
  const auto& name = event->get_ref<const std::string&>();
  if (name.size() > kMaxEventName) return fail(kEventNameTooLong);
  if (!valid_event_name(name)) return fail(kInvalidSubscription);
  const auto id = integer_id(*listener);
  if (!id) return fail(kInvalidSubscription);
  return Subscription{name, *id};
}

std::string echoed(std::string_view text) {
  if (text.size() <= kMaxEchoed) return std::string(text);
  std::size_t end = kMaxEchoed;
  // Back to the start of a character: a continuation byte is 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string answer_envelope(std::optional<std::int64_t> id, bool ok, const std::string& text) {
  // A missing id is written as null. Invalid UTF-8 in the text becomes the replacement character,
  // where the strict mode would throw.
  json envelope{{"kind", "answer"}, {"id", id ? json(*id) : json(nullptr)}, {"ok", ok}, {"text", text}};
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor::shell
