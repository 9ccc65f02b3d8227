// Round trip of a native command, page -> native -> page, through the real grant check, dispatcher,
// origin guard and blocking pool: the page calls `update_status` one call after another, and the time
// between two arrivals at the dispatcher is one full round trip. Prints the median in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "../../desktop-shell/test/fake_assets.h"
#include "build_context.h"
#include "host/dispatcher.h"
#include "host/events.h"
#include "qor/miner/mining_manager.h"
#include "state/managed_state.h"

int main() {
  using Clock = std::chrono::steady_clock;
  const bool short_mode = std::getenv("QOR_BENCH_SHORT") != nullptr;
  const int calls = short_mode ? 200 : 1000;

  qor::shell::testing::FakeAssets assets;
  assets.files["/index.html"] = "<!doctype html><html><head><script src=\"/bench.js\"></script></head><body></body></html>";
  assets.files["/bench.js"] = "(async () => { const n = " + std::to_string(calls) +
                              "; const t0 = performance.now();"
                              " for (let i = 0; i <= n; i++) await invokeCommand(\"update_status\");"
                              " try { await invokeCommand(\"update_check\"); } catch (e) {}"
                              " document.title = String((performance.now() - t0) / (n + 1)); })();";
  auto context = qor::host::build_context();
  context.assets = &assets;

  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  auto builder = qor::shell::Builder::with_defaults();
  builder.manage(qor::miner::make_mining_manager()).manage_new<qor::host::Vault>().manage_new<qor::host::Updates>();
  builder.invoke_handler([&](const qor::shell::App& app, qor::shell::Invoke& call) {
    if (call.command == "update_check") {  // the page's last call: the run is over
      app.exit(0);
      return qor::host::handle_invoke(app, call);
    }
    std::lock_guard lock(mutex);
    arrivals.push_back(Clock::now());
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
  if (code != 0 || arrivals.size() < 2) {
    std::cerr << "the bench page did not finish (" << arrivals.size() << " calls)\n";
    return 1;
  }
  std::vector<double> trips;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    trips.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::sort(trips.begin(), trips.end());
  auto at = [&](double q) { return trips[static_cast<std::size_t>(q * (trips.size() - 1))]; };
  std::cout << "command round trip page->native->page (update_status), " << trips.size() << " calls: median "
            << at(0.5) << " us, p90 " << at(0.9) << " us, p99 " << at(0.99) << " us\n";
  std::cout.flush();
  std::_Exit(0);  // blocking-pool threads may still idle; end here as the host does
}
