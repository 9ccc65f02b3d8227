#include "qor/miner/sha256_midstate.h"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "kernel_driver.h"
#include "qor/miner/proof.h"

namespace qor::miner {
namespace detail {
std::span<const MinerKernel* const> shani_shapes_if_built();
const MinerKernel* avx512_kernel_if_built();
std::span<const MinerKernel* const> avx2_forms_if_built();
}  // namespace detail

namespace {

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The compression function over 16 message words, fully unrolled by the compiler.
inline void compress_words(Sha256State& state, std::uint32_t w[16]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
  for (int t = 0; t < 64; ++t) {
    std::uint32_t wt;
    if (t < 16) {
      wt = w[t];
    } else {
      const std::uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
      const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
      const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
      wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
    }
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + detail::kSha256K[t] + wt;
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// The whole digest of one nonce: for the other kernels' rare lanes (candidates, a change of the nonce's
// high half inside a vector) and the portable kernel's candidates.
void full_lane(const MidstateJob& job, std::uint64_t nonce, Sha256State* out) {
  std::uint32_t w[16];
  detail::final_words(job, nonce, w);
  Sha256State st = job.midstate;
  compress_words(st, w);
  for (int i = 0; i < 8; ++i) w[i] = st[i];
  w[8] = 0x80000000u;
  for (int i = 9; i < 15; ++i) w[i] = 0;
  w[15] = 256;
  *out = kSha256Iv;
  compress_words(*out, w);
}

// The portable kernel. Its code must stay small: the fully unrolled rounds of two compressions measured
// half again slower than one compression's code run twice, the core decoding instead of replaying its
// cached operations. So rounds 32..63 are one function both hashes call, and only the rounds before
// them are specialised: of the first hash's final block only one or two words follow the nonce's
// low half, so the rounds before them are done once per batch and K + W of the fixed words with them;
// the second hash's padding words are constants. Only the first word of the final state is compared,
// but computing just it would take a second copy of rounds 32..63, which costs more than it saves.
// Nested rotations need one copy of the input where three parallel ones need three, and e's chain
// is not what binds the kernel: Σ1 nests two of its three rotations (two copies, one step more on
// e's chain), which measured 3-4 % fewer cycles an attempt on Zen 5 than the parallel form, the
// other pairings the same and fully nested 5 % more (nested in every other scheduled round only, 28
// copies fewer in rounds 32..63, still 1-2 % more). A parallel Σ0 measured 7 % slower, a
// half-nested one 5 %; the adds ordered for a shorter e chain (Σ1 added last), at one add more a
// round, 2-3 % slower. On Zen 3, in the rounds that compute no schedule word only: Σ1 added last
// 0-4 % slower, with both sigmas parallel too 0-3 %, a parallel Σ0 alone 2.5 %; a fully nested Σ1
// everywhere 0-1 % slower. Beside -O2, -O3 and -mtune gained nothing; -fno-tree-reassoc and
// -frename-registers made the same rounds 1.7 times slower; on Zen 3 -fschedule-insns 14 % slower
// (2 % with -fsched-pressure), -fno-schedule-insns2 or -fno-tree-pre no different. Nor did a smaller
// footprint help there: an eight-round block shared by rounds 8..15 of the first hash and 0..15 of the
// second lost 4.5 % to its calls, the batch's set-up out of line beside a 64-byte aligned attempt
// changed nothing, and the attempt inlined into the driver's loop was 3.5 % slower. With eight nonces a
// call: the attempt aligned to 64 bytes no different; only the lanes' words copied in and the second
// hash's padding left out of its array (both never read there) 1.3 % slower.
constexpr std::uint32_t big_sigma0(std::uint32_t x) { return rotr(rotr(rotr(x, 9) ^ x, 11) ^ x, 2); }
constexpr std::uint32_t big_sigma1(std::uint32_t x) { return rotr(rotr(x, 14) ^ x, 11) ^ rotr(x, 6); }
// Σ1 with all three rotations nested: one copy of e where the form above takes two, one step more on
// e's chain. Only rounds 32..63 use it: there it measured 1.4 % fewer cycles an attempt on Zen 3 (same
// process, alternating, both link orders); in their rounds 16..31 too 1.5 % more, in the second
// hash's rounds 0..15 0.5 % more, in the first hash's rounds before 16 2 % more, in every round 3 %.
constexpr std::uint32_t nested_big_sigma1(std::uint32_t x) { return rotr(rotr(rotr(x, 14) ^ x, 5) ^ x, 6); }
constexpr std::uint32_t small_sigma0(std::uint32_t x) { return rotr(rotr(x, 11) ^ x, 7) ^ (x >> 3); }
constexpr std::uint32_t small_sigma1(std::uint32_t x) { return rotr(rotr(x, 2) ^ x, 17) ^ (x >> 10); }

struct ScalarState {
  std::uint32_t a, b, c, d, e, f, g, h;
  std::uint32_t bc;  // b ^ c: this round's a ^ b is the next round's b ^ c, so the majority costs three
};


// One round given K + W; the compiler renames instead of moving the eight words.
template <bool NestedSigma1 = false>
[[gnu::always_inline]] inline void scalar_round(ScalarState& s, std::uint32_t kw) {
  const std::uint32_t sigma1 = NestedSigma1 ? nested_big_sigma1(s.e) : big_sigma1(s.e);
  const std::uint32_t t1 = s.h + kw + sigma1 + (((s.f ^ s.g) & s.e) ^ s.g);
  const std::uint32_t ab = s.a ^ s.b;
  const std::uint32_t t2 = big_sigma0(s.a) + ((ab & s.bc) ^ s.b);
  s.h = s.g;
  s.g = s.f;
  s.f = s.e;
  s.e = s.d + t1;
  s.d = s.c;
  s.c = s.b;
  s.b = s.a;
  s.a = t1 + t2;
  s.bc = ab;
}

template <int T>
[[gnu::always_inline]] inline void scheduled_round(ScalarState& s, std::uint32_t (&w)[16]) {
  std::uint32_t& wt = w[T & 15];
  wt += small_sigma0(w[(T - 15) & 15]) + w[(T - 7) & 15] + small_sigma1(w[(T - 2) & 15]);
  scalar_round<true>(s, wt + detail::kSha256K[T]);
}

// Rounds 16..kShapedEnd - 1 are written per hash: there the schedule still reads words that are the
// same for every nonce, whose terms are summed once per batch. From kShapedEnd on, one function both
// hashes share, as the code must stay small (see above). On Zen 5 this measured 3-6 % fewer cycles an
// attempt than one shared function from round 16 (3 % fewer instructions); shaping to round 40 gained
// nothing more, to 64 (two whole copies) lost 8 %. On Zen 3, to 28 3.5 % slower, to 36 1.5 %.
constexpr int kShapedEnd = 32;

template <std::size_t... T>
[[gnu::always_inline]] inline void scalar_rounds_to_64(ScalarState& s, std::uint32_t (&w)[16], std::index_sequence<T...>) {
  (scheduled_round<kShapedEnd + static_cast<int>(T)>(s, w), ...);
}

// Rounds kShapedEnd..63 over the schedule's last sixteen words w[t % 16], shared by both hashes.
// On a cache line of its own: where the link put it otherwise, the same code ran a quarter slower.
// Sixteen of these rounds called twice a hash (K read from memory) measured 2 % slower; the second
// hash's copy inlined, with its unused last words dropped, no faster; nor the schedule words
// reloaded from w instead of spilled (a compiler fence a round), nor each word scheduled a round or
// two ahead of its use; all 32 words scheduled into an array before the rounds measured 8 % slower,
// 13 % with K + W summed there too. On Zen 3: sixteen rounds as a loop body run twice 6 % slower
// (more spills), as a function called twice (half the code) no faster, the schedule words copied to
// the stack first no faster, a, e and b ^ c passed in registers 1 % slower; inlined into a loop over
// both hashes (no calls) 4 % slower, and as two inlined copies 0-1 % slower.
[[gnu::noinline, gnu::aligned(64)]] void scalar_rounds_to_end(ScalarState& s, std::uint32_t (&w)[16]) {
  ScalarState r = s;
  scalar_rounds_to_64(r, w, std::make_index_sequence<64 - kShapedEnd>{});
  s = r;
}

// For the words that `shape` marks fixed: each shaped schedule word's sum of its fixed terms (its whole
// value when all four are fixed) and, for a fixed word, its K + W.
struct FixedTerms {
  std::uint32_t sum[kShapedEnd] = {};
  std::uint32_t kw[kShapedEnd] = {};
};

constexpr FixedTerms fixed_terms(const detail::Shape& shape, const std::uint32_t (&words)[16]) {
  FixedTerms out;
  std::uint32_t w[kShapedEnd] = {};
  for (int t = 0; t < 16; ++t) w[t] = shape.fixed[t] ? words[t] : 0;
  for (int t = 16; t < kShapedEnd; ++t) {
    std::uint32_t sum = 0;
    if (shape.fixed[t - 2]) sum += small_sigma1(w[t - 2]);
    if (shape.fixed[t - 7]) sum += w[t - 7];
    if (shape.fixed[t - 15]) sum += small_sigma0(w[t - 15]);
    if (shape.fixed[t - 16]) sum += w[t - 16];
    out.sum[t] = sum;
    if (shape.fixed[t]) w[t] = sum;
  }
  for (int t = 0; t < kShapedEnd; ++t) out.kw[t] = w[t] + detail::kSha256K[t];
  return out;
}

// Schedule word T (16 <= T < kShapedEnd) into w[T % 16] and its round: only the terms that differ
// between nonces are computed.
template <const detail::Shape& S, int T>
[[gnu::always_inline]] inline void shaped_round(ScalarState& s, std::uint32_t (&w)[16], const FixedTerms& fixed) {
  if constexpr (S.fixed[T]) {
    w[T & 15] = fixed.sum[T];
    scalar_round(s, fixed.kw[T]);
  } else {
    std::uint32_t x = S.part[T] ? fixed.sum[T] : 0;
    if constexpr (!S.fixed[T - 2]) x += small_sigma1(w[(T - 2) & 15]);
    if constexpr (!S.fixed[T - 7]) x += w[(T - 7) & 15];
    if constexpr (!S.fixed[T - 15]) x += small_sigma0(w[(T - 15) & 15]);
    if constexpr (!S.fixed[T - 16]) x += w[T & 15];
    w[T & 15] = x;
    scalar_round(s, x + detail::kSha256K[T]);
  }
}

template <const detail::Shape& S, std::size_t... T>
[[gnu::always_inline]] inline void shaped_rounds(ScalarState& s, std::uint32_t (&w)[16], const FixedTerms& fixed,
                                                 std::index_sequence<T...>) {
  (shaped_round<S, 16 + static_cast<int>(T)>(s, w, fixed), ...);
}

// The first hash's final block: word First, and First + 1 when the nonce's low half spans two words,
// differ between the nonces of a batch.
template <int First, bool Spans>
constexpr detail::Shape kFirstShape = detail::make_shape(0xffffu & ~(1u << First) & ~(Spans ? 2u << First : 0u));

// What every nonce of a batch shares in the first hash: the state after round `first` (the first
// word holding part of the nonce's low half) but with a and e still missing that round's word, and
// the fixed words' K + W and schedule terms.
struct SharedRounds {
  std::uint32_t state[8];
  std::uint32_t bc;
  FixedTerms fixed;
};

template <int First, bool Spans>
void prepare_shared_rounds(SharedRounds& out, const Sha256State& init, const std::uint32_t (&words)[16]) {
  std::uint32_t a = init[0], b = init[1], c = init[2], d = init[3], e = init[4], f = init[5], g = init[6], h = init[7];
  for (int t = 0; t <= First; ++t) {
    const std::uint32_t t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + detail::kSha256K[t] + (t < First ? words[t] : 0);
    const std::uint32_t t2 = big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
    if (t == First) {
      const std::uint32_t next[8] = {t1 + t2, a, b, c, d + t1, e, f, g};
      for (int i = 0; i < 8; ++i) out.state[i] = next[i];
      out.bc = a ^ b;
    }
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  out.fixed = fixed_terms(kFirstShape<First, Spans>, words);
}

// Per batch: the final block's words for a nonce whose low half is zero, and where the low half's
// bytes land. They span at most two words, `First` and the one after it; the rest stays fixed while
// the nonce's high half and the midstate do.
struct ScalarBatch {
  SharedRounds shared;
  std::uint32_t words[16];
  unsigned left[2], right[2];  // each word's low-half bytes: (low << left) >> right in 64 bits
  Sha256State midstate{};
  std::uint64_t high = 0;
  bool valid = false;
};

// Where the nonce's low half begins in the final block (negative: some of its bytes are in the block
// before, which the midstate covers).
inline int low_half_start(const MidstateJob& job) { return detail::nonce_end(job) - 4; }

inline bool low_half_spans(const MidstateJob& job) {
  const int start = low_half_start(job);
  return start > 0 && start % 4 != 0;
}

template <int First, bool Spans>
void prepare_scalar_batch(ScalarBatch& batch, const MidstateJob& job, std::uint64_t high) {
  detail::final_words(job, high << 32, batch.words);
  prepare_shared_rounds<First, Spans>(batch.shared, job.midstate, batch.words);
  const int start = low_half_start(job);
  for (int k = 0; k < 2; ++k) {
    const int d = 4 * (First + k) - start;  // where the word starts relative to the low half's bytes
    // Outside -3..3 the word holds none of them: a left shift by 32 leaves none in the low 32 bits.
    const bool none = d > 3 || d < -3;
    batch.left[k] = none ? 32 : d > 0 ? static_cast<unsigned>(8 * d) : 0;
    batch.right[k] = none || d >= 0 ? 0 : static_cast<unsigned>(-8 * d);
  }
  batch.midstate = job.midstate;
  batch.high = high;
  batch.valid = true;
}

// Rounds First + 1 .. 15: words First and First + 1 (if the low half spans it) differ between nonces.
template <int First, bool Spans, int T>
[[gnu::always_inline]] inline void first_hash_round(ScalarState& s, const std::uint32_t (&w)[16], const SharedRounds& sh) {
  scalar_round(s, T == First + 1 && Spans ? w[T] + detail::kSha256K[T] : sh.fixed.kw[T]);
}

template <int First, bool Spans, std::size_t... T>
[[gnu::always_inline]] inline void first_hash_rounds(ScalarState& s, const std::uint32_t (&w)[16], const SharedRounds& sh,
                                                     std::index_sequence<T...>) {
  (first_hash_round<First, Spans, First + 1 + static_cast<int>(T)>(s, w, sh), ...);
}

constexpr std::uint32_t kSecondPadding[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
// The second hash's message: the first digest, then the padding of a 32-byte message.
constexpr detail::Shape kSecondShape = detail::make_shape(0xff00u);
constexpr FixedTerms kSecondFixed = fixed_terms(kSecondShape, kSecondPadding);

// Rounds 0..15 of the second hash: the first digest's words, then constants. Its schedule words
// 16..31 all computed before these rounds measured 3.5 % slower on Zen 3.
template <int T>
[[gnu::always_inline]] inline void second_hash_round(ScalarState& s, const std::uint32_t (&w)[16]) {
  if constexpr (T < 8) {
    scalar_round(s, w[T] + detail::kSha256K[T]);
  } else {
    scalar_round(s, kSecondFixed.kw[T]);
  }
}

template <std::size_t... T>
[[gnu::always_inline]] inline void second_hash_rounds(ScalarState& s, const std::uint32_t (&w)[16],
                                                      std::index_sequence<T...>) {
  (second_hash_round<static_cast<int>(T)>(s, w), ...);
}

// Makes the batch afresh unless it is of this midstate and high half.
template <int First, bool Spans>
void check_scalar_batch(ScalarBatch& batch, const MidstateJob& job, std::uint64_t high) {
  // Compared inline: as a std::array compare it was a call to memcmp.
  std::uint32_t changed = 0;
  for (int i = 0; i < 8; ++i) changed |= batch.midstate[i] ^ job.midstate[i];
  if (!batch.valid || batch.high != high || changed != 0) {
    prepare_scalar_batch<First, Spans>(batch, job, high);
  }
}

// The digest's first word for a nonce of the batch's high half.
template <int First, bool Spans>
std::uint32_t scalar_first_word(const ScalarBatch& batch, std::uint64_t nonce) {
  const std::uint64_t low = static_cast<std::uint32_t>(nonce);
  std::uint32_t w[16];
  std::memcpy(w, batch.words, sizeof w);
  for (int k = 0; k < (Spans ? 2 : 1); ++k) {
    w[First + k] |= static_cast<std::uint32_t>((low << batch.left[k]) >> batch.right[k]);
  }
  const SharedRounds& sh = batch.shared;
  ScalarState s{sh.state[0] + w[First], sh.state[1], sh.state[2], sh.state[3], sh.state[4] + w[First],
                sh.state[5], sh.state[6], sh.state[7], sh.bc};
  first_hash_rounds<First, Spans>(s, w, sh, std::make_index_sequence<15 - First>{});
  shaped_rounds<kFirstShape<First, Spans>>(s, w, sh.fixed, std::make_index_sequence<kShapedEnd - 16>{});
  scalar_rounds_to_end(s, w);
  const Sha256State& mid = batch.midstate;
  std::uint32_t m[16] = {s.a + mid[0], s.b + mid[1], s.c + mid[2], s.d + mid[3],
                         s.e + mid[4], s.f + mid[5], s.g + mid[6], s.h + mid[7],
                         0x80000000u, 0, 0, 0, 0, 0, 0, 256};
  const Sha256State& iv = kSha256Iv;
  ScalarState s2{iv[0], iv[1], iv[2], iv[3], iv[4], iv[5], iv[6], iv[7], iv[1] ^ iv[2]};
  second_hash_rounds(s2, m, std::make_index_sequence<16>{});
  shaped_rounds<kSecondShape>(s2, m, kSecondFixed, std::make_index_sequence<kShapedEnd - 16>{});
  scalar_rounds_to_end(s2, m);
  return s2.a + iv[0];
}

// Gives the digest's first word alone unless it is at or below the target's (the driver decides on
// that word alone otherwise).
template <int First, bool Spans>
void scalar_attempt(ScalarBatch& batch, const MidstateJob& job, std::uint64_t nonce, Sha256State* out) {
  check_scalar_batch<First, Spans>(batch, job, nonce >> 32);
  const std::uint32_t word0 = scalar_first_word<First, Spans>(batch, nonce);
  if (word0 <= job.target_word0) {
    full_lane(job, nonce, out);
  } else {
    (*out)[0] = word0;
  }
}

// Eight nonces in turn, the batch checked once: names the lanes whose first word may meet the target
// and gives only their states. Against one nonce a call (the batch checked and the state compared by
// the driver every attempt) 1.5 % fewer cycles an attempt on Zen 3 (same process, alternating, both
// link orders); the batch kept across searches as the AVX2 kernel does, 0.5 % more.
template <int First, bool Spans>
std::uint32_t scalar_attempts8(ScalarBatch& batch, const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  if (static_cast<std::uint32_t>(first_nonce) > 0xffffffffu - 7) {
    // The high half changes inside these eight (once per 2^32 nonces).
    for (unsigned n = 0; n < 8; ++n) scalar_attempt<First, Spans>(batch, job, first_nonce + n, &out[n]);
    return 0xffu;
  }
  check_scalar_batch<First, Spans>(batch, job, first_nonce >> 32);
  std::uint32_t candidates = 0;
  for (unsigned n = 0; n < 8; ++n) {
    if (scalar_first_word<First, Spans>(batch, first_nonce + n) <= job.target_word0) {
      full_lane(job, first_nonce + n, &out[n]);
      candidates |= 1u << n;
    }
  }
  return candidates;
}

template <int First, bool Spans>
std::uint32_t portable_search_from(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                                   std::optional<Solution>& found) {
  ScalarBatch batch;
  const auto attempts8 = [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) {
    return scalar_attempts8<First, Spans>(batch, j, nonce, out);
  };
  const auto attempt = [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) {
    scalar_attempt<First, Spans>(batch, j, nonce, out);
  };
  return detail::search_driver<8>(job, first, count, found, sha256_compress_portable, attempts8, attempt);
}

template <bool Spans, std::size_t... F>
constexpr auto make_portable_table(std::index_sequence<F...>) {
  return std::array<SearchFn, sizeof...(F)>{&portable_search_from<static_cast<int>(F), Spans>...};
}
// Every word the nonce's low half can begin in (it ends by byte 55 of the final block), and whether
// it runs into the next word.
constexpr auto kPortableInOneWord = make_portable_table<false>(std::make_index_sequence<13>{});
constexpr auto kPortableInTwoWords = make_portable_table<true>(std::make_index_sequence<13>{});

std::uint32_t portable_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                              std::optional<Solution>& found) {
  const auto& table = low_half_spans(job) ? kPortableInTwoWords : kPortableInOneWord;
  return table[static_cast<std::size_t>(detail::first_lane_word(job))](job, first, count, found);
}

void portable_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  sha256_compress_portable(states[0], blocks[0]);
}

constexpr MinerKernel kPortable{"portable", portable_search, portable_compress_lanes, 1};

bool cpu_has_avx512f() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!((ecx >> 27) & 1)) return false;  // OSXSAVE: the OS saves the vector state
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0xe6) != 0xe6) return false;  // SSE, AVX, opmask and both halves of the zmm registers
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx >> 16) & 1;
}

bool cpu_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!((ecx >> 27) & 1)) return false;  // OSXSAVE: the OS saves the vector state
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6) != 0x6) return false;  // SSE and both halves of the ymm registers
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx >> 5) & 1;
}

bool cpu_has_sha_ni() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx >> 9) & 1, sse41 = (ecx >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx >> 29) & 1;
  return ssse3 && sse41 && sha;
}

}  // namespace

void detail::portable_lane(const MidstateJob& job, std::uint64_t nonce, Sha256State* out) { full_lane(job, nonce, out); }

void sha256_compress_portable(Sha256State& state, const std::uint8_t* block) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = detail::load_be32(block + 4 * i);
  compress_words(state, w);
}

bool midstate_supports(std::size_t work_length) {
  const std::size_t tail = (work_length + sizeof(Proof)) % 64;
  return work_length >= 64 && tail >= 1 && tail <= 55;
}

std::optional<MidstateJob> prepare_midstate_job(std::span<const std::uint8_t> work, const Address& payout,
                                                const Hash32& target) {
  if (!midstate_supports(work.size())) return std::nullopt;
  const std::size_t message_length = work.size() + sizeof(Proof);
  const std::size_t blocks = (message_length + 8) / 64 + 1;
  std::uint8_t padded[64 * 8] = {};
  if (blocks * 64 > sizeof(padded)) return std::nullopt;
  std::memcpy(padded, work.data(), work.size());
  const Proof proof = make_proof(payout, 0);
  std::memcpy(padded + work.size(), proof.data(), proof.size());
  padded[message_length] = 0x80;
  const std::uint64_t bit_length = static_cast<std::uint64_t>(message_length) * 8;
  for (int i = 0; i < 8; ++i) padded[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));

  MidstateJob job;
  const std::size_t final_start = (blocks - 1) * 64;
  const std::size_t in_final = message_length - final_start;
  job.low_bytes = static_cast<unsigned>(in_final < 8 ? in_final : 8);
  const std::size_t constant_blocks = job.low_bytes < 8 ? blocks - 2 : blocks - 1;
  job.base_state = kSha256Iv;
  for (std::size_t b = 0; b < constant_blocks; ++b) sha256_compress_portable(job.base_state, padded + 64 * b);
  if (job.low_bytes < 8) std::memcpy(job.split_block.data(), padded + final_start - 64, 64);
  std::memcpy(job.last_block.data(), padded + final_start, 64);
  if (job.low_bytes == 8) {
    job.last_offset = static_cast<unsigned>(in_final - 8);
  } else {
    // The store also rewrites the padding byte that follows the nonce.
    job.last_offset = 0;
    job.value_shift = 8 * (8 - job.low_bytes);
    job.value_or = std::uint64_t{0x80} << (8 * (7 - job.low_bytes));
    job.last_block[job.low_bytes] = 0;
  }
  job.target = target;
  job.target_word0 = detail::load_be32(target.data());
  for (int i = 0; i < 16; ++i) job.last_words[i] = detail::load_be32(job.last_block.data() + 4 * i);
  for (int r = 0; r < 4; ++r) {
    for (int b = 0; b < 16; ++b) {
      // Lane byte b of register r holds block byte 16r + 4(b/4) + 3 - b%4.
      const int q = 16 * r + 4 * (b / 4) + 3 - (b % 4) - static_cast<int>(job.last_offset);
      job.place_masks[r][b] = (q >= 0 && q < 8) ? static_cast<std::uint8_t>(q) : 0x80;
    }
  }
  return job;
}

const MinerKernel& portable_kernel() { return kPortable; }

double measure_attempts_per_s(const MinerKernel& kernel, std::chrono::microseconds budget);

namespace {
// A kernel's rate as the start-up choice times it.
double startup_rate(const MinerKernel& k) { return measure_attempts_per_s(k, std::chrono::microseconds(2000)); }
}  // namespace

std::vector<const MinerKernel*> shani_kernel_shapes() {
  if (!cpu_has_sha_ni()) return {};
  const auto shapes = detail::shani_shapes_if_built();
  return {shapes.begin(), shapes.end()};
}

const MinerKernel* shani_kernel() {
  // Which lane shape is faster differs between cores (how often the SHA unit starts a round pair,
  // against what the wide shape's schedule traffic costs), so both are checked and timed once.
  static const MinerKernel* kernel = fastest_kernel(shani_kernel_shapes(), startup_rate);
  return kernel;
}

const MinerKernel* avx512_kernel() {
  static const MinerKernel* kernel = cpu_has_avx512f() ? detail::avx512_kernel_if_built() : nullptr;
  return kernel;
}

std::vector<const MinerKernel*> avx2_kernel_forms() {
  if (!cpu_has_avx2()) return {};
  const auto forms = detail::avx2_forms_if_built();
  return {forms.begin(), forms.end()};
}

const MinerKernel* avx2_kernel() {
  // Whether the schedule's left shifts run faster as multiplies differs between cores (which pipes
  // shift, what a multiply costs), so both forms are checked and timed once.
  static const MinerKernel* kernel = fastest_kernel(avx2_kernel_forms(), startup_rate);
  return kernel;
}

CpuFeatures detect_cpu_features() { return {cpu_has_sha_ni(), cpu_has_avx2(), cpu_has_avx512f()}; }

std::vector<const MinerKernel*> supported_kernels(const CpuFeatures& cpu) {
  std::vector<const MinerKernel*> out;
  if (cpu.avx512f) out.push_back(detail::avx512_kernel_if_built());
  // The SHA-NI shape and AVX2 form this CPU runs faster; a CPU without the instructions is given the
  // first.
  if (cpu.sha_ni) out.push_back(shani_kernel() != nullptr ? shani_kernel() : detail::shani_shapes_if_built().front());
  if (cpu.avx2) out.push_back(avx2_kernel() != nullptr ? avx2_kernel() : detail::avx2_forms_if_built().front());
  out.push_back(&kPortable);
  return out;
}

double measure_attempts_per_s(const MinerKernel& kernel, std::chrono::microseconds budget) {
  std::array<std::uint8_t, 168> work{};
  for (std::size_t i = 0; i < work.size(); ++i) work[i] = static_cast<std::uint8_t>(i * 7);
  Hash32 target{};  // nothing solves: the whole budget is spent hashing
  MidstateJob job = *prepare_midstate_job(work, Address{}, target);
  std::optional<Solution> found;
  std::uint64_t nonce = 0, attempts = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::duration::zero();
  do {
    const std::uint32_t made = kernel.search(job, nonce, 256, found);
    nonce += made;
    attempts += made;
    elapsed = std::chrono::steady_clock::now() - start;
  } while (elapsed < budget);
  return static_cast<double>(attempts) / std::chrono::duration<double>(elapsed).count();
}

bool kernel_passes_known_answers(const MinerKernel& kernel) {
  Address payout;
  for (std::size_t i = 0; i < payout.size(); ++i) payout[i] = static_cast<std::uint8_t>(0xa0 + i);
  for (const std::size_t length : {std::size_t{157}, std::size_t{168}, std::size_t{206}}) {
    std::vector<std::uint8_t> work(length);
    for (std::size_t i = 0; i < length; ++i) work[i] = static_cast<std::uint8_t>(i * 31 + length);
    // The nonce's bytes cross the 32-bit halves, so a kernel that mishandles either half fails. With the
    // lowest reference digest of the range as the target, exactly that nonce solves.
    constexpr std::uint32_t kRange = 64;
    const std::uint64_t first = 0x01020304ffffffe0ull + length;
    std::uint64_t answer = first;
    Hash32 digest = pow_hash(work, make_proof(payout, first));
    for (std::uint64_t nonce = first + 1; nonce < first + kRange; ++nonce) {
      const Hash32 d = pow_hash(work, make_proof(payout, nonce));
      if (d < digest) {
        digest = d;
        answer = nonce;
      }
    }
    const auto prepared = prepare_midstate_job(work, payout, digest);
    if (!prepared) return false;
    MidstateJob job = *prepared;
    std::optional<Solution> found;
    const std::uint32_t made = kernel.search(job, first, kRange, found);
    if (!found || found->nonce != answer || found->digest != digest || made != answer - first + 1) return false;
    // Blocks of 1 to 16 attempts ending at the answer, so it falls in every lane of a kernel's wide
    // and narrower lane groups and its single lanes (no nonce before it in the range solves).
    for (std::uint64_t before = 0; before < 16 && before <= answer - first; ++before) {
      std::optional<Solution> last;
      MidstateJob again = *prepared;
      const auto attempts = static_cast<std::uint32_t>(before + 1);
      if (kernel.search(again, answer - before, attempts, last) != attempts || !last || last->nonce != answer ||
          last->digest != digest) {
        return false;
      }
    }
    // A target just below the digest: nothing in the range solves.
    Hash32 below = digest;
    int i = 31;
    while (i >= 0 && below[static_cast<std::size_t>(i)] == 0) below[static_cast<std::size_t>(i--)] = 0xff;
    if (i < 0) continue;
    below[static_cast<std::size_t>(i)] -= 1;
    MidstateJob missed = *prepare_midstate_job(work, payout, below);
    std::optional<Solution> none;
    if (kernel.search(missed, first, kRange, none) != kRange || none) return false;
  }
  return true;
}

namespace {

// Each kernel's median rate over interleaved rounds, so a busy moment costs one round, not one kernel.
std::vector<double> median_rates(std::span<const MinerKernel* const> kernels, const KernelRate& rate) {
  constexpr int kRounds = 7;
  std::vector<std::vector<double>> rates(kernels.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < kernels.size(); ++i) rates[i].push_back(rate(*kernels[i]));
  }
  std::vector<double> medians;
  for (auto& r : rates) {
    std::nth_element(r.begin(), r.begin() + kRounds / 2, r.end());
    medians.push_back(r[kRounds / 2]);
  }
  return medians;
}

std::vector<const MinerKernel*> passing_known_answers(std::span<const MinerKernel* const> candidates) {
  std::vector<const MinerKernel*> usable;
  for (const MinerKernel* k : candidates) {
    if (k != nullptr && kernel_passes_known_answers(*k)) usable.push_back(k);
  }
  return usable;
}

}  // namespace

const MinerKernel* fastest_kernel(std::span<const MinerKernel* const> candidates, const KernelRate& rate) {
  const auto usable = passing_known_answers(candidates);
  if (usable.empty()) return nullptr;
  const auto medians = median_rates(usable, rate);
  return usable[static_cast<std::size_t>(std::max_element(medians.begin(), medians.end()) - medians.begin())];
}

const MinerKernel& choose_kernel(std::span<const MinerKernel* const> candidates, const KernelRate& rate) {
  const auto usable = passing_known_answers(candidates);
  if (usable.empty()) return portable_kernel();
  const auto medians = median_rates(usable, rate);
  const double fastest = *std::max_element(medians.begin(), medians.end());
  for (std::size_t i = 0; i < usable.size(); ++i) {
    if (medians[i] >= 0.75 * fastest) return *usable[i];
  }
  return *usable.back();
}

const MinerKernel& select_kernel() {
  // Which unit is faster differs between CPUs (the SHA unit's throughput, the vector width's clock cost),
  // so the kernels this CPU supports are checked and timed once; on a near tie the wider unit is
  // preferred, then the SHA unit over AVX2's eight lanes of plain integer work.
  static const MinerKernel& chosen = [] () -> const MinerKernel& {
    const auto candidates = supported_kernels(detect_cpu_features());
    return choose_kernel(candidates, startup_rate);
  }();
  return chosen;
}

}  // namespace qor::miner
