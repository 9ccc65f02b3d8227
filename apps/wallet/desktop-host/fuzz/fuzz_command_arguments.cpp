// libFuzzer target for the command argument readers that run before the origin guard: the first byte picks
// a command name, the rest is its argument text as the bridge reads it. Each call comes through the real
// dispatcher from a foreign page in `main`, so it must be refused, with the argument error of its own
// member or the guard's text and nothing else, and no work may start. The `config` decoder is also held
// to its reason forms and to giving the same config from the array form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "commands/command_form.h"
#include "commands/mining_commands.h"
#include "host/dispatcher.h"
#include "qor/base/bounded_json.h"
#include "qor/miner/mining_manager.h"
#include "qor/shell/app.h"
#include "qor/shell/bridge_message.h"
#include "state/managed_state.h"

namespace {

using qor::host::kOriginRestricted;
using nlohmann::json;

// Answers every main-thread question at once, on the asking thread.
class InlineMainThread final : public qor::shell::MainThread {
 public:
  bool is_current() const override { return true; }
  bool post(std::function<void()> run, std::function<void()>) override {
    run();
    return true;
  }
};

class ForeignPage final : public qor::shell::WindowCore {
 public:
  std::optional<std::string> current_url() override { return std::string("https://wallet.example/index.html"); }
  std::optional<bool> visible() override { return true; }
  std::optional<bool> minimized() override { return false; }
  void* native_window() override { return nullptr; }
  void close() override {}
};

struct Host {
  qor::shell::Runtime runtime{2};
  std::shared_ptr<InlineMainThread> main = std::make_shared<InlineMainThread>();
  std::shared_ptr<qor::shell::AppParts> parts = std::make_shared<qor::shell::AppParts>();
  qor::shell::Window window{"main", std::make_shared<ForeignPage>(), main, &runtime};
  Host() {
    parts->state.manage(qor::miner::make_mining_manager());
    parts->state.emplace<qor::host::Vault>();
    parts->state.emplace<qor::host::Updates>();
    parts->runtime = &runtime;
    parts->main = main;
    parts->emit = [](const std::string&, const json&) {};
    parts->window = [](std::string_view) { return std::nullopt; };
    parts->exit = [](int) {};
  }
};

// The member a command reads before its guard, if any.
std::string_view argument_member(std::string_view command) {
  if (command == "keystore_save" || command == "keystore_export") return "json";
  if (command == "mining_start") return "config";
  if (command == "mining_stop") return "sessionId";
  return {};
}

bool is_reason_form(const std::string& reason) {
  for (std::string_view form : {"invalid type: ", "invalid value: integer `", "invalid length ", "unknown field `",
                                "missing field `"}) {
    if (reason.starts_with(form)) return true;
  }
  return false;
}

json array_form(const qor::miner::MiningConfig& c) {
  return json::array({c.sessionId, c.consent, c.apiUrl, c.chainId, c.genesisHash, c.payout, c.cpuPercent,
                      c.maxDurationMs});
}

bool same_config(const qor::miner::MiningConfig& a, const qor::miner::MiningConfig& b) {
  return a.sessionId == b.sessionId && a.consent == b.consent && a.apiUrl == b.apiUrl && a.chainId == b.chainId &&
         a.genesisHash == b.genesisHash && a.payout == b.payout && a.cpuPercent == b.cpuPercent &&
         a.maxDurationMs == b.maxDurationMs;
}

// What the call must be answered with from a foreign page: the argument error, or the guard's text once
// the arguments read.
std::string expected_answer(std::string_view command, const json& args) {
  const std::string_view member = argument_member(command);
  if (member.empty()) return std::string(kOriginRestricted);
  const std::string key(member);
  if (!args.is_object() || !args.contains(key)) {
    return qor::host::argument_error(member, command, qor::host::missing_key(command, member));
  }
  const json& value = args[key];
  if (member == "config") {
    const auto decoded = qor::host::decode_mining_config(value);
    if (const auto* reason = std::get_if<std::string>(&decoded)) {
      if (!is_reason_form(*reason)) __builtin_trap();
      return qor::host::argument_error(member, command, *reason);
    }
    const auto again = qor::host::decode_mining_config(array_form(std::get<qor::miner::MiningConfig>(decoded)));
    const auto* config = std::get_if<qor::miner::MiningConfig>(&again);
    if (config == nullptr || !same_config(*config, std::get<qor::miner::MiningConfig>(decoded))) __builtin_trap();
    return std::string(kOriginRestricted);
  }
  if (!value.is_string()) return qor::host::argument_error(member, command, qor::host::type_reason(value, "a string"));
  return std::string(kOriginRestricted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  if (size == 0) return 0;
  const auto table = qor::host::command_table();
  // One spare pick: a name that is no command, which the dispatcher leaves to the shell.
  const std::size_t pick = data[0] % (table.size() + 1);
  const std::string command = pick < table.size() ? std::string(table[pick].name) : std::string("keystore_loaD");
  auto args = qor::read_bounded_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                                     qor::shell::kMaxCallDepth);
  if (!args) return 0;  // the bridge refuses such a call before any command sees it

  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  const std::string expected = expected_answer(command, *args);
  {
    qor::shell::Responder responder(
        [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); }, "dropped unanswered");
    qor::shell::Invoke call{command, host.window, *args, responder};
    const bool taken = qor::host::handle_invoke(qor::shell::App(host.parts), call);
    if (taken != (pick < table.size())) __builtin_trap();
  }
  if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) __builtin_trap();
  const auto [ok, text] = answered.get();
  if (pick == table.size()) {
    if (ok || text != "dropped unanswered") __builtin_trap();
    return 0;
  }
  if (ok || text != expected) __builtin_trap();
  // No work started: the manager was never reached, not even to record a stopped id.
  auto& manager = *qor::shell::App(host.parts).state<qor::miner::MiningManagerHandle>();
  const auto state = manager.state.lock();
  if (!state || (*state)->running_session || !(*state)->cancelled_session_ids.empty()) __builtin_trap();
  return 0;
}
