/*
 * Matches a service status answer against the session's chain and its pending candidates. The
 * result has three forms: an error when the answer is unusable, an empty value when nothing of
 * ours was committed, or a confirmation. A confirmed candidate leaves the pending set, so later
 * polls showing the same height do not report it again.
 */
#include "qor/miner/mining_status.h"

#include <algorithm>

namespace qor::miner {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A missing field or one of another type counts as unequal; the type test must precede get_ref,
// which throws on a mismatch.
bool is_string_equal(const nlohmann::json& object, const char* name, std::string_view want) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

}  // namespace

Result<std::optional<StatusConfirmation>> check_mining_status(const nlohmann::json& value,
                                                              std::string_view genesis_hash,
                                                              std::string_view payout, PendingCandidates& pending) {
  using Out = Result<std::optional<StatusConfirmation>>;
  const nlohmann::json* state = nullptr;
  if (value.is_object()) {
    const auto enabled = value.find("enabled");
    const auto st = value.find("state");
    // Only a JSON boolean true passes; the number 1 or the string "true" does not.
    if (enabled != value.end() && *enabled == true && st != value.end() && st->is_object()) state = &*st;
  }
  if (state == nullptr || !is_string_equal(*state, "genesisHash", genesis_hash)) {
    return fail(std::string(kExpectedStateUnavailable));
  }
  // The reader keeps a fraction, an exponent or a sign out of the unsigned kind.
  const auto height = state->find("lastHeight");
  if (height == state->end() || !height->is_number_unsigned()) return fail(std::string(kInvalidCommittedHeight));
  const std::uint64_t committed = height->get<std::uint64_t>();
  const PendingCandidate* entry = pending.find(committed);
  // Payout, proof hash and reward are examined only at a height with a pending candidate, so a
  // malformed reward elsewhere is no error.
  if (entry == nullptr) return Out(std::nullopt);

  const auto last_payout = state->find("lastPayout");
  const bool same_payout = last_payout != state->end() && last_payout->is_string() &&
                           equal_ascii_case_insensitive(last_payout->get_ref<const std::string&>(), payout);
  // Another proof or payout won this height; the entry is left in place.
  if (!is_string_equal(*state, "lastProofHash", entry->digest) || !same_payout) return Out(std::nullopt);

  const auto reward = state->find("lastRewardWei");
  if (reward == state->end() || !reward->is_string()) return fail(std::string(kInvalidCommittedReward));
  const auto& text = reward->get_ref<const std::string&>();
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // all_of is true for empty text, hence the separate test. The amount stays text, so its size is
  // not bound by an integer type.
  if (text.empty() || text.size() > 78 || !digits) return fail(std::string(kInvalidCommittedReward));
  // Copies the digest before the erase, because `entry` points into `pending`.
  StatusConfirmation confirmed{std::to_string(committed), entry->digest, text};
  pending.erase(committed);
  return Out(std::move(confirmed));
}

}  // namespace qor::miner
