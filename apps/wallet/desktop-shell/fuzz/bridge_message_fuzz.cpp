// libFuzzer target for what the relay hands the shell: the bytes as the call text inside a well-formed
// envelope and as the envelope itself. A read call keeps its id and never came from bytes holding a NUL
// or from a message above the size bound, a refusal answers only an id the text really gave, and a
// refusal's echo of the bytes is a prefix of at most the echo bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor/shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string call;
  try {
    call = nlohmann::json{{"origin", "qor://localhost"}, {"call", std::string(bytes)}}.dump();
  } catch (const nlohmann::json::exception&) {
    call.clear();  // not UTF-8: no relay could send it, so only the raw form below is tried
  }
  for (const std::string_view message : {std::string_view(call), bytes}) {
    if (message.empty()) continue;
    const auto read = qor::shell::read_bridge_message(message);
    if (read) {
      if (bytes.find('\0') != std::string_view::npos || message.size() > qor::shell::kMaxBridgeMessage) __builtin_trap();
      const auto subscription = qor::shell::read_subscription(read->args, true);
      if (subscription && subscription->event.size() > qor::shell::kMaxEventName) __builtin_trap();
      continue;
    }
    if (read.error().text != qor::shell::kMalformedCall) __builtin_trap();
    if (read.error().id && bytes.find(std::to_string(*read.error().id)) == std::string_view::npos) __builtin_trap();
  }
  const std::string shown = qor::shell::echoed(bytes);
  if (bytes.size() <= qor::shell::kMaxEchoed ? shown != bytes
                                             : shown.size() > qor::shell::kMaxEchoed + 3 ||
                                                   bytes.substr(0, shown.size() - 3) != shown.substr(0, shown.size() - 3)) {
    __builtin_trap();
  }
  return 0;
}
