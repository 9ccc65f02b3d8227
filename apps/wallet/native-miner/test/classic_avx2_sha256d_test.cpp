// The bench's classic AVX2 yardstick: a figure from it counts only if its digests are right for every
// place the nonce can sit in the final block, and its search counts exactly the lanes at or below
// the target, the lanes it finishes in full included.
#include "classic_avx2_sha256d.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qor::miner {
namespace {

Address payout() {
  Address a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0x31 + 3 * i);
  return a;
}

Hash32 bytes_of(const Sha256State& s) {
  Hash32 out{};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(s[i] >> (24 - 8 * b));
  }
  return out;
}

TEST(ClassicAvx2Sha256d, DigestsAndCountsMatchThePortableKernelAtEveryNonceWord) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  int positions = 0;
  // Lengths a word apart put the nonce's low half in each word of the final block in turn.
  for (std::size_t length = 100; length < 164; length += 4) {
    std::vector<std::uint8_t> work(length);
    for (std::size_t i = 0; i < length; ++i) work[i] = static_cast<std::uint8_t>(i * 29 + length);
    auto peer = bench::ClassicAvx2Sha256d::make(work, payout());
    if (peer == nullptr) continue;
    ++positions;
    Hash32 all{};
    all.fill(0xff);
    MidstateJob job = *prepare_midstate_job(work, payout(), all);
    // Both sides of a change of the nonce's high half, which redoes the per-batch work.
    for (std::uint64_t first : {std::uint64_t{0}, (std::uint64_t{5} << 32) - 16, std::uint64_t{5} << 32}) {
      Sha256State digests[16];
      peer->hash8(first, digests);
      peer->hash8(first + 8, digests + 8);
      for (unsigned n = 0; n < 16; ++n) {
        std::optional<Solution> found;
        portable_kernel().search(job, first + n, 1, found);
        ASSERT_TRUE(found);
        EXPECT_EQ(bytes_of(digests[n]), found->digest) << "length " << length << " nonce " << first + n;
      }
      // Each lane's own word 0 as the target: the equal lane passes, and so does every lower one.
      for (unsigned n = 0; n < 16; ++n) {
        unsigned want = 0;
        for (const Sha256State& d : digests) want += d[0] <= digests[n][0];
        EXPECT_EQ(peer->search(first, 16, digests[n][0]), want) << "length " << length << " lane " << n;
      }
      EXPECT_EQ(peer->search(first, 16, 0), 0u);
    }
  }
  EXPECT_GE(positions, 10);
}

}  // namespace
}  // namespace qor::miner
