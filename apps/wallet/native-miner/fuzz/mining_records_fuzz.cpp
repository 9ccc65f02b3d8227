// libFuzzer target for the miner's parsers of outside data: service answers read as the client reads a
// body (never one holding a NUL byte) and decoded as templates, the template check, and the URL parser
// of the configuration check (a user name or password keeps only what the userinfo set lets through).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/miner/mining_api.h"
#include "qor/miner/mining_config.h"
#include "qor/miner/template.h"
#include "qor/base/whatwg_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = qor::parse_url(text);
  if (url) {
    (void)url->href();
    // A user name or password holds nothing of the userinfo percent-encode set but as %XX.
    for (const char c : url->username + url->password) {
      const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        std::string_view("!$&'()*+,-._~%").find(c) != std::string_view::npos;
      if (!kept) __builtin_trap();
    }
  }
  const auto read = qor::miner::read_mining_api_answer(text);
  if (read && text.find('\0') != std::string_view::npos) __builtin_trap();
  if (read) {
    const nlohmann::json& value = *read;
    if (const auto tpl = qor::miner::decode_template(value)) {
      (void)qor::miner::encode_template_work(*tpl, tpl->chainId, tpl->genesisHash);
    }
    if (value.is_string()) {
      qor::miner::MiningConfig config;
      config.apiUrl = value.get<std::string>();
      config.payout = config.apiUrl;
      (void)qor::miner::validate_mining_config(config);
    }
  }
  return 0;
}
