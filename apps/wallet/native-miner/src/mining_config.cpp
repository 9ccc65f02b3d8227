/*
 * Accepts or refuses a mining configuration through a fixed chain of checks: the first one that
 * fails gives its error text, and an empty status means accepted. The session id rule and the
 * Unicode lowercasing serve that chain, and no state is kept between calls.
 */
#include "qor/miner/mining_config.h"

#include <glib.h>

#include "qor/base/hex.h"
#include "qor/base/loopback_hosts.h"
#include "qor/base/whatwg_url.h"

namespace qor::miner {

bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  // Invalid UTF-8 cannot come from a JSON string; keep it as it is rather than guess.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  // Validation with an explicit length also refuses zero bytes, so copying the result as a C
  // string cuts nothing off.
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

Status validate_mining_config(const MiningConfig& config) {
  const auto url = parse_url(config.apiUrl);
  if (!url) return std::string(kInvalidMiningApi);
  // Both ends are allowed: 5 to 50 percent and one to fifteen minutes, so 60'000 passes and 59'999
  // is refused.
  if (!config.consent || config.cpuPercent < 5 || config.cpuPercent > 50 || config.maxDurationMs < 60'000 ||
      config.maxDurationMs > 900'000) {
    return std::string(kBoundedLimitsRequired);
  }
  const bool loopback_http = url->scheme == "http" && url->host && is_loopback_host(*url->host);
  if (!(url->scheme == "https" || loopback_http) || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment || url->opaque_path || url->pathname() != "/") {
    return std::string(kMiningApiForm);
  }
  // The size is in bytes; 1 to 50 of them give the 157 to 206 work bytes the kernels support.
  if (config.chainId.empty() || config.chainId.size() > 50 || !is_valid_session_id(config.sessionId)) {
    return std::string(kInvalidSessionOrChain);
  }
  const auto genesis = decode_hash_hex(config.genesisHash);
  if (!genesis) return genesis.error();
  if (is_all_zero(*genesis)) return std::string(kGenesisAndPayoutRequired);
  // Only the payout is lowercased first; the genesis hash reaches its decoder as given.
  const auto payout = decode_address_hex(unicode_lower(config.payout));
  if (!payout) return payout.error();
  if (is_all_zero(*payout)) return std::string(kGenesisAndPayoutRequired);
  return std::nullopt;
}

}  // namespace qor::miner
