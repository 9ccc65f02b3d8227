// libFuzzer target for the mining service's status answer: the bytes read as the client reads a body,
// then checked as the session checks a status, against pending candidates at heights 0, 7 and 2^64 - 1.
// A text holding a NUL byte is never read; a check either fails with one of its three texts and leaves the
// candidates alone, or confirms at most one pending candidate, with its stored digest and a reward of 1
// to 78 digits, and removes exactly that one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qor/miner/mining_api.h"
#include "qor/miner/mining_status.h"

namespace {

const std::string kGenesis = "0x" + std::string(62, '0') + "2a";
const std::string kPayout = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
// The pending candidates, each with a digest of its own (in the dictionary, so a match is within reach).
const std::pair<std::uint64_t, std::string> kPending[] = {
    {0, "0x" + std::string(64, '0')}, {7, "0x" + std::string(64, '7')}, {UINT64_MAX, "0x" + std::string(64, 'f')}};

std::string digest_for(std::uint64_t height) {
  for (const auto& [h, digest] : kPending) {
    if (h == height) return digest;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::miner;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto value = read_mining_api_answer(body);
  if (!value) return 0;
  if (body.find('\0') != std::string_view::npos) __builtin_trap();

  PendingCandidates pending;
  for (const auto& [h, digest] : kPending) pending.record(h, PendingCandidate{std::to_string(h), digest});
  const auto before = pending.heights();
  const auto checked = check_mining_status(*value, kGenesis, kPayout, pending);
  if (!checked) {
    const auto& text = checked.error();
    if (text != kExpectedStateUnavailable && text != kInvalidCommittedHeight && text != kInvalidCommittedReward) {
      __builtin_trap();
    }
    if (pending.heights() != before) __builtin_trap();
    return 0;
  }
  if (!checked.value()) {
    if (pending.heights() != before) __builtin_trap();
    return 0;
  }
  const auto& confirmed = *checked.value();
  const auto height = std::stoull(confirmed.height);
  if (std::to_string(height) != confirmed.height) __builtin_trap();
  if (std::find(before.begin(), before.end(), height) == before.end()) __builtin_trap();
  if (pending.find(height) != nullptr || pending.heights().size() != before.size() - 1) __builtin_trap();
  if (confirmed.digest != digest_for(height)) __builtin_trap();
  const auto& reward = confirmed.reward_wei;
  if (reward.empty() || reward.size() > 78 ||
      !std::all_of(reward.begin(), reward.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    __builtin_trap();
  }
  return 0;
}
