// libFuzzer target for the registration decoder: the bytes as the data a registry read wrote (size
// rules, final NUL, strict UTF-16LE), and the decoded text through the location rules.
#include <cstddef>
#include <cstdint>
#include <span>

#include "updates/installed_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = qor::host::decode_uninstall_value(std::span<const std::uint8_t>(data, size));
  if (text) {
    const auto trimmed = qor::host::trim_quotes(text.value());
    (void)qor::host::has_registry_breaking_char(trimmed);
    if (trimmed.size() > text.value().size()) __builtin_trap();
  }
  return 0;
}
