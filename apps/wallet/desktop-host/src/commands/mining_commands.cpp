// The mining commands: start and stop of the one native mining session. The frames are final; the works
// answer "not available yet" until the native miner lands. Progress goes to the page with
// `app.emit("qor-mining", event)`, callable from the mining thread.
#include "commands/mining_commands.h"

#include <array>
#include <limits>

#include "commands/command_form.h"
#include "commands/commands.h"

namespace qor::host {

namespace {

constexpr std::string_view kMinerNotAvailable = "Native mining is not available yet";

CommandResult start_mining_work(const shell::App&, const miner::MiningManagerHandle&, miner::MiningConfig,
                                const shell::Window&, std::uint64_t /*generation*/) {
  return CommandResult::failure(kMinerNotAvailable);
}

CommandResult stop_mining_work(const miner::MiningManagerHandle&, const std::string& /*session_id*/) {
  return CommandResult::failure(kMinerNotAvailable);
}

}  // namespace

std::variant<miner::MiningConfig, std::string> decode_mining_config(const nlohmann::json& value) {
  if (!value.is_object()) return std::string("a MiningConfig object");
  constexpr std::array<std::string_view, 8> kMembers = {"sessionId", "consent", "apiUrl", "chainId",
                                                       "genesisHash", "payout", "cpuPercent", "maxDurationMs"};
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (auto name : kMembers) known = known || key == name;
    if (!known) return "no member " + key;
  }
  for (auto name : kMembers) {
    if (!value.contains(std::string(name))) return "the member " + std::string(name);
  }
  miner::MiningConfig config;
  auto text = [&](const char* name, std::string& out) {
    const auto& v = value[name];
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  if (!text("sessionId", config.session_id)) return std::string("sessionId as a string");
  if (!value["consent"].is_boolean()) return std::string("consent as a boolean");
  config.consent = value["consent"].get<bool>();
  if (!text("apiUrl", config.api_url)) return std::string("apiUrl as a string");
  if (!text("chainId", config.chain_id)) return std::string("chainId as a string");
  if (!text("genesisHash", config.genesis_hash)) return std::string("genesisHash as a string");
  if (!text("payout", config.payout)) return std::string("payout as a string");
  // Integers only; JSON gives non-negative ones as unsigned, but a value built in code may be signed.
  auto non_negative = [](const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  };
  const auto& cpu = value["cpuPercent"];
  if (!non_negative(cpu) || cpu.get<std::uint64_t>() > std::numeric_limits<std::uint8_t>::max()) {
    return std::string("cpuPercent as an unsigned 8-bit integer");
  }
  config.cpu_percent = static_cast<std::uint8_t>(cpu.get<std::uint64_t>());
  const auto& duration = value["maxDurationMs"];
  if (!non_negative(duration)) return std::string("maxDurationMs as an unsigned 64-bit integer");
  config.max_duration_ms = duration.get<std::uint64_t>();
  return config;
}

shell::Detached mining_start(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  miner::MiningManagerHandle manager = app.state<miner::MiningManagerHandle>();
  // A suspension after this point refuses the start, even when focus has come back meanwhile.
  const std::uint64_t generation = manager->generation.load();
  if (!call.args.is_object() || !call.args.contains("config")) {
    call.responder.reject(missing_argument("config", call.command));
    co_return;
  }
  auto decoded = decode_mining_config(call.args["config"]);
  if (auto* wrong = std::get_if<std::string>(&decoded)) {
    call.responder.reject(invalid_argument("config", call.command, *wrong));
    co_return;
  }
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto visible_query = call.window.is_visible();
  auto visible = co_await visible_query;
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
  if (!minimized || *minimized) {
    call.responder.reject(std::string(minimized ? kMiningNeedsVisibleWallet : kVisibilityUnavailable));
    co_return;
  }
  auto work = [app, manager, config = std::get<miner::MiningConfig>(std::move(decoded)), window = call.window,
               generation]() mutable { return start_mining_work(app, manager, std::move(config), window, generation); };
  auto blocking = run_blocking(app, std::move(work), kMiningTaskFailed);
  answer(call, co_await blocking);
}

shell::Detached mining_stop(shell::App app, shell::Invoke call) {
  co_await app.runtime().schedule();
  miner::MiningManagerHandle manager = app.state<miner::MiningManagerHandle>();
  auto session_id = take_string(call, "sessionId");
  if (!session_id) co_return;
  auto guard = guard_passes(call);
  if (!co_await guard) co_return;
  auto work = [manager, id = std::move(*session_id)] { return stop_mining_work(manager, id); };
  auto blocking = run_blocking(app, std::move(work), kMiningShutdownFailed);
  answer(call, co_await blocking);
}

}  // namespace qor::host
