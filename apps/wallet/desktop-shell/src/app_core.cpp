// The parts of the application handle that need no window system.
#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "qor/shell/app.h"

namespace qor::shell {

void fatal(std::string_view message) {
  std::cerr << "qor-wallet: " << message << std::endl;
  std::fflush(nullptr);
  std::_Exit(101);
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type.name();
  std::free(readable);
  return name;
}

void StateMap::clear() {
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) objects_.erase(*it);
  order_.clear();
}

struct Responder::Slot {
  Deliver deliver;
  std::string dropped_text;
  std::atomic<bool> answered{false};
  ~Slot() {
    if (!answered.exchange(true)) deliver(false, dropped_text);
  }
};

Responder::Responder(Deliver deliver, std::string dropped_text) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
  slot_->dropped_text = std::move(dropped_text);
}

bool Responder::answered() const { return slot_->answered.load(); }

void Responder::answer(bool ok, std::string text) const {
  if (slot_->answered.exchange(true)) return;  // every call is answered exactly once
  slot_->deliver(ok, std::move(text));
}

PluginBuilder::PluginBuilder(std::string name) {
  plugin_.name_ = std::move(name);
  plugin_.handler_ = [](const App&, Invoke&) { return false; };
}

PluginBuilder& PluginBuilder::setup(PluginSetup hook) {
  plugin_.setup_ = std::move(hook);
  return *this;
}

Plugin PluginBuilder::build() { return std::move(plugin_); }

void App::run(RunEventHandler handler) const {
  int code = parts_->run_loop(*this, std::move(handler));
  // Threads of the blocking pool or a miner may still run: end the process here rather than unwind
  // objects they use, so the loop's code is what the process exits with.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qor::shell
