// Every kernel against OpenSSL: the digest of each attempt, the stop at the first solution, the nonce
// wrap and the midstate refresh when a short chain id splits the nonce across two blocks.
#include "qor/miner/sha256_midstate.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qor::miner {
namespace {

std::vector<const MinerKernel*> kernels() {
  std::vector<const MinerKernel*> out{&portable_kernel()};
  for (const MinerKernel* shape : shani_kernel_shapes()) out.push_back(shape);
  if (avx512_kernel() != nullptr) out.push_back(avx512_kernel());
  for (const MinerKernel* form : avx2_kernel_forms()) out.push_back(form);
  return out;
}

Address test_payout() {
  Address a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xa0 + i);
  return a;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(Sha256Compress, KnownAnswerAbc) {
  // FIPS 180-4 example "abc", one padded block.
  std::uint8_t block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;
  for (const MinerKernel* k : kernels()) {
    std::vector<Sha256State> states(k->lanes, kSha256Iv);
    std::vector<std::array<std::uint8_t, 64>> blocks(k->lanes);
    for (auto& b : blocks) std::copy(std::begin(block), std::end(block), b.begin());
    k->compress_lanes(states.data(), reinterpret_cast<const std::uint8_t(*)[64]>(blocks.data()));
    for (const auto& s : states) {
      EXPECT_EQ(s[0], 0xba7816bfu) << k->name;
      EXPECT_EQ(s[7], 0xf20015adu) << k->name;
    }
  }
}

TEST(Sha256Compress, LanesMatchOpenSslOnIndependentBlocks) {
  std::mt19937_64 rng(7);
  for (const MinerKernel* k : kernels()) {
    std::vector<Sha256State> states(k->lanes, kSha256Iv);
    std::vector<std::array<std::uint8_t, 64>> blocks(k->lanes);
    std::vector<Sha256State> expect(k->lanes, kSha256Iv);
    for (unsigned n = 0; n < k->lanes; ++n) {
      const auto bytes = random_bytes(rng, 64);
      std::copy(bytes.begin(), bytes.end(), blocks[n].begin());
      sha256_compress_portable(expect[n], blocks[n].data());
    }
    k->compress_lanes(states.data(), reinterpret_cast<const std::uint8_t(*)[64]>(blocks.data()));
    for (unsigned n = 0; n < k->lanes; ++n) EXPECT_EQ(states[n], expect[n]) << k->name << " lane " << n;
  }
  // The portable compression itself against OpenSSL's digest of one full block plus padding.
  const auto data = random_bytes(rng, 64);
  Sha256State s = kSha256Iv;
  sha256_compress_portable(s, data.data());
  std::uint8_t pad[64] = {0x80};
  pad[62] = 0x02;  // 512 bits
  sha256_compress_portable(s, pad);
  std::uint8_t expect[32];
  SHA256(data.data(), data.size(), expect);
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t w = std::uint32_t{expect[4 * i]} << 24 | std::uint32_t{expect[4 * i + 1]} << 16 |
                            std::uint32_t{expect[4 * i + 2]} << 8 | expect[4 * i + 3];
    EXPECT_EQ(s[i], w);
  }
}

// With a target of all 0xff every attempt solves, so each search returns the digest of its first nonce.
TEST(MidstateSearch, EveryChainIdLengthGivesOpenSslDigests) {
  std::mt19937_64 rng(42);
  Hash32 all_ff;
  all_ff.fill(0xff);
  const Address payout = test_payout();
  for (std::size_t chain_length = 1; chain_length <= 50; ++chain_length) {
    const auto work = random_bytes(rng, 156 + chain_length);
    auto prepared = prepare_midstate_job(work, payout, all_ff);
    ASSERT_TRUE(prepared.has_value()) << chain_length;
    const std::uint64_t nonces[] = {0, 1, 0xff, 0x100, 0xffffffffffffffffULL, rng(), rng()};
    for (const MinerKernel* k : kernels()) {
      MidstateJob job = *prepared;
      for (const std::uint64_t nonce : nonces) {
        std::optional<Solution> found;
        ASSERT_EQ(k->search(job, nonce, 8, found), 1u);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->nonce, nonce);
        EXPECT_EQ(found->digest, pow_hash(work, make_proof(payout, nonce)))
            << k->name << " L=" << chain_length << " nonce=" << nonce;
      }
    }
  }
}

// About one attempt in 512 solves.
Hash32 one_in_512_target() {
  Hash32 target;
  target.fill(0xff);
  target[0] = 0x00;
  target[1] = 0x7f;
  return target;
}

// A real target: every kernel finds the same first solution as a plain OpenSSL loop, across the
// nonce wrap and the midstate refreshes of a one-byte chain id.
TEST(MidstateSearch, FindsTheSameFirstSolutionAsOpenSsl) {
  std::mt19937_64 rng(3);
  const Hash32 target = one_in_512_target();
  const Address payout = test_payout();
  for (const std::size_t chain_length : {1u, 4u, 7u, 8u, 9u, 50u}) {
    const auto work = random_bytes(rng, 156 + chain_length);
    const std::uint64_t start = 0xffffffffffffff00ULL - 700;  // crosses refreshes and the wrap
    std::optional<std::uint64_t> expect;
    std::uint32_t expect_attempts = 0;
    for (std::uint32_t i = 0; i < 4000 && !expect; ++i) {
      ++expect_attempts;
      if (is_solved(pow_hash(work, make_proof(payout, start + i)), target)) expect = start + i;
    }
    ASSERT_TRUE(expect.has_value());
    for (const MinerKernel* k : kernels()) {
      MidstateJob job = *prepare_midstate_job(work, payout, target);
      std::optional<Solution> found;
      std::uint32_t attempts = 0;
      std::uint64_t nonce = start;
      while (!found && attempts < 4000) {
        // Blocks of 37 attempts, so blocks start at odd offsets inside the lanes.
        const std::uint32_t made = k->search(job, nonce, 37, found);
        attempts += made;
        nonce += made;
      }
      ASSERT_TRUE(found.has_value()) << k->name;
      EXPECT_EQ(found->nonce, *expect) << k->name << " L=" << chain_length;
      EXPECT_EQ(attempts, expect_attempts) << k->name;
      EXPECT_TRUE(is_solved(found->digest, target));
    }
  }
}

// Two jobs that differ only in the final block share the midstate: searched in turn on one thread,
// each gives its own first solution, so what a kernel keeps between searches is never the other job's.
TEST(MidstateSearch, JobsSharingTheMidstateInTurnFindTheirOwnSolutions) {
  std::mt19937_64 rng(11);
  const Hash32 target = one_in_512_target();
  Address payouts[2] = {test_payout(), test_payout()};
  payouts[1][payouts[1].size() - 1] ^= 0x01;
  int shared_midstates = 0;
  for (const std::size_t chain_length : {4u, 20u, 37u, 50u}) {
    const auto work = random_bytes(rng, 156 + chain_length);
    const MidstateJob prepared[2] = {*prepare_midstate_job(work, payouts[0], target),
                                     *prepare_midstate_job(work, payouts[1], target)};
    if (prepared[0].low_bytes < 8 || prepared[0].base_state != prepared[1].base_state) continue;
    ++shared_midstates;
    std::uint64_t expect[2] = {};
    for (int j = 0; j < 2; ++j) {
      while (!is_solved(pow_hash(work, make_proof(payouts[j], expect[j])), target)) ++expect[j];
    }
    ASSERT_NE(expect[0], expect[1]) << "the jobs must tell apart";
    for (const MinerKernel* k : kernels()) {
      MidstateJob jobs[2] = {prepared[0], prepared[1]};
      std::optional<Solution> found[2];
      std::uint64_t nonce[2] = {};
      while (!found[0] || !found[1]) {
        for (int j = 0; j < 2; ++j) {
          if (!found[j]) nonce[j] += k->search(jobs[j], nonce[j], 256, found[j]);
        }
        ASSERT_LT(nonce[0] + nonce[1], 40000u) << k->name;
      }
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(found[j]->nonce, expect[j]) << k->name << " L=" << chain_length << " job " << j;
      }
    }
  }
  EXPECT_GT(shared_midstates, 0) << "no case shares the midstate";
}

TEST(MidstateSearch, EqualFirstWordFallsBackToTheFullComparison) {
  std::mt19937_64 rng(5);
  const Address payout = test_payout();
  const auto work = random_bytes(rng, 160);
  const Hash32 digest = pow_hash(work, make_proof(payout, 99));
  Hash32 equal = digest, below = digest;
  below[31] = static_cast<std::uint8_t>(below[31] - 1);  // wraps to 0xff only when it was 0: fine either way
  for (const MinerKernel* k : kernels()) {
    MidstateJob job = *prepare_midstate_job(work, payout, equal);
    std::optional<Solution> found;
    k->search(job, 99, 1, found);
    EXPECT_TRUE(found.has_value()) << "a digest equal to the target solves";
    if (digest[31] != 0) {
      MidstateJob lower = *prepare_midstate_job(work, payout, below);
      std::optional<Solution> none;
      k->search(lower, 99, 1, none);
      EXPECT_FALSE(none.has_value()) << "greater in its last byte only";
    }
  }
}

TEST(MidstateSearch, SelectKernelPicksOneThisCpuSupports) {
  const auto all = kernels();
  EXPECT_NE(std::find(all.begin(), all.end(), &select_kernel()), all.end());
  EXPECT_EQ(&select_kernel(), &select_kernel()) << "picked once";
  for (const MinerKernel* k : all) EXPECT_TRUE(kernel_passes_known_answers(*k)) << k->name;
}

// Kernels that lie: one misses every solution, one reports a wrong digest, one a wrong nonce.
std::uint32_t misses(MidstateJob&, std::uint64_t, std::uint32_t count, std::optional<Solution>&) { return count; }
std::uint32_t wrong_digest(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  const auto made = portable_kernel().search(job, first, count, found);
  if (found) found->digest[0] ^= 1;
  return made;
}
std::uint32_t wrong_nonce(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  const auto made = portable_kernel().search(job, first, count, found);
  if (found) found->nonce += 1;
  return made;
}
constexpr MinerKernel kMisses{"misses", misses, nullptr, 1};
constexpr MinerKernel kWrongDigest{"wrong-digest", wrong_digest, nullptr, 1};
constexpr MinerKernel kWrongNonce{"wrong-nonce", wrong_nonce, nullptr, 1};

TEST(KernelChoice, AKernelThatFailsTheKnownAnswersIsNeverChosenHoweverFast) {
  for (const MinerKernel* liar : {&kMisses, &kWrongDigest, &kWrongNonce}) {
    EXPECT_FALSE(kernel_passes_known_answers(*liar)) << liar->name;
    const MinerKernel* candidates[] = {liar, &portable_kernel()};
    const auto& chosen = choose_kernel(candidates, [&](const MinerKernel& k) { return &k == liar ? 1e12 : 1.0; });
    EXPECT_EQ(&chosen, &portable_kernel()) << liar->name;
  }
}

TEST(KernelChoice, NoisyTimingsGiveTheSameChoiceEveryRun) {
  const auto all = kernels();
  if (all.size() < 2) GTEST_SKIP() << "this CPU has one kernel only";
  const MinerKernel* first = all[0];
  const MinerKernel* second = all[1];
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> jitter(0.9, 1.1);
  // Far apart, and a near tie: the faster one, and the preferred one, every time.
  for (const double second_rate : {30.0, 104.0}) {
    std::set<const MinerKernel*> chosen;
    for (int run = 0; run < 200; ++run) {
      const MinerKernel* candidates[] = {first, second};
      chosen.insert(&choose_kernel(candidates, [&](const MinerKernel& k) {
        return (&k == first ? 100.0 : second_rate) * jitter(noise);
      }));
    }
    EXPECT_EQ(chosen, (std::set<const MinerKernel*>{first})) << second_rate;
  }
}

// Every kernel but the reference shares the rounds before the nonce's low half per batch (the vector
// ones also the schedule terms that never see it, with code of its own for each word that half can
// begin in) and decides on the digest's first word: every tail length the driver supports (1 to 55
// bytes in the final block, beyond the longest chain id) puts that half elsewhere or splits the
// nonce, and every range below starts at another lane, ends in a tail shorter than the width, or
// crosses a change of the high half, a midstate refresh or the wrap. The lowest digest of the range
// as the target makes exactly its first nonce solve.
TEST(MidstateSearch, FindsOpenSslsLowestDigestWhereverTheNonceSits) {
  std::mt19937_64 rng(25);
  const Address payout = test_payout();
  constexpr std::uint32_t kRange = 61;
  for (std::size_t tail = 1; tail <= 55; ++tail) {
    const auto work = random_bytes(rng, 156 + tail);  // 156 + 36 fills three blocks exactly
    ASSERT_TRUE(midstate_supports(work.size())) << tail;
    const std::uint64_t starts[] = {rng(), rng() | 7, 0x00000001fffffff0ULL + tail % 8, 0xffffffffffffffe0ULL,
                                    0x123456789abcde00ULL - 29};
    for (const std::uint64_t first : starts) {
      std::uint64_t answer = first;
      Hash32 lowest = pow_hash(work, make_proof(payout, first));
      for (std::uint32_t i = 1; i < kRange; ++i) {
        const Hash32 d = pow_hash(work, make_proof(payout, first + i));
        if (d < lowest) {
          lowest = d;
          answer = first + i;
        }
      }
      for (const MinerKernel* k : kernels()) {
        MidstateJob job = *prepare_midstate_job(work, payout, lowest);
        std::optional<Solution> found;
        std::uint32_t made = 0;
        // Two calls, so the second batch starts inside a lane group and prepares its shared part anew.
        made += k->search(job, first, 13, found);
        if (!found) made += k->search(job, first + 13, kRange - 13, found);
        ASSERT_TRUE(found.has_value()) << k->name << " tail=" << tail << " first=" << first;
        EXPECT_EQ(found->nonce, answer) << k->name << " tail=" << tail << " first=" << first;
        EXPECT_EQ(found->digest, lowest) << k->name << " tail=" << tail << " first=" << first;
        EXPECT_EQ(made, answer - first + 1) << k->name << " tail=" << tail << " first=" << first;
      }
    }
  }
}

// The lowest digest of an 18-attempt block at each of its positions in turn, for every word the nonce
// can start in: every lane of each kernel's wide groups, of its narrower tail group and of its single
// lanes reports its solution (18 leaves a remainder after every vector kernel's wide groups).
TEST(MidstateSearch, ASolutionIsFoundInEveryLaneOfABlock) {
  std::mt19937_64 rng(29);
  const Address payout = test_payout();
  constexpr std::uint32_t kCount = 18;
  for (std::size_t tail = 1; tail <= 55; ++tail) {
    const auto work = random_bytes(rng, 156 + tail);
    std::map<std::uint32_t, std::pair<std::uint64_t, Hash32>> by_position;  // position -> first, digest
    while (by_position.size() < kCount) {
      const std::uint64_t first = rng() & ~std::uint64_t{0xff};  // blocks inside one midstate
      std::uint32_t position = 0;
      Hash32 lowest = pow_hash(work, make_proof(payout, first));
      for (std::uint32_t i = 1; i < kCount; ++i) {
        const Hash32 d = pow_hash(work, make_proof(payout, first + i));
        if (d < lowest) {
          lowest = d;
          position = i;
        }
      }
      by_position.emplace(position, std::pair{first, lowest});
    }
    for (const auto& [position, block] : by_position) {
      const auto& [first, lowest] = block;
      for (const MinerKernel* k : kernels()) {
        MidstateJob job = *prepare_midstate_job(work, payout, lowest);
        std::optional<Solution> found;
        const std::uint32_t made = k->search(job, first, kCount, found);
        ASSERT_TRUE(found.has_value()) << k->name << " tail=" << tail << " position=" << position;
        EXPECT_EQ(found->nonce, first + position) << k->name << " tail=" << tail;
        EXPECT_EQ(found->digest, lowest) << k->name << " tail=" << tail << " position=" << position;
        EXPECT_EQ(made, position + 1) << k->name << " tail=" << tail << " position=" << position;
      }
    }
  }
}

TEST(KernelChoice, SupportedKernelsFollowTheCpusFeatures) {
  auto names = [](const CpuFeatures& cpu) {
    std::vector<std::string> out;
    for (const MinerKernel* k : supported_kernels(cpu)) out.push_back(k->name);
    return out;
  };
  using Names = std::vector<std::string>;
  // The SHA-NI and AVX2 entries are the shape and form this CPU runs faster.
  const std::string sha = shani_kernel() != nullptr ? shani_kernel()->name : "sha-ni";
  const std::string avx2 = avx2_kernel() != nullptr ? avx2_kernel()->name : "avx2";
  EXPECT_EQ(names({}), (Names{"portable"}));
  EXPECT_EQ(names({.avx2 = true}), (Names{avx2, "portable"}));
  EXPECT_EQ(names({.sha_ni = true, .avx2 = true}), (Names{sha, avx2, "portable"}));
  EXPECT_EQ(names({.sha_ni = true, .avx2 = true, .avx512f = true}), (Names{"avx512", sha, avx2, "portable"}));
}

// The chooser runs each candidate's known answers, so only kernels this CPU has take part; their
// rates are made up, as on a CPU of that kind.
TEST(KernelChoice, Avx2WinsWithoutTheShaUnitAndOverASlowerAvx512) {
  if (avx2_kernel() == nullptr) GTEST_SKIP() << "this CPU has no AVX2";
  const auto rates = [](std::map<std::string, double> by_name) {
    return [by_name](const MinerKernel& k) { return by_name.at(k.name); };
  };
  const std::string avx2 = avx2_kernel()->name;
  const auto without_sha = supported_kernels({.avx2 = true});
  EXPECT_EQ(choose_kernel(without_sha, rates({{avx2, 13.0}, {"portable", 4.0}})).name, avx2);
  if (avx512_kernel() != nullptr) {
    const auto with_avx512 = supported_kernels({.avx2 = true, .avx512f = true});
    EXPECT_EQ(choose_kernel(with_avx512, rates({{"avx512", 9.0}, {avx2, 13.0}, {"portable", 4.0}})).name, avx2);
    EXPECT_STREQ(choose_kernel(with_avx512, rates({{"avx512", 30.0}, {avx2, 13.0}, {"portable", 4.0}})).name,
                 "avx512");
  }
  if (shani_kernel() != nullptr) {
    const auto with_sha = supported_kernels({.sha_ni = true, .avx2 = true});
    EXPECT_EQ(&choose_kernel(with_sha, rates({{shani_kernel()->name, 20.0}, {avx2, 13.0}, {"portable", 4.0}})),
              shani_kernel());
  }
}

// Shapes or forms of one kernel have no preference between them: the faster one wins however close,
// and one that fails the known answers never does.
TEST(KernelChoice, TheFasterShapeWinsAndALiarNever) {
  const auto sha_shapes = shani_kernel_shapes(), avx2_forms = avx2_kernel_forms();
  if (sha_shapes.size() < 2 && avx2_forms.size() < 2) GTEST_SKIP() << "this CPU has neither SHA-NI nor AVX2";
  for (const auto& shapes : {sha_shapes, avx2_forms}) {
    if (shapes.size() < 2) continue;
    for (const auto& [first_rate, second_rate] : {std::pair{100.0, 101.0}, std::pair{101.0, 100.0}}) {
      const auto* chosen = fastest_kernel(shapes, [&](const MinerKernel& k) {
        return &k == shapes[0] ? first_rate : second_rate;
      });
      EXPECT_EQ(chosen, first_rate > second_rate ? shapes[0] : shapes[1]) << shapes[0]->name;
    }
    const MinerKernel* with_liar[] = {&kMisses, shapes[0]};
    EXPECT_EQ(fastest_kernel(with_liar, [&](const MinerKernel& k) { return &k == &kMisses ? 1e12 : 1.0; }),
              shapes[0]);
  }
  const MinerKernel* only_liars[] = {&kMisses, &kWrongNonce};
  EXPECT_EQ(fastest_kernel(only_liars, [](const MinerKernel&) { return 1.0; }), nullptr);
}

}  // namespace
}  // namespace qor::miner
