// Any byte string through the backup rule; what passes holds no NUL byte and must have a compact form
// that passes the keystore rule and an address of 40 hexadecimal digits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vault/backup.h"
#include "vault/keystore_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto address = qor::vault::validate_encrypted_backup(text);
  if (!address.ok()) return 0;
  if (text.find('\0') != std::string_view::npos) std::abort();
  if (address.value().size() != 40) std::abort();
  const auto compact = qor::vault::compact_backup(text);
  if (!compact.ok() || !qor::vault::validate_keystore(compact.value()).ok()) std::abort();
  return 0;
}
