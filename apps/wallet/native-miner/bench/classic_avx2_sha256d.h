// A plain 8-way AVX2 double SHA-256 of the miner's work format, written the way classic CPU miners do
// it: the bench's yardstick for the AVX2 kernel, not a kernel the miner runs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "qor/miner/proof.h"
#include "qor/miner/sha256_midstate.h"

namespace qor::miner::bench {

class ClassicAvx2Sha256d {
 public:
  // Nothing when the nonce's low half does not fill one word of the final block, the layout such
  // miners are written for. Call only on a CPU with AVX2.
  static std::unique_ptr<ClassicAvx2Sha256d> make(std::span<const std::uint8_t> work, const Address& payout);
  virtual ~ClassicAvx2Sha256d() = default;
  // The digests of the eight nonces first .. first + 7, which must share their high half.
  virtual void hash8(std::uint64_t first, Sha256State* out) = 0;
  // `count` attempts (a multiple of eight) from `first` on, each digest's first word compared with the
  // target's, as a miner's loop does; gives the number of lanes that came out at or below it.
  virtual std::uint32_t search(std::uint64_t first, std::uint32_t count, std::uint32_t target_word0) = 0;
};

}  // namespace qor::miner::bench
