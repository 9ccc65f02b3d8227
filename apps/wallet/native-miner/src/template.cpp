/*
 * Turns a mining template that arrived as JSON into the exact bytes whose hash is the template's
 * id. decode_template checks shape alone, so its nine strings may still hold nonsense.
 * encode_template_work then checks their meaning against the chain id and genesis hash its caller
 * expects, builds the bytes in a fixed order and compares their SHA-256 with the id. Failures come
 * back as an empty optional or an error string.
 */
#include "qor/miner/template.h"

#include <array>

#include "qor/base/hex.h"
#include "qor/miner/proof.h"

namespace qor::miner {
namespace {

using Member = std::string Template::*;
// The order here is the order of the array form of a template, so moving a row changes which field
// each array element fills. The object form is looked up by name and does not depend on it.
constexpr std::array<std::pair<std::string_view, Member>, 9> kMembers{{
    {"schema", &Template::schema},
    {"algorithm", &Template::algorithm},
    {"id", &Template::id},
    {"chainId", &Template::chainId},
    {"genesisHash", &Template::genesisHash},
    {"height", &Template::height},
    {"parentHash", &Template::parentHash},
    {"transactionsHash", &Template::transactionsHash},
    {"target", &Template::target},
}};

void append_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<Template> decode_template(const nlohmann::json& value) {
  Template tpl;
  if (value.is_array()) {
    if (value.size() != kMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      tpl.*kMembers[i].second = value[i].get<std::string>();
    }
    return tpl;
  }
  if (!value.is_object() || value.size() != kMembers.size()) return std::nullopt;
  // A parsed object has unique names, so nine known names present means exactly these nine.
  for (const auto& [name, member] : kMembers) {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    tpl.*member = it->get<std::string>();
  }
  return tpl;
}

std::optional<std::uint64_t> parse_template_height(std::string_view text) {
  // Refusing a leading zero also refuses "0" itself, so the lowest height is 1 and each height has
  // one spelling.
  if (text.empty() || text.size() > 19 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits cannot overflow u64
  }
  // Nineteen digits can still pass the signed 64-bit limit: 9999999999999999999 fits value but is
  // refused here.
  if (value > 0x7fffffffffffffffULL) return std::nullopt;
  return value;
}

Result<std::vector<std::uint8_t>> encode_template_work(const Template& tpl, std::string_view chain_id,
                                                       std::string_view genesis_hash) {
  using Out = Result<std::vector<std::uint8_t>>;
  if (tpl.schema != kTemplateSchema || tpl.algorithm != kTemplateAlgorithm || tpl.chainId != chain_id ||
      tpl.genesisHash != genesis_hash || chain_id.empty() || chain_id.size() > 50) {
    return fail(std::string(kTemplateIdentityMismatch));
  }
  const auto height = parse_template_height(tpl.height);
  if (!height) return fail(std::string(kInvalidMiningHeight));
  const auto genesis = decode_hash_hex(genesis_hash);
  if (!genesis) return fail(genesis.error());
  const auto target = decode_hash_hex(tpl.target);
  if (!target) return fail(target.error());
  // The parent and transactions hashes may be all zero; these two may not.
  if (is_all_zero(*genesis) || is_all_zero(*target)) return fail(std::string(kInvalidGenesisOrTarget));

  std::vector<std::uint8_t> work;
  // Besides the chain id: 17 tag bytes, a zero, 2 length bytes, 8 height bytes and four 32-byte
  // hashes make 156.
  work.reserve(156 + chain_id.size());
  work.insert(work.end(), kWorkTag.begin(), kWorkTag.end());
  work.push_back(0x00);
  append_be(work, chain_id.size(), 2);
  work.insert(work.end(), chain_id.begin(), chain_id.end());
  work.insert(work.end(), genesis->begin(), genesis->end());
  append_be(work, *height, 8);
  for (const std::string* member : {&tpl.parentHash, &tpl.transactionsHash}) {
    const auto hash = decode_hash_hex(*member);
    if (!hash) return fail(hash.error());
    work.insert(work.end(), hash->begin(), hash->end());
  }
  work.insert(work.end(), target->begin(), target->end());
  // The id covers neither schema nor algorithm, which is why both are compared separately above.
  if (to_prefixed_hex(sha256(work)) != tpl.id) return fail(std::string(kTemplateDigestMismatch));
  return Out(std::move(work));
}

}  // namespace qor::miner
