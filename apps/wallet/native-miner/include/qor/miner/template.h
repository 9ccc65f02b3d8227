// The mining template as the service sends it, its decoding from JSON (an object of exactly the nine
// string members, or an array of nine strings) and its check into the work bytes (156 + L bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"

namespace qor::miner {

struct Template {
  std::string schema;
  std::string algorithm;
  std::string id;
  std::string chainId;
  std::string genesisHash;
  std::string height;
  std::string parentHash;
  std::string transactionsHash;
  std::string target;
};

inline constexpr std::string_view kTemplateSchema = "qor-mining-template/v1";
inline constexpr std::string_view kTemplateAlgorithm = "sha256d/v1";
inline constexpr std::string_view kWorkTag = "QOR-BLOCK-WORK/v1";

inline constexpr std::string_view kTemplateIdentityMismatch = "Mining template identity mismatch";
inline constexpr std::string_view kInvalidMiningHeight = "Invalid mining height";
inline constexpr std::string_view kInvalidGenesisOrTarget = "Invalid mining genesis or target";
inline constexpr std::string_view kTemplateDigestMismatch = "Mining template digest mismatch";

// Nothing when the value is not a Template; the session reports every refusal with one text.
std::optional<Template> decode_template(const nlohmann::json& value);

// Checks in order: identity, height, genesis and target, parent and transactions hashes, id.
Result<std::vector<std::uint8_t>> encode_template_work(const Template& tpl, std::string_view chain_id,
                                                       std::string_view genesis_hash);

// The canonical decimal text of 1 .. 2^63 - 1.
std::optional<std::uint64_t> parse_template_height(std::string_view text);

}  // namespace qor::miner
