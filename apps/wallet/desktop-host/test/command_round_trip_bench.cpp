// Round trip of a native command, page -> native -> page, through the real grant check, dispatcher,
// origin guard and blocking pool: the page calls `update_status` one call after another, and the time
// between two arrivals at the dispatcher is one full round trip. Prints the median in microseconds.
// Under scripts/with-services the same for `keystore_save` and `keystore_load` against the real
// keyring, on an entry of the bench's own (the vault's acceptance names).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../desktop-shell/test/fake_assets.h"
#include <nlohmann/json.hpp>

#include "build_context.h"
#include "host/dispatcher.h"
#include "host/events.h"
#include "qor/miner/mining_manager.h"
#include "state/managed_state.h"

int main() {
  using Clock = std::chrono::steady_clock;
  const bool short_mode = std::getenv("QOR_BENCH_SHORT") != nullptr;
  const int calls = short_mode ? 200 : 1000;
  const bool keyring = std::getenv("QOR_WITH_SERVICES") != nullptr;
  const int keystore_calls = short_mode ? 50 : 400;
  if (keyring) {
    std::random_device rd;
    std::string nonce;
    for (int i = 0; i < 64; ++i) nonce += "0123456789abcdef"[rd() % 16];
    ::setenv("QOR_NATIVE_VAULT_ACCEPTANCE_NONCE", nonce.c_str(), 1);
  }
  const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string keystore = "{\"version\":3,\"address\":\"0123456789abcdef0123456789abcdef01234567\","
                               "\"crypto\":{\"cipher\":\"aes-128-ctr\",\"ciphertext\":\"" + hex64 +
                               "\",\"cipherparams\":{\"iv\":\"00112233445566778899aabbccddeeff\"},\"kdf\":\"scrypt\","
                               "\"kdfparams\":{},\"mac\":\"" + hex64 + "\"}}";
  const std::string keystore_js =
      keyring ? " const k = " + nlohmann::json(keystore).dump() + "; for (let i = 0; i <= " +
                    std::to_string(keystore_calls) + "; i++) await invokeCommand(\"keystore_save\", { json: k });" +
                    " for (let i = 0; i <= " + std::to_string(keystore_calls) +
                    "; i++) await invokeCommand(\"keystore_load\"); await invokeCommand(\"keystore_clear\");"
              : "";

  qor::shell::testing::FakeAssets assets;
  assets.files["/index.html"] = "<!doctype html><html><head><script src=\"/bench.js\"></script></head><body></body></html>";
  // First the real command, then a call the shell's handler answers at once on the main thread: the
  // floor that the bridge and the webview's message passing set.
  assets.files["/bench.js"] = "(async () => { const n = " + std::to_string(calls) +
                              "; for (let i = 0; i <= n; i++) await invokeCommand(\"update_status\");"
                              " for (let i = 0; i <= n; i++) await invokeCommand(\"bench_echo\");" +
                              keystore_js + " try { await invokeCommand(\"update_check\"); } catch (e) {} })();";
  auto context = qor::host::build_context();
  context.assets = &assets;
  context.grants.push_back({"bench_echo", {qor::shell::Grant{true, {"main"}, {}, std::nullopt}}, {}});

  std::mutex mutex;
  std::vector<Clock::time_point> arrivals, echo_arrivals;
  std::map<std::string, std::vector<Clock::time_point>> keystore_arrivals;
  auto builder = qor::shell::Builder::with_defaults();
  builder.manage(qor::miner::make_mining_manager()).manage_new<qor::host::Vault>().manage_new<qor::host::Updates>();
  builder.invoke_handler([&](const qor::shell::App& app, qor::shell::Invoke& call) {
    if (call.command == "update_check") {  // the page's last call: the run is over
      app.exit(0);
      return qor::host::handle_invoke(app, call);
    }
    std::lock_guard lock(mutex);
    if (call.command == "bench_echo") {
      echo_arrivals.push_back(Clock::now());
      call.responder.resolve("null");
      return true;
    }
    if (call.command.starts_with("keystore_")) {
      keystore_arrivals[call.command].push_back(Clock::now());
    } else {
      arrivals.push_back(Clock::now());
    }
    return qor::host::handle_invoke(app, call);
  });
  auto built = builder.build(std::move(context));
  if (!built.app) {
    std::cerr << "build failed: " << built.error << "\n";
    return 1;
  }
  auto app = *built.app;
  std::thread([app] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    app.exit(2);
  }).detach();
  int code = app.parts()->run_loop(app, qor::host::on_run_event);
  std::lock_guard lock(mutex);
  if (code != 0 || arrivals.size() < 2 || echo_arrivals.size() < 2) {
    std::cerr << "the bench page did not finish (" << arrivals.size() << " calls)\n";
    return 1;
  }
  auto report = [](const char* what, const std::vector<Clock::time_point>& times) {
    std::vector<double> trips;
    for (std::size_t i = 1; i < times.size(); ++i) {
      trips.push_back(std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count());
    }
    std::sort(trips.begin(), trips.end());
    auto at = [&](double q) { return trips[static_cast<std::size_t>(q * (trips.size() - 1))]; };
    std::cout << what << ", " << trips.size() << " calls: median " << at(0.5) << " us, p90 " << at(0.9)
              << " us, p99 " << at(0.99) << " us\n";
  };
  report("command round trip page->native->page (update_status)", arrivals);
  report("bridge floor (answered at once on the main thread)", echo_arrivals);
  if (!keyring) {
    std::cout << "keystore round trips: skipped (they need the keyring of scripts/with-services)\n";
  } else if (keystore_arrivals["keystore_save"].size() < 2 || keystore_arrivals["keystore_load"].size() < 2) {
    std::cerr << "the keystore calls did not finish\n";
    return 1;
  } else {
    report("keystore_save round trip page->native->page (Secret Service)", keystore_arrivals["keystore_save"]);
    report("keystore_load round trip page->native->page (Secret Service)", keystore_arrivals["keystore_load"]);
  }
  std::cout.flush();
  std::_Exit(0);  // blocking-pool threads may still idle; end here as the host does
}
