// Candidates the service has taken but not yet shown committed, at most 16. Keyed by height as a
// number: the 17th drops the lowest height (a text order would drop "100" before "99").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::miner {

struct PendingCandidate {
  std::string height;  // the template's height text
  std::string digest;  // "0x" and 64 digits
};

class PendingCandidates {
 public:
  static constexpr std::size_t kLimit = 16;

  void record(std::uint64_t height, PendingCandidate candidate) {
    entries_[height] = std::move(candidate);
    if (entries_.size() > kLimit) entries_.erase(entries_.begin());
  }
  const PendingCandidate* find(std::uint64_t height) const {
    const auto it = entries_.find(height);
    return it == entries_.end() ? nullptr : &it->second;
  }
  void erase(std::uint64_t height) { entries_.erase(height); }
  std::vector<std::uint64_t> heights() const {
    std::vector<std::uint64_t> out;
    for (const auto& [h, _] : entries_) out.push_back(h);
    return out;
  }

 private:
  std::map<std::uint64_t, PendingCandidate> entries_;
};

}  // namespace qor::miner
