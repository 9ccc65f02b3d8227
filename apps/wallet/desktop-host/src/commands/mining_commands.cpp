// The mining commands: start and stop of the one native mining session, and the sink that forwards the
// session's progress to the page as the application event "qor-mining".
#include "commands/mining_commands.h"

#include <array>
#include <charconv>
#include <limits>

#include "commands/command_form.h"
#include "commands/commands.h"
#include "qor/shell/bridge_message.h"

namespace qor::host {

namespace {

// The position in this list is the member's index everywhere: in the cases of decode_member, in
// its table of texts, in the array form of the config and in the order in which absences are
// reported. A change of order here must be made in all of them.
constexpr std::array<std::string_view, 8> kConfigMembers = {"sessionId",   "consent", "apiUrl",     "chainId",
                                                           "genesisHash", "payout",  "cpuPercent", "maxDurationMs"};

// One member's value into the config; nothing on success, else the reason.
std::optional<std::string> decode_member(std::size_t index, const nlohmann::json& v, miner::MiningConfig& c) {
  // Only the default case reads this table. Slot 1 is null because consent is a boolean, and 6 and
  // 7 lie past its end because they are numbers; each of the three has its own case below.
  std::string* texts[] = {&c.sessionId, nullptr, &c.apiUrl, &c.chainId, &c.genesisHash, &c.payout};
  switch (index) {
    case 1:
      if (!v.is_boolean()) return type_reason(v, "a boolean");
      c.consent = v.get<bool>();
      return std::nullopt;
    case 6:
      // True for signed and unsigned integers but not for floats, so 5.0 is refused as "invalid
      // type: floating point `5.0`, expected u8" although its value is whole.
      if (!v.is_number_integer()) return type_reason(v, "u8");
      // Values built in code may be signed integers; parsed text gives unsigned ones for v >= 0.
      if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255
                                 : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)) {
        // The type is right and only the range is wrong, hence the other wording: 300 gives
        // "invalid value: integer `300`, expected u8".
        return "invalid value: " + describe_json_value(v) + ", expected u8";
      }
      // The value is known to be 0 to 255 here, so neither the unsigned read nor the narrowing
      // changes it.
      c.cpuPercent = static_cast<std::uint8_t>(v.get<std::uint64_t>());
      return std::nullopt;
    case 7:
      if (!v.is_number_integer()) return type_reason(v, "u64");
      // Only a negative value can be out of range, as an unsigned one fits in 64 bits by its type.
      if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return "invalid value: " + describe_json_value(v) + ", expected u64";
      }
      c.maxDurationMs = v.get<std::uint64_t>();
      return std::nullopt;
    default:
      if (!v.is_string()) return type_reason(v, "a string");
      *texts[index] = v.get<std::string>();
      return std::nullopt;
  }
}

// The match is exact, including case, so "sessionid" counts as unknown.
std::optional<std::size_t> member_index(std::string_view name) {
  for (std::size_t i = 0; i < kConfigMembers.size(); ++i) {
    if (kConfigMembers[i] == name) return i;
  }
  return std::nullopt;
}

std::string unknown_field(const std::string& name) {
  // The name comes from the page, so it goes through the shell's echo bound before it enters the
  // text.
  std::string out = "unknown field `" + shell::echoed(name) + "`, expected one of ";
  for (std::size_t i = 0; i < kConfigMembers.size(); ++i) {
    out += (i ? ", `" : "`") + std::string(kConfigMembers[i]) + "`";
  }
  return out;
}

// Runs on the blocking pool. A refusal from start_mining becomes the error text unchanged, and no
// refusal becomes a JSON null.
CommandResult start_mining_work(const shell::App& app, const miner::MiningManagerHandle& manager,
                                miner::MiningConfig config, const shell::Window& window, std::uint64_t document,
                                std::uint64_t generation) {
  auto sink = make_mining_event_sink(app, window, document);
  const auto refused = miner::start_mining(*manager, std::move(config), std::move(sink), generation);
  if (refused) return fail(*refused);
  return CommandResult(nullptr);
}

CommandResult stop_mining_work(const miner::MiningManagerHandle& manager, const std::string& session_id) {
  const auto refused = miner::stop_mining(*manager, session_id);
  if (refused) return fail(*refused);
  return CommandResult(nullptr);
}

}  // namespace

// Stops at the first fault and gives its reason alone; a partly filled config never leaves the
// function.
std::variant<miner::MiningConfig, std::string> decode_mining_config(const nlohmann::json& value) {
  miner::MiningConfig config;
  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < kConfigMembers.size(); ++i) {
      // The length is tested member by member, so a fault in an earlier element wins over a short
      // array: [5] is refused for its type, while ["a"] gives "invalid length 1".
      if (i >= n) return "invalid length " + std::to_string(n) + ", expected struct MiningConfig with 8 elements";
      if (auto reason = decode_member(i, value[i], config)) return *reason;
    }
    // Reached only after the first eight elements have decoded, so a wrong type among them is
    // reported before the excess length.
    if (n > kConfigMembers.size()) return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    return config;
  }
  if (!value.is_object()) return type_reason(value, "struct MiningConfig");
  // Present members in ascending byte order of their names (the object's own order), then absences.
  std::array<bool, 8> seen{};
  for (const auto& [name, member] : value.items()) {
    // An unknown name and a bad value are reported in the order they are met: with "zzz" unknown
    // and consent set to 1, the reason is about consent, which sorts first.
    const auto index = member_index(name);
    if (!index) return unknown_field(name);
    if (auto reason = decode_member(*index, member, config)) return *reason;
    seen[*index] = true;
  }
  // Absences follow the order of kConfigMembers, not the byte order used above, so an empty object
  // is refused for sessionId.
  for (std::size_t i = 0; i < kConfigMembers.size(); ++i) {
    if (!seen[i]) return "missing field `" + std::string(kConfigMembers[i]) + "`";
  }
  return config;
}

void forward_mining_event(const shell::App& app, const shell::Window& window, std::uint64_t document,
                          const nlohmann::json& event) {
  try {
    app.emit_while_shown(window, document, std::string(kMiningEventName), event);
  } catch (...) {
    // The event is lost; the miner carries on.
  }
}

// The sink owns its app and window and keeps the document number of the starting call, because it
// is used after the command's own frame may have ended.
miner::MiningEventSink make_mining_event_sink(shell::App app, shell::Window window, std::uint64_t document) {
  return miner::make_event_sink([app = std::move(app), window = std::move(window), document](const nlohmann::json& event) {
    forward_mining_event(app, window, document, event);
  });
}

// The order is decode, guard, generation sample, page check, visibility, then the pool. Each
// refusal answers the call and returns at once, so the last line is reached only by a call that
// has no answer yet.
shell::Detached mining_start(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  miner::MiningManagerHandle manager = app.state<miner::MiningManagerHandle>();
  if (!call.args.is_object() || !call.args.contains("config")) {
    call.responder.reject(argument_error("config", call.command, missing_key(call.command, "config")));
    co_return;
  }
  auto decoded = decode_mining_config(call.args["config"]);
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    call.responder.reject(argument_error("config", call.command, *reason));
    co_return;
  }
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  // Sampled before the visibility queries: a suspension from here on refuses the start, even when focus
  // has come back meanwhile.
  const std::uint64_t generation = manager->generation.load();
  // A page replaced before the sample raised no generation this start saw; its start would leave a
  // session that no page shows or stops.
  auto document_query = call.window.document();
  auto document = co_await document_query;
  // A document that cannot be read is treated as a replaced one and gets the same text.
  if (!document || *document != call.document) {
    call.responder.reject(std::string(miner::kStartCancelledOrSuspended));
    co_return;
  }
  auto visible_query = call.window.is_visible();
  auto visible = co_await visible_query;
  // A failed query and a hidden window are kept apart: the first means the state is unknown, the
  // second that it is known and forbids the start.
  if (!visible) {
    call.responder.reject(std::string(kVisibilityUnavailable));
    co_return;
  }
  if (!*visible) {
    call.responder.reject(std::string(kMiningNeedsVisibleWallet));
    co_return;
  }
  auto minimized_query = call.window.is_minimized();
  auto minimized = co_await minimized_query;
  // The choice of text tests whether the query gave a value, not what the value is: a minimized
  // window gets the visible-wallet text, a failed query the unavailable text.
  if (!minimized || *minimized) {
    call.responder.reject(std::string(minimized ? kMiningNeedsVisibleWallet : kVisibilityUnavailable));
    co_return;
  }
  // The last use of decoded, whose config is moved out here. The lambda is mutable so that it can
  // move the config on, which leaves it fit for one run only. It carries the early generation
  // sample, since a fresh one taken on the pool would miss a suspension during the queries.
  auto work = [app, manager, config = std::get<miner::MiningConfig>(std::move(decoded)), window = call.window,
               document = call.document, generation]() mutable {
    return start_mining_work(app, manager, std::move(config), window, document, generation);
  };
  auto blocking = run_blocking(app, std::move(work), kMiningTaskFailed);
  answer(call, co_await blocking);
}

// Asks for neither the page's document nor its visibility, so a session can be stopped from a
// hidden window.
shell::Detached mining_stop(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  miner::MiningManagerHandle manager = app.state<miner::MiningManagerHandle>();
  if (!call.args.is_object() || !call.args.contains("sessionId")) {
    call.responder.reject(argument_error("sessionId", call.command, missing_key(call.command, "sessionId")));
    co_return;
  }
  // Refers into the call held by this coroutine's frame, so it stays valid across the guard's
  // suspension; the work below takes its own copy of the text.
  const auto& id = call.args["sessionId"];
  if (!id.is_string()) {
    call.responder.reject(argument_error("sessionId", call.command, type_reason(id, "a string")));
    co_return;
  }
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  // Any string passes here; its form is checked by stop_mining under the manager's lock.
  auto work = [manager, session_id = id.get<std::string>()] { return stop_mining_work(manager, session_id); };
  auto blocking = run_blocking(app, std::move(work), kMiningShutdownFailed);
  answer(call, co_await blocking);
}

}  // namespace qor::host
