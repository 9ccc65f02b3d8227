// AVX-512 kernel: sixteen nonces per vector, one 32-bit lane each, two independent vectors per call.
// Rotations and the three-input Boolean functions are single instructions here. Of each attempt's first
// final block only one or two words depend on the nonce's low half, so the rounds before them (and the
// first schedule words' fixed terms) are done once per batch; the second hash's padding is fixed, so its
// part is done once per process. Built with -mavx512f; only reached after the CPU and OS checks in
// select_kernel().
#include <immintrin.h>

#include <array>
#include <utility>

#include "kernel_driver.h"

// GCC 12's AVX-512 intrinsics fill their unused mask operand from a self-initialised variable, which
// -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qor::miner::detail {
namespace {

using V = __m512i;

constexpr std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t big_sigma0(std::uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
constexpr std::uint32_t big_sigma1(std::uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
constexpr std::uint32_t small_sigma0(std::uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
constexpr std::uint32_t small_sigma1(std::uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

[[gnu::always_inline]] inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
// A pointer whose target the compiler cannot read ahead, so its words stay memory operands.
template <typename T>
[[gnu::always_inline]] inline const T* opaque(const T* p) {
  __asm__("" : "+r"(p));
  return p;
}
[[gnu::always_inline]] inline V splat(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
// The rotate count must be a compile-time constant for the intrinsic.
template <int N>
[[gnu::always_inline]] inline V ror(V x) { return _mm512_ror_epi32(x, N); }
// Truth tables: 0x96 = a ^ b ^ c, 0xb8 = b ? c : a (Ch), 0xe8 = majority (Maj).
[[gnu::always_inline]] inline V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
[[gnu::always_inline]] inline V small_sigma0(V x) { return xor3(ror<7>(x), ror<18>(x), _mm512_srli_epi32(x, 3)); }
[[gnu::always_inline]] inline V small_sigma1(V x) { return xor3(ror<17>(x), ror<19>(x), _mm512_srli_epi32(x, 10)); }

// What every lane of a compression shares, as plain words: the adds take them as broadcast memory
// operands, so the whole record stays a few cache lines. The state after the shared rounds and the
// first lane-dependent round without its message word, K + W for fixed words, the schedule's fixed
// partial sums (the whole word where every term is fixed), the fixed input words, and the state added
// back at the end.
struct Shared {
  std::uint32_t state[8];
  std::uint32_t init[8];
  std::uint32_t kw[64];
  std::uint32_t part[64];
  std::uint32_t word[16];
};

template <unsigned Mask>
constexpr void prepare_shared(Shared& out, const Sha256State& init, const std::uint32_t (&words)[16]) {
  constexpr Shape shape = make_shape(Mask);
  std::uint32_t w[64] = {};
  for (int t = 0; t < 16; ++t) w[t] = shape.fixed[t] ? words[t] : 0;
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t terms[4] = {shape.fixed[t - 2] ? small_sigma1(w[t - 2]) : 0u, shape.fixed[t - 7] ? w[t - 7] : 0u,
                                    shape.fixed[t - 15] ? small_sigma0(w[t - 15]) : 0u,
                                    shape.fixed[t - 16] ? w[t - 16] : 0u};
    const std::uint32_t sum = terms[0] + terms[1] + terms[2] + terms[3];
    if (shape.fixed[t]) w[t] = sum;
    out.part[t] = sum;
  }
  for (int t = 0; t < 64; ++t) out.kw[t] = kSha256K[t] + w[t];
  for (int t = 0; t < 16; ++t) out.word[t] = w[t];
  std::uint32_t a = init[0], b = init[1], c = init[2], d = init[3], e = init[4], f = init[5], g = init[6], h = init[7];
  for (int t = 0; t < shape.first; ++t) {
    const std::uint32_t t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + kSha256K[t] + w[t];
    const std::uint32_t t2 = big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
    h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  // Round `first` without its message word, which each lane adds to a and e.
  const std::uint32_t t1 = h + big_sigma1(e) + ((e & f) ^ (~e & g)) + kSha256K[shape.first];
  const std::uint32_t t2 = big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
  const std::uint32_t next[8] = {t1 + t2, a, b, c, d + t1, e, f, g};
  for (int i = 0; i < 8; ++i) out.state[i] = next[i];
  for (int i = 0; i < 8; ++i) out.init[i] = init[i];
}

// Schedule words a compression's lanes keep: the loop's last turn forms two past round 63 it never uses.
constexpr int kWords = 66;

struct Lanes {
  V a, b, c, d, e, f, g, h;
  V hkw;  // h + K + W of the coming round
};

// A word written where the compiler cannot see its value, so later rounds read it back as a memory
// operand instead of holding it in a register across the rounds.
[[gnu::always_inline]] inline void store(V& slot, V v) {
  __asm__("vmovdqa64 %[v], %[slot]" : [slot] "=m"(slot) : [v] "v"(v));
}

// Schedule word T of the lanes: only the lane-dependent terms, plus the fixed ones' sum.
template <unsigned Mask, int T>
[[gnu::always_inline]] inline void schedule(V (&w)[kWords], const Shared& sh) {
  constexpr Shape shape = make_shape(Mask);
  if constexpr (!shape.fixed[T]) {
    V terms[5];
    int n = 0;
    if constexpr (!shape.fixed[T - 16]) terms[n++] = w[T - 16];
    if constexpr (!shape.fixed[T - 7]) terms[n++] = w[T - 7];
    if constexpr (!shape.fixed[T - 15]) terms[n++] = small_sigma0(w[T - 15]);
    if constexpr (shape.part[T]) terms[n++] = splat(sh.part[T]);
    if constexpr (!shape.fixed[T - 2]) terms[n++] = small_sigma1(w[T - 2]);
    V v = terms[0];
    for (int i = 1; i < n; ++i) v = add(v, terms[i]);
    store(w[T], v);
  } else {
    store(w[T], splat(sh.part[T]));  // the loop reads every word
  }
}

// h + K (+ W): K + W as a broadcast memory operand, h first as it is ready long before the word.
template <unsigned Mask, int T>
[[gnu::always_inline]] inline V h_kw(V h, const V (&w)[kWords], const Shared& sh) {
  V out;
  if constexpr (make_shape(Mask).fixed[T]) {
    __asm__("vpaddd %[kw]%{1to16%}, %[h], %[out]" : [out] "=v"(out) : [h] "v"(h), [kw] "m"(sh.kw[T]));
  } else {
    __asm__("vpaddd %[kw]%{1to16%}, %[h], %[out]\n\t"
            "vpaddd %[w], %[out], %[out]"
            : [out] "=&v"(out)
            : [h] "v"(h), [kw] "m"(sh.kw[T]), [w] "m"(w[T]));
  }
  return out;
}

// The round itself, given the next round's h + K + W, in assembly: two groups of lanes need most of the
// 32 registers for their states, and GCC's own allocation of the rounds spilled them. t1 is summed once
// and both e and a take it last: five adds a round. Taking h + K + W + d ahead for e and a as the new e
// with d taken back out shortened e's chain by one operation but cost an add; with two groups in flight
// the vector units bind, not the chains (measured 62.5 -> 60.8 cycles an attempt on Zen 5 without it);
// in the rounds before the loop alone, which form no schedule words, it measured 0.5-2% slower too.
// Sigma0 and Maj first, or e's chain first with a's last add at the end, measured the same as this. Ch
// overwrites g (the next h, already in next_hkw); where the caller still needs it, GCC copies it first.
[[gnu::always_inline]] inline void step(Lanes& s, V next_hkw) {
  V e = s.hkw, g = s.g, t0, a, t2;
  __asm__(
      "vprord $6, %[ie], %[t0]\n\t"
      "vprord $11, %[ie], %[a]\n\t"
      "vpternlogd $0xb8, %[f], %[ie], %[g]\n\t"  // Ch(e, f, g)
      "vprord $25, %[ie], %[t2]\n\t"
      "vpaddd %[g], %[e], %[e]\n\t"
      "vpternlogd $0x96, %[t2], %[a], %[t0]\n\t"  // Sigma1(e)
      "vpaddd %[t0], %[e], %[e]\n\t"              // t1
      "vprord $2, %[ia], %[t0]\n\t"
      "vprord $13, %[ia], %[t2]\n\t"
      "vprord $22, %[ia], %[g]\n\t"
      "vpternlogd $0x96, %[g], %[t2], %[t0]\n\t"  // Sigma0(a)
      "vmovdqa64 %[ia], %[a]\n\t"
      "vpternlogd $0xe8, %[c], %[b], %[a]\n\t"  // Maj(a, b, c)
      "vpaddd %[t0], %[a], %[a]\n\t"
      "vpaddd %[e], %[a], %[a]\n\t"
      "vpaddd %[d], %[e], %[e]"
      : [e] "+&v"(e), [g] "+&v"(g), [t0] "=&v"(t0), [a] "=&v"(a), [t2] "=&v"(t2)
      : [ia] "v"(s.a), [b] "v"(s.b), [c] "v"(s.c), [d] "v"(s.d), [ie] "v"(s.e), [f] "v"(s.f));
  s.h = s.g;
  s.g = s.f;
  s.f = s.e;
  s.e = e;
  s.d = s.c;
  s.c = s.b;
  s.b = s.a;
  s.a = a;
  s.hkw = next_hkw;
}

// A round with the next round's h + K + W and, with `Schedule`, its schedule word.
template <unsigned Mask, int T, bool Schedule = true>
[[gnu::always_inline]] inline void round(Lanes& s, V (&w)[kWords], const Shared& sh) {
  V next_hkw{};
  if constexpr (T < 63) {
    if constexpr (Schedule && T + 1 >= 16) schedule<Mask, T + 1>(w, sh);
    next_hkw = h_kw<Mask, T + 1>(s.g, w, sh);
  }
  step(s, next_hkw);
}

// K for the loop, one past the last round: its last turn forms a word it never uses.
constexpr std::array<std::uint32_t, 65> kLoopK = [] {
  std::array<std::uint32_t, 65> k{};
  for (int t = 0; t < 64; ++t) k[t] = kSha256K[t];
  return k;
}();

// Round t + J of the loop (w and kw point at round t): `next` holds the words of rounds t + J and
// t + J + 1, in slots J % 2 and (J + 1) % 2.
template <int J>
[[gnu::always_inline]] inline void loop_step(Lanes& s, const V (&next)[2], const std::uint32_t* kw) {
  V hkw;
  __asm__("vpaddd %[kw]%{1to16%}, %[g], %[hkw]\n\t"
          "vpaddd %[w], %[hkw], %[hkw]"
          : [hkw] "=&v"(hkw)
          : [g] "v"(s.g), [kw] "m"(kw[J + 1]), [w] "v"(next[(J + 1) % 2]));
  step(s, hkw);
}

// The schedule word two rounds ahead, in the slot of the word it no longer needs: a round's own word is
// ready a whole round before its h + K + W is formed, so the rounds never wait for the schedule.
template <int J>
[[gnu::always_inline]] inline void loop_schedule(V (&next)[2], V* w) {
  V x, y, z;
  __asm__(
      "vprord $18, %[w13], %[y]\n\t"
      "vpsrld $3, %[w13], %[z]\n\t"
      "vprord $7, %[w13], %[x]\n\t"
      "vpternlogd $0x96, %[z], %[y], %[x]\n\t"  // sigma0(w[t - 15])
      "vpaddd %[w14], %[x], %[x]\n\t"
      "vpaddd %[w5], %[x], %[x]\n\t"
      "vprord $17, %[w0], %[y]\n\t"
      "vprord $19, %[w0], %[z]\n\t"
      "vpsrld $10, %[w0], %[w0]\n\t"
      "vpternlogd $0x96, %[z], %[y], %[w0]\n\t"  // sigma1(w[t - 2])
      "vpaddd %[x], %[w0], %[w0]\n\t"
      "vmovdqa64 %[w0], %[out]"
      : [w0] "+&v"(next[J % 2]), [x] "=&v"(x), [y] "=&v"(y), [z] "=&v"(z), [out] "=m"(w[J + 2])
      : [w13] "m"(w[J - 13]), [w14] "m"(w[J - 14]), [w5] "m"(w[J - 5]));
}

// Both groups' schedule words (two rounds ahead, so no round here waits for them), then both groups'
// rounds. The other order, rounds first, measured some 1.5% slower on Zen 5 once the loop stopped
// forming words 64 and 65: the schedule's operations enter the scheduler ahead of the chains that need
// the ports least. Each group's schedule word just before its own round, or both between the two rounds,
// measured the same; the second group's after its round, 40% slower. Both groups' rounds in one block,
// operation by operation in turn, leave GCC too few registers: it spilled, 1.6 times as slow.
template <int J, int G>
[[gnu::always_inline]] inline void loop_round_groups(Lanes (&s)[G], V (&next)[G][2], V (&w)[G][kWords],
                                                     const std::uint32_t* kw, int t) {
  // The last turn's last two words would be 64 and 65, which no round reads.
  if (J < 6 || t < 56) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) loop_schedule<J>(next[g], w[g] + t);
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) loop_step<J>(s[g], next[g], kw + t);
}

// Rounds 16 to 63 as a loop of eight, which returns the state's roles to their places; every schedule
// word is formed whole here, fixed terms included. The hot code must fit the core's op cache: with the
// rounds up to the last word with a fixed term unrolled (32 of them), two groups were some 4,200
// instructions and ran at 91 cycles an attempt, this way 63; forming words 16 to 33 from their fixed
// sums ahead of a loop (some 600 instructions more) measured 77. The schedule stays in memory, read as
// operands, but for the two words the next sigma1 terms need. Forming each word three, four or six
// rounds ahead from memory instead measured 64 to 65 cycles against 61; the loop out of line, one copy
// for both compressions, no different. Rounds 16 to 23 unrolled with words 18 to 25 formed from their
// fixed sums and lane terms only (some 60 fewer operations a group, 400 more instructions) measured
// within 0.5% of this, for either compression or both; so did a hint that the last turn is rare. Words
// 18 to 31 of the first hash formed ahead from their fixed sums (some 90 fewer operations a group) and
// only read by the loop: skipped by a C++ test of t, GCC peels the first two turns into a second copy of
// sixteen rounds (25 KB of code against 18, perhaps the 77 above); skipped by a branch inside the loop's
// assembly, with the words formed in rounds 3 to 15, 1.6 KB more and 5-9% slower, with them formed in a
// compact loop of sigma1 and w[t - 7] before those rounds, 4% slower. In both the untouched second
// hash's loop was among the parts that slowed (perf samples), and the first hash's loop, 14 of its 46
// words gone, took only 3% fewer samples: the schedule's operations mostly fill slots the rounds leave
// idle, so leaving some out gains little. With this loop out of line, one copy for both hashes, within
// 1% either way; forming the second hash's words 18 to 31 ahead as well, 4% slower.
template <int From, int G, std::size_t... J>
[[gnu::always_inline]] inline void loop_rounds(Lanes (&s)[G], V (&w)[G][kWords], const std::uint32_t* kw,
                                               std::index_sequence<J...>) {
  V next[G][2];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) next[g][0] = w[g][From], next[g][1] = w[g][From + 1];
#pragma GCC unroll 1
  for (int t = From; t < 64; t += 8) (loop_round_groups<static_cast<int>(J), G>(s, next, w, kw, t), ...);
}

// Round T of every group in turn: the groups' chains are independent, so one group's adds fill the
// cycles that the other's chain leaves idle.
template <unsigned Mask, int T, int G, std::size_t... Group>
[[gnu::always_inline]] inline void round_groups(Lanes (&s)[G], V (&w)[G][kWords], const Shared& sh,
                                                std::index_sequence<Group...>) {
  (round<Mask, T, false>(s[Group], w[Group], sh), ...);
}

template <unsigned Mask, int G, std::size_t... I>
[[gnu::always_inline]] inline void rounds_from(Lanes (&s)[G], V (&w)[G][kWords], const Shared& sh,
                                               std::index_sequence<I...>) {
  constexpr int kFrom = make_shape(Mask).first + 1;
  (round_groups<Mask, kFrom + static_cast<int>(I), G>(s, w, sh, std::make_index_sequence<G>{}), ...);
}

// One compression of G groups of sixteen lanes whose fixed words are those of `Mask`; `w` holds the
// lane-dependent input words. Gives the digest words (init added back); the caller's unused ones cost
// nothing, as everything here is inlined.
template <unsigned Mask, int G>
[[gnu::always_inline]] inline void compress(Lanes (&out)[G], V (&w)[G][kWords], const Shared& sh) {
  constexpr int kFirst = make_shape(Mask).first;
  static_assert(kFirst < 16, "some word must differ between lanes");
  Lanes s[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    s[g] = {add(splat(sh.state[0]), w[g][kFirst]), splat(sh.state[1]), splat(sh.state[2]), splat(sh.state[3]),
            add(splat(sh.state[4]), w[g][kFirst]), splat(sh.state[5]), splat(sh.state[6]), splat(sh.state[7]),
            h_kw<Mask, kFirst + 1>(splat(sh.state[7]), w[g], sh)};
  }
  // The loop forms every schedule word from all sixteen input words, fixed ones included.
  constexpr Shape kShape = make_shape(Mask);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      if (kShape.fixed[t]) store(w[g][t], splat(sh.word[t]));
    }
    // The loop starts with the words of its first two rounds.
    schedule<Mask, 16>(w[g], sh);
    schedule<Mask, 17>(w[g], sh);
  }
  rounds_from<Mask, G>(s, w, sh, std::make_index_sequence<15 - kFirst>{});
  loop_rounds<16, G>(s, w, kLoopK.data(), std::make_index_sequence<8>{});
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    out[g] = {add(s[g].a, splat(sh.init[0])), add(s[g].b, splat(sh.init[1])), add(s[g].c, splat(sh.init[2])),
              add(s[g].d, splat(sh.init[3])), add(s[g].e, splat(sh.init[4])), add(s[g].f, splat(sh.init[5])),
              add(s[g].g, splat(sh.init[6])), add(s[g].h, splat(sh.init[7])), V{}};
  }
}

// Built at compile time: a call here, between the two compressions, would cost every live register.
// Its words are read through an opaque pointer, so they stay broadcast memory operands rather than
// constants built in registers on the shuffle port.
constexpr Shared kSecondShared = [] {
  Shared s{};
  const std::uint32_t words[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
  prepare_shared<kSecondHashMask>(s, kSha256Iv, words);
  return s;
}();

// Per batch: the final block's words for a nonce whose low half is zero, and where the low half's
// four bytes land. They span `first` and, unless `OneWord`, the word after it; the high half and the
// padding stay fixed while the high half does (the lanes of one call never straddle a change of it).
template <int First, bool OneWord>
struct BatchShape {
  static constexpr unsigned kMask = final_block_mask(First, OneWord);
  static constexpr int kLaneWords = OneWord ? 1 : 2;
};
struct Batch {
  Shared shared;
  std::uint32_t fixed_part[2];
  __m128i left[2], right[2];  // each word's low-half bytes: (low << left) | (low >> right), 32+ gives none
  Sha256State midstate{};
  std::uint64_t high = 0;
  bool valid = false;
  // Kept across the thread's searches of the same final block: made afresh, its scalar schedule and
  // shared rounds cost each search of 256 nonces some 3 % (Zen 5, same process, alternating, both
  // link orders).
  FinalBlockKey block;
};

// The thread's batch, kept while its searches are of the same final block; the midstate and the high
// half are checked every call.
Batch& thread_batch(const MidstateJob& job) {
  static thread_local Batch batch;
  if (batch.valid && !batch.block.same(job)) batch.valid = false;
  return batch;
}

template <int First, bool OneWord>
void prepare_batch(Batch& batch, const MidstateJob& job, std::uint64_t high) {
  std::uint32_t words[16];
  final_words(job, high << 32, words);
  prepare_shared<BatchShape<First, OneWord>::kMask>(batch.shared, job.midstate, words);
  // The low half's big-endian bytes start at byte `start` of the block (before it when some of them
  // sit in the block before, which the driver's midstate covers).
  const int start = nonce_end(job) - 4;
  for (int k = 0; k < BatchShape<First, OneWord>::kLaneWords; ++k) {
    const int word = First + k;
    batch.fixed_part[k] = words[word];
    const int d = 4 * word - start;  // where the word starts relative to the low half's bytes
    // Outside -3..3 the word holds none of them; a count of 32 shifts everything out.
    const bool none = d > 3 || d < -3;
    batch.left[k] = _mm_cvtsi32_si128(none || d < 0 ? 32 : 8 * d);
    batch.right[k] = _mm_cvtsi32_si128(none || d >= 0 ? 32 : -8 * d);
  }
  batch.midstate = job.midstate;
  batch.high = high;
  batch.block.take(job);
  batch.valid = true;
}

// Groups of sixteen lanes per call: two groups' rounds are independent, so each fills the cycles the
// other's chain of two-cycle operations leaves idle (one group measured 73-75 cycles an attempt).
constexpr int kGroups = 2;
constexpr unsigned kBatchLanes = 16 * kGroups;

// Gives the lanes that may meet the target as a mask; only their states are written.
template <int First, bool OneWord>
std::uint32_t hash_batch(Batch& batch, const MidstateJob& job, std::uint64_t first_nonce,
                         Sha256State* out) {
  static_assert(kBatchLanes == 32, "one bit a lane");
  const std::uint64_t high = first_nonce >> 32;
  if (static_cast<std::uint32_t>(first_nonce) > 0xffffffffu - (kBatchLanes - 1)) {
    // The high half changes inside these lanes (once per 2^32 nonces).
    for (unsigned n = 0; n < kBatchLanes; ++n) portable_lane(job, first_nonce + n, &out[n]);
    return ~0u;
  }
  if (!batch.valid || batch.high != high || batch.midstate != job.midstate) prepare_batch<First, OneWord>(batch, job, high);
  V w[kGroups][kWords];
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const V low = add(splat(static_cast<std::uint32_t>(first_nonce) + 16 * static_cast<unsigned>(g)),
                      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    for (int k = 0; k < BatchShape<First, OneWord>::kLaneWords; ++k) {
      const V bytes = _mm512_or_si512(_mm512_sll_epi32(low, batch.left[k]), _mm512_srl_epi32(low, batch.right[k]));
      store(w[g][First + k], _mm512_or_si512(splat(batch.fixed_part[k]), bytes));
    }
  }
  Lanes digest[kGroups];
  compress<BatchShape<First, OneWord>::kMask, kGroups>(digest, w, batch.shared);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const Lanes& d = digest[g];
    store(w[g][0], d.a); store(w[g][1], d.b); store(w[g][2], d.c); store(w[g][3], d.d);
    store(w[g][4], d.e); store(w[g][5], d.f); store(w[g][6], d.g); store(w[g][7], d.h);
  }
  compress<kSecondHashMask, kGroups>(digest, w, *opaque(&kSecondShared));
  // The driver decides on the first word unless it equals the target's, so only lanes not above it
  // (rare) need a state, which the portable lane gives whole; the others are never read. Handing back
  // every lane's first word (two states a vector, eight permutes and stores a group) for the driver to
  // compare all 32 measured 3-4% slower on Zen 5.
  std::uint32_t candidates = 0;
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const unsigned group = _mm512_cmple_epu32_mask(digest[g].a, splat(job.target_word0));
    candidates |= static_cast<std::uint32_t>(group) << (16 * g);
  }
  for (std::uint32_t left = candidates; left != 0; left &= left - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(left));
    portable_lane(job, first_nonce + lane, &out[lane]);
  }
  return candidates;
}

// Tails shorter than a batch go through the portable lane.
void compress1(Sha256State& state, const std::uint8_t* block) { sha256_compress_portable(state, block); }

template <int First, bool OneWord>
std::uint32_t search_from(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  Batch& batch = thread_batch(job);
  return search_driver<kBatchLanes>(
      job, first, count, found, compress1,
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { return hash_batch<First, OneWord>(batch, j, nonce, out); },
      portable_lane);
}

template <bool OneWord, std::size_t... F>
constexpr auto make_search_table(std::index_sequence<F...>) {
  return std::array<SearchFn, sizeof...(F)>{&search_from<static_cast<int>(F), OneWord>...};
}
// Every word the nonce's low half can begin in (it ends by byte 55 of the final block), reaching into
// the next word or not.
constexpr auto kSearchOneWord = make_search_table<true>(std::make_index_sequence<13>{});
constexpr auto kSearchTwoWords = make_search_table<false>(std::make_index_sequence<13>{});

std::uint32_t avx512_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found) {
  const auto& table = lane_half_in_one_word(job) ? kSearchOneWord : kSearchTwoWords;
  return table[static_cast<std::size_t>(first_lane_word(job))](job, first, count, found);
}

void avx512_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  // Independent blocks and states: nothing is shared, every word differs.
  alignas(64) std::uint32_t lanes[16][16];
  V w[kWords];
  for (int i = 0; i < 16; ++i) {
    for (int n = 0; n < 16; ++n) lanes[i][n] = load_be32(blocks[n] + 4 * i);
    w[i] = _mm512_load_si512(reinterpret_cast<const V*>(lanes[i]));
  }
  V init[8];
  for (int i = 0; i < 8; ++i) {
    for (int n = 0; n < 16; ++n) lanes[i][n] = states[n][i];
    init[i] = _mm512_load_si512(reinterpret_cast<const V*>(lanes[i]));
  }
  Shared none{};
  for (int t = 0; t < 64; ++t) none.kw[t] = kSha256K[t];
  Lanes s{init[0], init[1], init[2], init[3], init[4], init[5], init[6], init[7], h_kw<0, 0>(init[7], w, none)};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (round<0, static_cast<int>(I)>(s, w, none), ...);
  }(std::make_index_sequence<64>{});
  const V last[8] = {s.a, s.b, s.c, s.d, s.e, s.f, s.g, s.h};
  for (int i = 0; i < 8; ++i) {
    _mm512_store_si512(reinterpret_cast<V*>(lanes[i]), add(last[i], init[i]));
    for (int n = 0; n < 16; ++n) states[n][i] = lanes[i][n];
  }
}

constexpr MinerKernel kAvx512{"avx512", avx512_search, avx512_compress_lanes, 16};

}  // namespace

const MinerKernel* avx512_kernel_if_built() { return &kAvx512; }

}  // namespace qor::miner::detail
