// libFuzzer target for the asset scheme's answer: the bytes as the request's address. Only a local
// address is ever served, with the file's bytes, and every answer carries the policy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../test/fake_assets.h"
#include "qor/shell/asset_response.h"
#include "qor/shell/local_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::shell;
  static const testing::FakeAssets* assets = [] {
    auto* table = new testing::FakeAssets();
    table->files = {{"/index.html", "<!doctype html>"}, {"/assets/wallet-abcdefgh.js", "export {}"}, {"/sw.js", "self"}};
    table->digests = {"'sha256-AAAA'"};
    return table;
  }();
  Context context;
  context.csp = "default-src 'self'";
  context.assets = assets;
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const AssetResponse answer = answer_asset_request(context, address);
  if (answer.content_security_policy.empty()) __builtin_trap();
  if (answer.status == 200) {
    if (!is_local_page(address)) __builtin_trap();
    const std::string body(answer.body.begin(), answer.body.end());
    bool known = false;
    for (const auto& [key, text] : assets->files) known = known || text == body;
    if (!known) __builtin_trap();
  } else if (answer.status != 404 || std::string(answer.body.begin(), answer.body.end()) != "Not found") {
    __builtin_trap();
  }
  return 0;
}
