// libFuzzer target for the miner's parsers of outside data: service answers as templates and status
// records, the template check, and the URL parser of the configuration check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/miner/mining_config.h"
#include "qor/miner/template.h"
#include "qor/base/whatwg_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = qor::parse_url(text);
  if (url) (void)url->href();
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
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
