// SHA-NI kernel. One compression is a chain of dependent rounds, so several independent nonces are
// hashed in lock-step to fill the SHA unit's pipeline; the round pairs before the nonce's low half are
// done once per batch, and the second hash yields only its first word. It comes in two lane shapes,
// as cores differ in which is faster. Built with -msha -msse4.1; only reached after the CPU check in
// select_kernel().
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "kernel_driver.h"

namespace qor::miner::detail {
namespace {

inline __m128i byte_swap_mask() { return _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL); }

// State words a..h in memory order -> the ABEF / CDGH register pair the instructions use.
inline void load_state(const Sha256State& s, __m128i& abef, __m128i& cdgh) {
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
  __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + 4));
  t = _mm_shuffle_epi32(t, 0xB1);
  u = _mm_shuffle_epi32(u, 0x1B);
  abef = _mm_alignr_epi8(t, u, 8);
  cdgh = _mm_blend_epi16(u, t, 0xF0);
}

// ABEF / CDGH -> (a, b, c, d) and (e, f, g, h) in lanes 0..3: the digest words in order.
inline void unpack_state(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh) {
  const __m128i t = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i u = _mm_shuffle_epi32(cdgh, 0xB1);
  abcd = _mm_blend_epi16(t, u, 0xF0);
  efgh = _mm_alignr_epi8(u, t, 8);
}

// Terms every lane shares: K + W of input group g at wk[g], and for schedule group g (4..15) the
// sha256msg1 term at msg1[g - 4] and the shifted term at align[g - 4]; only those that FixedWords
// (below) makes the same in every lane are read.
struct SharedTerms {
  const __m128i* wk;
  const __m128i* msg1;
  const __m128i* align;
};

// Bit g set where group g's term reads only words that every lane shares: `words` words from
// first_word(g) on, among the input words in `fixed_words` and the schedule words made only of them.
constexpr unsigned shared_groups(unsigned fixed_words, unsigned (*first_word)(unsigned), unsigned words,
                                 unsigned from_group, unsigned to_group) {
  const Shape shape = make_shape(fixed_words);
  unsigned mask = 0;
  for (unsigned g = from_group; g < to_group; ++g) {
    bool all = true;
    for (unsigned t = first_word(g); t < first_word(g) + words; ++t) all = all && shape.fixed[t];
    mask |= static_cast<unsigned>(all) << g;
  }
  return mask;
}

// Which of a compression's terms every lane shares when it shares the input words in FixedWords: an
// input group whose four words it shares, and a schedule group's sha256msg1 term (words 4g - 16 to
// 4g - 12) or shifted term (words 4g - 7 to 4g - 4) when it shares the words that term reads.
template <unsigned FixedWords>
struct SharedShape {
  static constexpr unsigned kGroups = shared_groups(FixedWords, [](unsigned g) { return 4 * g; }, 4, 0, 4);
  static constexpr unsigned kMsg1 = shared_groups(FixedWords, [](unsigned g) { return 4 * g - 16; }, 5, 4, 16);
  static constexpr unsigned kAlign = shared_groups(FixedWords, [](unsigned g) { return 4 * g - 7; }, 4, 4, 16);
  static constexpr bool group(unsigned g) { return (kGroups >> g) & 1; }
  static constexpr bool msg1(unsigned g) { return (kMsg1 >> g) & 1; }
  static constexpr bool align(unsigned g) { return (kAlign >> g) & 1; }
};

// Round pairs [From, To) of N independent compressions (the state is not added back). w[n][0..3] hold
// each lane's message words in word order; a pair after an odd count leaves the two halves swapped,
// which the next pair expects, so a range may start anywhere before the schedule begins. The terms
// that the input words in FixedWords make the same in every lane come from `shared` (for the narrow
// shape: the same speed on Zen 5, whose SHA unit binds, but fewer operations on the vector pipes that
// Zen 3 shares with it; a sha256msg1 left out also frees a slot of the SHA unit itself, ~1 % on the
// bench's block). With `Lead`, every lane's next group is scheduled before this group's rounds: on
// Zen 3, where three chains of sha256rnds2 (four cycles each) barely cover the pipes, a group
// scheduled just before its rounds delayed them (the lead gave 5 % fewer cycles an attempt in
// alternating runs; each lane's next group just before that lane's rounds 2-3 %, just after them
// 2 %). Tried beside it on Zen 3, all slower or no better:
// the second pair's half of K + W loaded from memory instead of shuffled out (10 % slower, for the
// shared groups alone 4-7 %), every lane's first pair before any lane's second (7-10 %), and every
// lane's K + W made before the next group's schedule (no different).
template <unsigned N, unsigned From, unsigned To, unsigned FixedWords = 0, bool Lead = false>
__attribute__((always_inline)) inline void round_pairs(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&w)[N][4],
                                                       const SharedTerms* shared = nullptr) {
  static_assert(From <= 8 && From <= To && To <= 32, "the schedule runs once, in the range holding pair 8");
  using Shared = SharedShape<FixedWords>;
  const auto is_shared = [](unsigned g) { return Shared::group(g); };
  const auto schedule = [&](unsigned n, unsigned i) __attribute__((always_inline)) {
    const __m128i m1 = Shared::msg1(i) ? _mm_load_si128(&shared->msg1[i - 4])
                                       : _mm_sha256msg1_epu32(w[n][i % 4], w[n][(i + 1) % 4]);
    const __m128i shifted = Shared::align(i) ? _mm_load_si128(&shared->align[i - 4])
                                             : _mm_alignr_epi8(w[n][(i + 3) % 4], w[n][(i + 2) % 4], 4);
    w[n][i % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m1, shifted), w[n][(i + 3) % 4]);
  };
  constexpr unsigned kFirst = From / 2, kEnd = (To + 1) / 2;
  if constexpr (Lead && kFirst >= 4 && kFirst < kEnd) {
#pragma GCC unroll 8
    for (unsigned n = 0; n < N; ++n) schedule(n, kFirst);
  }
#pragma GCC unroll 16
  for (unsigned i = kFirst; i < kEnd; ++i) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i));
    if (Lead && i + 1 >= 4 && i + 1 < kEnd) {
#pragma GCC unroll 8
      for (unsigned n = 0; n < N; ++n) schedule(n, i + 1);
    }
#pragma GCC unroll 8
    for (unsigned n = 0; n < N; ++n) {
      if (!Lead && i >= 4) schedule(n, i);
      __m128i m = is_shared(i) ? _mm_load_si128(&shared->wk[i]) : _mm_add_epi32(w[n][i % 4], k);
      if (2 * i >= From) cdgh[n] = _mm_sha256rnds2_epu32(cdgh[n], abef[n], m);
      if (2 * i + 1 < To) {
        m = _mm_shuffle_epi32(m, 0x0E);
        abef[n] = _mm_sha256rnds2_epu32(abef[n], cdgh[n], m);
      }
    }
  }
}

template <unsigned N>
__attribute__((always_inline)) inline void compress_n(__m128i (&abef)[N], __m128i (&cdgh)[N], __m128i (&w)[N][4]) {
  __m128i abef0[N], cdgh0[N];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    abef0[n] = abef[n];
    cdgh0[n] = cdgh[n];
  }
  round_pairs<N, 0, 32>(abef, cdgh, w);
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    abef[n] = _mm_add_epi32(abef[n], abef0[n]);
    cdgh[n] = _mm_add_epi32(cdgh[n], cdgh0[n]);
  }
}

void compress1(Sha256State& state, const std::uint8_t* block) {
  __m128i abef[1], cdgh[1], w[1][4];
  load_state(state, abef[0], cdgh[0]);
  for (int r = 0; r < 4; ++r) {
    w[0][r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * r)),
                               byte_swap_mask());
  }
  compress_n<1>(abef, cdgh, w);
  __m128i abcd, efgh;
  unpack_state(abef[0], cdgh[0], abcd, efgh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), efgh);
}

// The final block's words for `nonce`, built with one byte shuffle per word group.
inline void final_block(const MidstateJob& job, std::uint64_t nonce, __m128i (&w)[4]) {
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(last_block_value(job, nonce))));
  for (int r = 0; r < 4; ++r) {
    const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(job.last_words + 4 * r));
    const __m128i place = _mm_load_si128(reinterpret_cast<const __m128i*>(job.place_masks[r]));
    w[r] = _mm_or_si128(words, _mm_shuffle_epi8(bytes, place));
  }
}

// Per batch: the final block's words for a nonce whose low half is zero (only the one or two words
// from `First` on differ between nonces whose high half and midstate are these), and the state after
// the round pairs before `First`.
struct Batch {
  __m128i words[4];
  __m128i wk[4];
  // The schedule terms of groups 4..15 for this block (see SharedTerms; the wide shape reads those of
  // groups 4..6 whose input groups are shared, see SharedGroups): the sha256msg1 term of group g at
  // msg1[g - 4], the shifted term at align[g - 4].
  __m128i msg1[12];
  __m128i align[12];
  __m128i abef, cdgh;
  Sha256State midstate{};
  std::uint64_t high = 0;
  bool valid = false;
};

// The final block's words that every lane of the narrow shape shares: words First and First + 1 differ
// (the second only when the low half reaches into it, which is not told apart here).
constexpr unsigned narrow_fixed_words(unsigned first) { return 0xffffu & ~(3u << first); }

template <unsigned First>
void prepare_batch(Batch& batch, const MidstateJob& job, std::uint64_t high) {
  __m128i abef[1], cdgh[1], w[1][4];
  load_state(job.midstate, abef[0], cdgh[0]);
  final_block(job, high << 32, w[0]);
  for (unsigned r = 0; r < 4; ++r) {
    batch.words[r] = w[0][r];
    batch.wk[r] = _mm_add_epi32(w[0][r], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * r)));
  }
  // Up to the last group whose terms the narrow shape shares (the wide shape reads groups 4..6).
  using NarrowShared = SharedShape<narrow_fixed_words(First)>;
  constexpr unsigned kShared = NarrowShared::kMsg1 | NarrowShared::kAlign;
  constexpr unsigned kEnd = std::max(7, 32 - __builtin_clz(kShared));
  __m128i groups[kEnd];
  for (unsigned g = 0; g < kEnd; ++g) {
    if (g < 4) {
      groups[g] = batch.words[g];
      continue;
    }
    batch.msg1[g - 4] = _mm_sha256msg1_epu32(groups[g - 4], groups[g - 3]);
    batch.align[g - 4] = _mm_alignr_epi8(groups[g - 1], groups[g - 2], 4);
    groups[g] = _mm_sha256msg2_epu32(_mm_add_epi32(batch.msg1[g - 4], batch.align[g - 4]), groups[g - 1]);
  }
  round_pairs<1, 0, First / 2>(abef, cdgh, w);
  batch.abef = abef[0];
  batch.cdgh = cdgh[0];
  batch.midstate = job.midstate;
  batch.high = high;
  batch.valid = true;
}

// One lane's message words and K + W of one compression, in groups of four words. The schedule goes
// through memory: seven lanes' chaining values and one temporary fill the registers, and a group's
// schedule (~12 cycles with the store forwarding) is done well before its rounds (one group per lane
// every ~28 cycles when seven lanes share the SHA unit).
struct alignas(64) LaneWords {
  __m128i w[16];
  __m128i wk[16];
};

inline const __m128i* k_group(unsigned g) { return reinterpret_cast<const __m128i*>(kSha256K + 4 * g); }

// The second hash's padding groups (words 8..15 of a 32-byte message) and their K + W; groups 0 and 1
// are each lane's first digest.
alignas(16) constexpr std::uint32_t kPadWords[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
alignas(16) constexpr std::uint32_t kPadWk[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                  0x80000000u + kSha256K[8], kSha256K[9], kSha256K[10], kSha256K[11],
                                                  kSha256K[12], kSha256K[13], kSha256K[14], 256 + kSha256K[15]};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t small_sigma0(std::uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }

// The schedule terms built from the padding alone (as SharedGroups holds them): the sha256msg1 term
// of group 6 (words 8..11, each plus σ0 of the word after it) and the shifted term of group 4 (words
// 9..12). Groups 4 and 5 read the first digest.
alignas(16) constexpr std::uint32_t kPadMsg1[12] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    kPadWords[8] + small_sigma0(kPadWords[9]), kPadWords[9] + small_sigma0(kPadWords[10]),
    kPadWords[10] + small_sigma0(kPadWords[11]), kPadWords[11] + small_sigma0(kPadWords[12])};
alignas(16) constexpr std::uint32_t kPadAlign4[4] = {kPadWords[9], kPadWords[10], kPadWords[11], kPadWords[12]};

// Word group g (4..15) from the groups 4, 3, 2 and 1 before it, stored with its K + W. In assembly so
// the compiler keeps the groups in memory instead of spilling chaining values for them; xmm0, the
// rounds' message register, is free between round groups.
__attribute__((always_inline)) inline void schedule_group(const __m128i* w4, const __m128i* w3, const __m128i* w2,
                                                          const __m128i* w1, const __m128i* k, __m128i* w, __m128i* wk) {
  __m128i t;
  __asm__(
      "movdqa %[w4], %%xmm0\n\t"
      "sha256msg1 %[w3], %%xmm0\n\t"
      "movdqa %[w1], %[t]\n\t"
      "palignr $4, %[w2], %[t]\n\t"
      "paddd %[t], %%xmm0\n\t"
      "sha256msg2 %[w1], %%xmm0\n\t"
      "movdqa %%xmm0, %[w]\n\t"
      "paddd %[k], %%xmm0\n\t"
      "movdqa %%xmm0, %[wk]"
      : [t] "=&x"(t), [w] "=m"(*w), [wk] "=m"(*wk)
      : [w4] "m"(*w4), [w3] "m"(*w3), [w2] "m"(*w2), [w1] "m"(*w1), [k] "m"(*k)
      : "xmm0");
}

// The same with the sha256msg1 term precomputed, for a group whose two oldest input groups every lane
// shares. With the next variant, 1.5-2 % fewer cycles an attempt on Zen 5 in alternating runs, where
// the SHA unit is already the bound.
__attribute__((always_inline)) inline void schedule_group_from_msg1(const __m128i* msg1, const __m128i* w2,
                                                                    const __m128i* w1, const __m128i* k, __m128i* w,
                                                                    __m128i* wk) {
  __m128i t;
  __asm__(
      "movdqa %[msg1], %%xmm0\n\t"
      "movdqa %[w1], %[t]\n\t"
      "palignr $4, %[w2], %[t]\n\t"
      "paddd %[t], %%xmm0\n\t"
      "sha256msg2 %[w1], %%xmm0\n\t"
      "movdqa %%xmm0, %[w]\n\t"
      "paddd %[k], %%xmm0\n\t"
      "movdqa %%xmm0, %[wk]"
      : [t] "=&x"(t), [w] "=m"(*w), [wk] "=m"(*wk)
      : [msg1] "m"(*msg1), [w2] "m"(*w2), [w1] "m"(*w1), [k] "m"(*k)
      : "xmm0");
}

// The same with the shifted term precomputed (group 4 when groups 2 and 3 are shared).
__attribute__((always_inline)) inline void schedule_group_from_align(const __m128i* w4, const __m128i* w3,
                                                                     const __m128i* align, const __m128i* w1,
                                                                     const __m128i* k, __m128i* w, __m128i* wk) {
  __asm__(
      "movdqa %[w4], %%xmm0\n\t"
      "sha256msg1 %[w3], %%xmm0\n\t"
      "paddd %[align], %%xmm0\n\t"
      "sha256msg2 %[w1], %%xmm0\n\t"
      "movdqa %%xmm0, %[w]\n\t"
      "paddd %[k], %%xmm0\n\t"
      "movdqa %%xmm0, %[wk]"
      : [w] "=m"(*w), [wk] "=m"(*wk)
      : [w4] "m"(*w4), [w3] "m"(*w3), [align] "m"(*align), [w1] "m"(*w1), [k] "m"(*k)
      : "xmm0");
}

// Round pairs 2g and 2g + 1 (only the second unless `both`) from K + W in memory. In assembly too,
// so the compiler does not hold the lanes' shared groups in registers.
__attribute__((always_inline)) inline void round_group(bool both, __m128i& abef, __m128i& cdgh, const __m128i* wk) {
  if (both) {
    __asm__(
        "movdqa %[wk], %%xmm0\n\t"
        "sha256rnds2 %%xmm0, %[abef], %[cdgh]\n\t"
        "pshufd $0x0e, %%xmm0, %%xmm0\n\t"
        "sha256rnds2 %%xmm0, %[cdgh], %[abef]"
        : [abef] "+x"(abef), [cdgh] "+x"(cdgh)
        : [wk] "m"(*wk)
        : "xmm0");
  } else {
    __asm__(
        "pshufd $0x0e, %[wk], %%xmm0\n\t"
        "sha256rnds2 %%xmm0, %[cdgh], %[abef]"
        : [abef] "+x"(abef)
        : [cdgh] "x"(cdgh), [wk] "m"(*wk)
        : "xmm0");
  }
}

// Input groups every lane shares: bit g of `mask` set means group g (of 0..3) is words[g] / wk[g], and
// the schedule terms built only from them are msg1[g - 4] and align4 (as in Batch).
struct SharedGroups {
  const __m128i* words;
  const __m128i* wk;
  unsigned mask;
  const __m128i* msg1;
  const __m128i* align4;
};

__attribute__((always_inline)) inline const __m128i* words_of(const LaneWords& lane, const SharedGroups& shared,
                                                              unsigned g) {
  return g < 4 && ((shared.mask >> g) & 1) ? &shared.words[g] : &lane.w[g];
}

__attribute__((always_inline)) inline const __m128i* wk_of(const LaneWords& lane, const SharedGroups& shared,
                                                           unsigned g) {
  return g < 4 && ((shared.mask >> g) & 1) ? &shared.wk[g] : &lane.wk[g];
}

template <unsigned N>
__attribute__((always_inline)) inline void schedule_lanes(LaneWords (&lanes)[N], const SharedGroups& shared, unsigned g) {
  const auto is_shared = [&shared](unsigned group) { return group < 4 && ((shared.mask >> group) & 1); };
  const bool shared_msg1 = is_shared(g - 4) && is_shared(g - 3);
  const bool shared_align = !shared_msg1 && is_shared(g - 2) && is_shared(g - 1);
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    if (shared_msg1) {
      schedule_group_from_msg1(&shared.msg1[g - 4], words_of(lanes[n], shared, g - 2),
                               words_of(lanes[n], shared, g - 1), k_group(g), &lanes[n].w[g], &lanes[n].wk[g]);
    } else if (shared_align) {
      schedule_group_from_align(words_of(lanes[n], shared, g - 4), words_of(lanes[n], shared, g - 3), shared.align4,
                                words_of(lanes[n], shared, g - 1), k_group(g), &lanes[n].w[g], &lanes[n].wk[g]);
    } else {
      schedule_group(words_of(lanes[n], shared, g - 4), words_of(lanes[n], shared, g - 3),
                     words_of(lanes[n], shared, g - 2), words_of(lanes[n], shared, g - 1), k_group(g),
                     &lanes[n].w[g], &lanes[n].wk[g]);
    }
  }
}

// How many groups the schedule runs ahead of the rounds (one left the SHA unit waiting in a model
// loop; five measured slower).
constexpr unsigned kScheduleLead = 2;

// Round pairs [From, 32) of N compressions, each lane's groups in `lanes` but for the shared ones.
template <unsigned N, unsigned From>
__attribute__((always_inline)) inline void rounds_from(__m128i (&abef)[N], __m128i (&cdgh)[N], LaneWords (&lanes)[N],
                                                       const SharedGroups& shared) {
  constexpr unsigned kStart = From / 2;
#pragma GCC unroll 16
  for (unsigned g = 4; g < kStart + kScheduleLead; ++g) schedule_lanes(lanes, shared, g);
#pragma GCC unroll 16
  for (unsigned g = kStart; g < 16; ++g) {
#pragma GCC unroll 8
    for (unsigned n = 0; n < N; ++n) round_group(2 * g >= From, abef[n], cdgh[n], wk_of(lanes[n], shared, g));
    const unsigned next = g + kScheduleLead;
    if (next >= 4 && next < 16) schedule_lanes(lanes, shared, next);
  }
}

// False when the high half changes inside these lanes (once per 2^32 nonces): they are then done by
// the portable path. Else the batch is made ready for them.
template <unsigned N, unsigned First>
__attribute__((always_inline)) inline bool batch_covers(Batch& batch, const MidstateJob& job, std::uint64_t first_nonce,
                                                        Sha256State* out) {
  if (static_cast<std::uint32_t>(first_nonce) > 0xffffffffu - (N - 1)) {
    for (unsigned n = 0; n < N; ++n) portable_lane(job, first_nonce + n, &out[n]);
    return false;
  }
  const std::uint64_t high = first_nonce >> 32;
  if (!batch.valid || batch.high != high || batch.midstate != job.midstate) prepare_batch<First>(batch, job, high);
  return true;
}

// Each lane's second digest: only its first word unless that is at or below the target's, where the
// portable path gives the whole digest for the driver to judge.
template <unsigned N>
__attribute__((always_inline)) inline void second_digest_words(const __m128i (&abef)[N], __m128i iv_abef,
                                                               const MidstateJob& job, std::uint64_t first_nonce,
                                                               Sha256State* out) {
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    // Lane 3 of ABEF is a.
    const auto word0 = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_add_epi32(abef[n], iv_abef), 3));
    if (word0 <= job.target_word0) {
      portable_lane(job, first_nonce + n, &out[n]);
    } else {
      out[n][0] = word0;
    }
  }
}

// The lanes whose second digest's first word is at or below the target's, as a mask for the driver,
// their whole digests from the portable path; the other lanes' states are never read (1.5-2 % fewer
// cycles an attempt on Zen 3 than each lane's first word written for the driver to compare).
template <unsigned N>
__attribute__((always_inline)) inline std::uint32_t candidate_lanes(const __m128i (&abef)[N], __m128i iv_abef,
                                                                    const MidstateJob& job, std::uint64_t first_nonce,
                                                                    Sha256State* out) {
  std::uint32_t candidates = 0;
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    const auto word0 = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_add_epi32(abef[n], iv_abef), 3));
    candidates |= static_cast<std::uint32_t>(word0 <= job.target_word0) << n;
  }
  for (std::uint32_t left = candidates; left != 0; left &= left - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(left));
    portable_lane(job, first_nonce + lane, &out[lane]);
  }
  return candidates;
}

// N nonces from first_nonce on. Only each digest's first word is given unless it is at or below the
// target's (the driver decides on that word alone otherwise), so the second hash's other words are
// never unpacked.
template <unsigned N, unsigned First>
void hash_lanes(Batch& batch, const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  if (!batch_covers<N, First>(batch, job, first_nonce, out)) return;
  // The lanes share the input groups that hold none of the low half (and their K + W), not N copies.
  constexpr unsigned kLow = First / 4, kHigh = (First + 1) / 4;
  LaneWords lanes[N];
  __m128i abef[N], cdgh[N];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    const __m128i bytes =
        _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(last_block_value(job, first_nonce + n))));
    for (unsigned r = 0; r < 4; ++r) {
      if (r == kLow || r == kHigh) {
        const __m128i place = _mm_load_si128(reinterpret_cast<const __m128i*>(job.place_masks[r]));
        const __m128i w = _mm_or_si128(batch.words[r], _mm_shuffle_epi8(bytes, place));
        _mm_store_si128(&lanes[n].w[r], w);
        _mm_store_si128(&lanes[n].wk[r], _mm_add_epi32(w, _mm_load_si128(k_group(r))));
      }
    }
    abef[n] = batch.abef;
    cdgh[n] = batch.cdgh;
  }
  constexpr unsigned kSharedMask = 0xfu & ~((1u << kLow) | (1u << kHigh));
  rounds_from<N, First / 2>(abef, cdgh, lanes,
                            SharedGroups{batch.words, batch.wk, kSharedMask, batch.msg1, &batch.align[0]});
  // Second hash: the first digest, then the padding of a 32-byte message.
  __m128i mid_abef, mid_cdgh, iv_abef, iv_cdgh;
  load_state(job.midstate, mid_abef, mid_cdgh);
  load_state(kSha256Iv, iv_abef, iv_cdgh);
  LaneWords second[N];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    __m128i w0, w1;
    unpack_state(_mm_add_epi32(abef[n], mid_abef), _mm_add_epi32(cdgh[n], mid_cdgh), w0, w1);
    _mm_store_si128(&second[n].w[0], w0);
    _mm_store_si128(&second[n].w[1], w1);
    _mm_store_si128(&second[n].wk[0], _mm_add_epi32(w0, _mm_load_si128(k_group(0))));
    _mm_store_si128(&second[n].wk[1], _mm_add_epi32(w1, _mm_load_si128(k_group(1))));
    abef[n] = iv_abef;
    cdgh[n] = iv_cdgh;
  }
  rounds_from<N, 0>(abef, cdgh, second,
                    SharedGroups{reinterpret_cast<const __m128i*>(kPadWords), reinterpret_cast<const __m128i*>(kPadWk), 0xcu,
                                 reinterpret_cast<const __m128i*>(kPadMsg1), reinterpret_cast<const __m128i*>(kPadAlign4)});
  second_digest_words<N>(abef, iv_abef, job, first_nonce, out);
}

// The narrow shape: few lanes with every schedule word in registers. On cores whose SHA unit starts a
// round pair every cycle (Zen 3), the memory traffic of the wide shape's schedule binds instead: seven
// lanes there measured ~204 cycles an attempt, this shape ~130.
template <unsigned N, unsigned First>
std::uint32_t hash_lanes_in_registers(Batch& batch, const MidstateJob& job, std::uint64_t first_nonce,
                                      Sha256State* out) {
  if (!batch_covers<N, First>(batch, job, first_nonce, out)) return (1u << N) - 1;
  constexpr unsigned kLow = First / 4, kHigh = (First + 1) / 4;
  __m128i abef[N], cdgh[N], w[N][4];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    const __m128i bytes =
        _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(last_block_value(job, first_nonce + n))));
    // Unrolled, the lanes' words stay in registers (a loop through the stack measured 2-4 % slower).
#pragma GCC unroll 4
    for (unsigned r = 0; r < 4; ++r) {
      w[n][r] = batch.words[r];
      if (r == kLow || r == kHigh) {
        const __m128i place = _mm_load_si128(reinterpret_cast<const __m128i*>(job.place_masks[r]));
        w[n][r] = _mm_or_si128(w[n][r], _mm_shuffle_epi8(bytes, place));
      }
    }
    abef[n] = batch.abef;
    cdgh[n] = batch.cdgh;
  }
  const SharedTerms first_shared{batch.wk, batch.msg1, batch.align};
  round_pairs<N, First / 2, 32, narrow_fixed_words(First), true>(abef, cdgh, w, &first_shared);
  // Second hash: the first digest, then the padding of a 32-byte message.
  __m128i mid_abef, mid_cdgh, iv_abef, iv_cdgh;
  load_state(job.midstate, mid_abef, mid_cdgh);
  load_state(kSha256Iv, iv_abef, iv_cdgh);
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    unpack_state(_mm_add_epi32(abef[n], mid_abef), _mm_add_epi32(cdgh[n], mid_cdgh), w[n][0], w[n][1]);
    w[n][2] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPadWords + 8));
    w[n][3] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPadWords + 12));
    abef[n] = iv_abef;
    cdgh[n] = iv_cdgh;
  }
  const SharedTerms padding{reinterpret_cast<const __m128i*>(kPadWk), reinterpret_cast<const __m128i*>(kPadMsg1),
                            reinterpret_cast<const __m128i*>(kPadAlign4)};
  round_pairs<N, 0, 32, kSecondHashMask & 0xffffu, true>(abef, cdgh, w, &padding);
  if constexpr (N == 1) {
    second_digest_words<N>(abef, iv_abef, job, first_nonce, out);
    return 1;
  } else {
    return candidate_lanes<N>(abef, iv_abef, job, first_nonce, out);
  }
}

// Seven lanes in the wide shape: on Zen 5 a round pair takes four cycles to finish and the unit starts
// one every two, yet four chains measured 2.2 cycles a pair, six 2.07 and seven a little less again; seven is what the
// registers hold without spilling in the rounds. Batches of 256 leave four nonces, done four at once.
constexpr unsigned kLanes = 7;
constexpr unsigned kTailLanes = 4;

template <unsigned First>
std::uint32_t search_wide(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  Batch batch;
  return search_driver<kLanes, kTailLanes>(
      job, first, count, found, compress1,
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { hash_lanes<kLanes, First>(batch, j, nonce, out); },
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { hash_lanes<kTailLanes, First>(batch, j, nonce, out); },
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { hash_lanes<1, First>(batch, j, nonce, out); });
}

// Three lanes in the narrow shape: their states and words need a few registers more than the
// sixteen, yet the third chain pays for the spills (on Zen 3: two lanes 136 cycles an attempt, three
// 130, four 139; with the schedule a group ahead again, two lanes 14 % and four 9-12 % slower than
// three). The batch kept per thread across searches, as the AVX2 kernel does, measured no different.
constexpr unsigned kNarrowLanes = 3;

template <unsigned First>
std::uint32_t search_narrow(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  Batch batch;
  return search_driver<kNarrowLanes>(
      job, first, count, found, compress1,
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) {
        return hash_lanes_in_registers<kNarrowLanes, First>(batch, j, nonce, out);
      },
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) {
        hash_lanes_in_registers<1, First>(batch, j, nonce, out);
      });
}

// One search per word the nonce's low half can begin in.
template <std::size_t... F>
constexpr std::array<SearchFn, sizeof...(F)> wide_table(std::index_sequence<F...>) {
  return {&search_wide<static_cast<unsigned>(F)>...};
}
template <std::size_t... F>
constexpr std::array<SearchFn, sizeof...(F)> narrow_table(std::index_sequence<F...>) {
  return {&search_narrow<static_cast<unsigned>(F)>...};
}
constexpr auto kWideByFirstWord = wide_table(std::make_index_sequence<13>{});
constexpr auto kNarrowByFirstWord = narrow_table(std::make_index_sequence<13>{});

std::uint32_t shani_wide_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                                std::optional<Solution>& found) {
  return kWideByFirstWord[first_lane_word(job)](job, first, count, found);
}

std::uint32_t shani_narrow_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                                  std::optional<Solution>& found) {
  return kNarrowByFirstWord[first_lane_word(job)](job, first, count, found);
}

// Independent blocks (the benchmark's and tests' path) keep their schedule in registers, where four
// lanes fit best.
constexpr unsigned kCompressLanes = 4;

void shani_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  __m128i abef[kCompressLanes], cdgh[kCompressLanes], w[kCompressLanes][4];
  for (unsigned n = 0; n < kCompressLanes; ++n) {
    load_state(states[n], abef[n], cdgh[n]);
    for (int r = 0; r < 4; ++r) {
      w[n][r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[n] + 16 * r)),
                                 byte_swap_mask());
    }
  }
  compress_n<kCompressLanes>(abef, cdgh, w);
  for (unsigned n = 0; n < kCompressLanes; ++n) {
    __m128i abcd, efgh;
    unpack_state(abef[n], cdgh[n], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[n].data()), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[n].data() + 4), efgh);
  }
}

constexpr MinerKernel kShaniWide{"sha-ni", shani_wide_search, shani_compress_lanes, kCompressLanes};
constexpr MinerKernel kShaniNarrow{"sha-ni-narrow", shani_narrow_search, shani_compress_lanes, kCompressLanes};
constexpr std::array<const MinerKernel*, 2> kShaniShapes{&kShaniWide, &kShaniNarrow};

}  // namespace

std::span<const MinerKernel* const> shani_shapes_if_built() { return kShaniShapes; }

}  // namespace qor::miner::detail
