// libFuzzer target for the release envelope and its release document: the bytes as an envelope record
// verified against a test key, and as a release document on their own (a random envelope never gets
// past its signature, so the document's decoder is driven directly too). Bytes holding a NUL never read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "release_fixture.h"
#include "qor/updater/strict_json.h"
#include "qor/updater/update_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::updater;
  static const UpdaterContext context = testing::context_for();
  const std::span<const std::uint8_t> bytes(data, size);
  const bool nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end();
  if (auto value = read_strict_json(bytes)) {
    if (nul) __builtin_trap();
    if (auto envelope = decode_envelope(value.value())) {
      (void)verify_signed_release(context, envelope.value(), testing::kNow);
    }
  }
  if (decode_release(bytes) && nul) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)decode_update_base64(text, 64);
  return 0;
}
