// Any byte string through the keystore rule: no crash, no sanitizer report, and a pass only for texts
// of at most 2048 bytes that hold no NUL byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/keystore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = qor::vault::validate_keystore(text);
  if (result.ok() && (size == 0 || size > qor::vault::kMaxKeystoreBytes)) std::abort();
  if (result.ok() && text.find('\0') != std::string_view::npos) std::abort();
  return 0;
}
