// libFuzzer target for the installation journal: the bytes decoded as a journal state (never from bytes
// holding a NUL) and, when they decode, put through every consistency rule against a test context.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "release_fixture.h"
#include "qor/updater/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::updater;
  static const UpdaterContext posix = testing::context_for();
  static const UpdaterContext windows = [] {
    auto c = testing::context_for();
    c.path_style = PathStyle::windows;
    return c;
  }();
  auto state = decode_state(std::span<const std::uint8_t>(data, size));
  if (!state) return 0;
  if (std::find(data, data + size, std::uint8_t{0}) != data + size) __builtin_trap();
  (void)verify_journal_state(posix, state.value(), testing::kNow + 10);
  (void)verify_journal_state(windows, state.value(), testing::kNow + 10);
  (void)same_installation_record(state.value().active, state.value().highest, PathStyle::windows);
  return 0;
}
