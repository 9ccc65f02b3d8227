// AVX2 kernel: eight nonces per vector, one 32-bit lane each, for CPUs with neither the SHA unit nor
// AVX-512. Of each attempt's first final block only one or two words depend on the nonce's low half, so
// the rounds before them and every schedule term that never sees them are done once per batch; the
// second hash's padding words are fixed, so its schedule terms over them are done once per process.
// Built with -mavx2; only reached after the CPU and OS checks in select_kernel().
#include <immintrin.h>

#include <array>
#include <bit>
#include <span>
#include <utility>

#include "kernel_driver.h"

namespace qor::miner::detail {
namespace {

using V = __m256i;

inline std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline std::uint32_t big_sigma0(std::uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
inline std::uint32_t big_sigma1(std::uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
inline std::uint32_t small_sigma0(std::uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
inline std::uint32_t small_sigma1(std::uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

[[gnu::always_inline]] inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
[[gnu::always_inline]] inline V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
[[gnu::always_inline]] inline V splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
template <int N>
[[gnu::always_inline]] inline V ror(V x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
}
[[gnu::always_inline]] inline V big_sigma0(V x) { return bxor(bxor(ror<2>(x), ror<13>(x)), ror<22>(x)); }
[[gnu::always_inline]] inline V big_sigma1(V x) { return bxor(bxor(ror<6>(x), ror<11>(x)), ror<25>(x)); }

// The round constants, one per lane, for the rolled rounds (which read every word from `w`) and for
// compressions without a shared K + W table (independent blocks): a memory operand of the add, where a
// constant built in a register would cost a broadcast on the shuffle port every round.
struct alignas(32) SplatK {
  std::uint32_t lanes[64][8];
};
constexpr SplatK make_splat_k() {
  SplatK k{};
  for (int t = 0; t < 64; ++t) {
    for (int n = 0; n < 8; ++n) k.lanes[t][n] = kSha256K[t];
  }
  return k;
}
constexpr SplatK kSplatK = make_splat_k();
[[gnu::always_inline]] inline const V& splat_k(int t) { return *reinterpret_cast<const V*>(kSplatK.lanes[t]); }

// From round 12 or 16 on the rounds run as a loop (see loop_from): fully unrolled, the kernel outgrows
// the core's op cache and instruction cache, and then decoding, not the vector units, sets the pace
// (measured 10 % slower). Each round of the loop makes the schedule word four rounds ahead, so the
// word's work is ready for the core to run beside the rounds' chains; the loop makes its words (16 or
// 20 on) in full from `w`, the fixed input words copied there, and those before have the shape's fixed
// terms (the unrolled rounds make them, see spread_word). Zen 3's op cache (4K operations) and four
// decoders bind sooner than Zen 5's; on Zen 3 (same process, alternating, both link orders), against
// the loop from 28 to 60: from 20 to 60 3.5 to 4.5 % fewer cycles; from 16 to 64 (four words made for
// nothing) 3.5 to 4 % fewer again; from 12 to 60 where the shape allows 1 to 4 % fewer again. Tried
// there and dropped: rounds 56 to 63 unrolled after a loop from 16 (16 rounds more code), 4 to 7 %
// slower; the loop from 8, eight words ahead, for the second hash no different, for every shape that
// allows it up to 3 % slower (its words lose their fixed terms); leads of two no different, three 2 %
// slower; the loop out of line, one copy for both compressions, 4 to 5 % slower; the word two back
// kept in a register instead of loaded, 1 to 3.5 % slower; the word's work ahead of the round no
// different; the loop from 12 to 64 entered at its turn's fifth round (rounds 60 to 63 in the loop,
// four words made for nothing) 1.5 to 2.5 % slower; loops aligned to 64 bytes no different; -mtune for
// Zen 3, Haswell or generic within 1 % of Skylake's; rounds 4 to 11 as a loop of their own no
// different; the loop's words 16 to 31 made from their fixed terms in the unrolled rounds before it and
// the loop's first turns making none, 3 to 6 % slower; the fixed input words kept in place across calls
// instead of copied each call no different. For the loop's two forms, see LoopForm.
// Measured on Zen 5 against the loop from 28 to 60 (263 cycles an attempt): two groups of eight lanes
// per call, some 8,700 instructions, about 10 % slower; turns of sixteen rounds 22 % slower; leads of two to eight no
// better; -mtune for Zen 3, Haswell, Ice Lake or generic 3 to 15 % slower; the loop out of line, one
// copy for both compressions, no different. With the rounds in assembly (no spills): the loop from
// round 20 (fixed input words read back from `w`) or 36 no better than from 28; with the unrolled
// rounds' words spread out, the loop from 36 (some 900 instructions more) 40 % slower. The loop ending
// at 52, its last turn and rounds 60 to 63 unrolled, 8 % slower; the loop from 24 to 56, its words 60
// to 63 spread over rounds 56 to 63 instead of four ahead, 1 to 2 % slower (rounds 60 to 63 are not
// idle); loops aligned to 32 or 64 bytes no different.
constexpr int kLead = 4;
// The loop runs from 12 to 60, rounds 60 to 63 after it, unless the shape's first lane-dependent
// round is 12 (the loop starts after it): then from 16 to 64, its last turn making words no round
// reads. Six turns either way.
constexpr int loop_from(unsigned mask) { return make_shape(mask).first < 12 ? 12 : 16; }
constexpr int loop_end(unsigned mask) { return loop_from(mask) + 48; }
constexpr int kShapedWords = 16 + kLead;  // at most
constexpr int kUnrolledRounds = 16;        // before the loop, at most
constexpr int kWords = 64 + kLead;
// Words 16 to 31 take their older terms, sigma0(w[u - 15]) + w[u - 16], from the input words and word
// 16; where the batch fixes both, their sum is made once per batch and the multiply form's loop adds it
// from memory in its turns up to round 28 (making words up to 31): some 200 vector operations fewer a
// call, 2.2 % fewer cycles an attempt on Zen 3 (same process, alternating, both link orders). Its code
// must stay small: with four rounds a turn the second loop's code took back all but 0.3 % of it, the
// first turns unrolled instead made it 11 % slower, and with the shift form's eight rounds a turn 13 %.
constexpr int kOldTermWords = 32;
constexpr int kOldTermsLoopEnd = 28;

// The loop is built in two forms and the start-up timing runs the faster one on this core. Zen 3 runs
// vector shifts on two of its four pipes, which the rounds' Sigmas already crowd: there the loop
// schedule's sigma left shifts as multiplies by powers of two (vpmulld, on another pipe, its longer
// latency off the rounds' chains), two rounds a turn, take 3 to 5 % fewer cycles an attempt (same
// process, alternating, both link orders; either half alone less sure, 0 to 6 % and 1 to 4 %). On
// Haswell to Skylake a vpmulld is two operations on the shift ports with ten cycles' latency, so there
// the shifts, eight rounds a turn (the state's renaming comes back to itself), are likely the faster.
// Tried on Zen 3 and dropped: the rounds' Sigma1 left shifts as multiplies too, 0.5 % fewer in one
// link order and 3 % more in the other; Sigma0's, or both, or the unrolled rounds' schedule pieces' no
// better; the multipliers kept in registers no different;
// each round writing the next a over d and the next e over h, so that four rounds come back to the
// same registers (no moves at the turn's end, one subtract more a round), 2 % slower; eight rounds a
// turn (no moves either) 4 to 5 % slower; the loop run on to round 64 (four words made for nothing
// instead of rounds 60 to 63 unrolled) 2.6 % slower. Run twice, the loop adds 80 % to an attempt's
// cycles, so that is where they go: without the schedule's sigma0 (wrong digests, to measure) it takes
// 13 % fewer, about its share of the vector operations. Two rounds a turn instead of four measured no
// different, and keep the loop of the older terms (see kOldTermWords) small.
enum class LoopForm { kShifts, kMultiplies };
constexpr int turn_rounds(LoopForm form) { return form == LoopForm::kShifts ? 8 : 2; }
struct alignas(32) SplatPow2 {
  std::uint32_t lanes[4][8];
};
constexpr int kScheduleLeftShifts[4] = {25, 14, 15, 13};  // sigma0's two, then sigma1's
constexpr SplatPow2 make_splat_pow2() {
  SplatPow2 p{};
  for (int i = 0; i < 4; ++i) {
    for (int n = 0; n < 8; ++n) p.lanes[i][n] = 1u << kScheduleLeftShifts[i];
  }
  return p;
}
constexpr SplatPow2 kSplatPow2 = make_splat_pow2();
[[gnu::always_inline]] inline const V& schedule_pow2(int i) { return *reinterpret_cast<const V*>(kSplatPow2.lanes[i]); }

// What every lane of a compression shares, prepared from the fixed words: the state after the shared
// rounds and the first lane-dependent round's fixed half, K + W for fixed words, the schedule's
// fixed partial sums, and the state added back at the end.
struct Shared {
  V state[8];       // a..h after round `first`, but a and e without that round's message word
  V bc;             // b ^ c after round `first`, for the next round's majority
  V init[8];
  V kw[kUnrolledRounds];  // K + W for a fixed word, K alone for a lane-dependent one
  V part[kShapedWords];
  V fixed_w[kShapedWords];  // the fixed words that the rolled rounds read back
  V old_terms[kOldTermWords];  // sigma0(w[u - 15]) + w[u - 16] of word u where both are fixed
};

template <unsigned Mask>
void prepare_shared(Shared& out, const Sha256State& init, const std::uint32_t (&words)[16]) {
  constexpr Shape shape = make_shape(Mask);
  // Only the unrolled rounds and words read these; the loop makes its words whole from `w`.
  std::uint32_t w[kShapedWords] = {};
  for (int t = 0; t < 16; ++t) w[t] = shape.fixed[t] ? words[t] : 0;
  for (int t = 16; t < kShapedWords; ++t) {
    const std::uint32_t terms[4] = {shape.fixed[t - 2] ? small_sigma1(w[t - 2]) : 0u, shape.fixed[t - 7] ? w[t - 7] : 0u,
                                    shape.fixed[t - 15] ? small_sigma0(w[t - 15]) : 0u,
                                    shape.fixed[t - 16] ? w[t - 16] : 0u};
    const std::uint32_t sum = terms[0] + terms[1] + terms[2] + terms[3];
    if (shape.fixed[t]) w[t] = sum;
    out.part[t] = splat(sum);
  }
  for (int t = 0; t < kShapedWords; ++t) out.fixed_w[t] = splat(w[t]);
  for (int u = 16; u < kOldTermWords; ++u) {
    out.old_terms[u] = splat(shape.fixed[u - 15] && shape.fixed[u - 16] ? small_sigma0(w[u - 15]) + w[u - 16] : 0u);
  }
  // A lane-dependent word stays zero here, so its entry is K alone: the rounds add their word to it.
  for (int t = 0; t < kUnrolledRounds; ++t) out.kw[t] = splat(kSha256K[t] + w[t]);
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
  for (int i = 0; i < 8; ++i) out.state[i] = splat(next[i]);
  out.bc = splat(a ^ b);
  for (int i = 0; i < 8; ++i) out.init[i] = splat(init[i]);
}

struct Lanes {
  V a, b, c, d, e, f, g, h;
  V bc;  // b ^ c: this round's a ^ b is the next round's b ^ c, so the majority costs three operations
};

// The round after h + K + W, in assembly, as the AVX-512 kernel does: GCC's own allocation of the
// rounds spilled the state (16 registers: eight state words, b ^ c and four temporaries leave three),
// some 50 stores and as many loads a turn of eight rounds beside 448 vector operations; in assembly the
// loop has none (measured on Zen 5, same process, alternating: some 10 % fewer cycles an attempt). The
// temporaries are reused freely: the core renames them, so only true dependencies order the work.
// Sigma terms are xor trees (shift, then two levels of xor), the shortest chain for six terms. The
// next e is d + t1, t1 = h + K + W + Ch + Sigma1; a's adds Maj before Sigma0. Adding d before Sigma1
// is ready shortens e's chain to five operations for one add more a round: 2 to 3 % fewer cycles on
// Zen 5 (a dependent vector operation some 1.5 cycles there), but 1.5 to 2.5 % more on Zen 3, where a
// dependent operation takes a cycle and the four pipes, not the chains, set the pace (same process,
// alternating, both link orders); Zen 5 runs the AVX-512 kernel, so this file keeps the shorter form.
// On Zen 3 Ch as (e & f) + (~e & g), two adds for the two xors, no better.
// Measured on Zen 5 in the longer form: the order matters: Sigma0 and Maj ahead of e's work 12 %
// slower, Ch after Sigma1 no different; the unrolled rounds' schedule words all made ahead of the rounds
// (none beside them) 3 % slower; the next round's e half ahead of this round's a half (it needs neither
// a nor this t1) no different; the xors joining a rotation's two shifts as adds (disjoint bits) no
// different; only the loop's rounds in this form within 1 % either way.
// Operands: the state (a, b, e, f, g in; h, d, bc updated to the next a, the next e and Maj), ab (the
// next b ^ c) and temporaries.
#define QOR_AVX2_ROUND \
      "vpxor %[g], %[f], %[t1]\n\t" \
      "vpand %[e], %[t1], %[t1]\n\t" \
      "vpxor %[g], %[t1], %[t1]\n\t"  /* Ch(e, f, g) */ \
      "vpaddd %[t1], %[h], %[h]\n\t" \
      "vpsrld $6, %[e], %[t1]\n\t" \
      "vpslld $26, %[e], %[t2]\n\t" \
      "vpsrld $11, %[e], %[t3]\n\t" \
      "vpslld $21, %[e], %[ab]\n\t" \
      "vpxor %[t2], %[t1], %[t1]\n\t" \
      "vpxor %[ab], %[t3], %[t3]\n\t" \
      "vpsrld $25, %[e], %[t2]\n\t" \
      "vpslld $7, %[e], %[ab]\n\t" \
      "vpxor %[t3], %[t1], %[t1]\n\t" \
      "vpxor %[ab], %[t2], %[t2]\n\t" \
      "vpxor %[t2], %[t1], %[t1]\n\t"  /* Sigma1(e) */ \
      "vpaddd %[t1], %[h], %[h]\n\t"   /* t1 */ \
      "vpaddd %[h], %[d], %[d]\n\t"    /* the next e */ \
      "vpsrld $2, %[a], %[t1]\n\t" \
      "vpslld $30, %[a], %[t2]\n\t" \
      "vpsrld $13, %[a], %[t3]\n\t" \
      "vpslld $19, %[a], %[ab]\n\t" \
      "vpxor %[t2], %[t1], %[t1]\n\t" \
      "vpxor %[ab], %[t3], %[t3]\n\t" \
      "vpsrld $22, %[a], %[t2]\n\t" \
      "vpslld $10, %[a], %[ab]\n\t" \
      "vpxor %[t3], %[t1], %[t1]\n\t" \
      "vpxor %[ab], %[t2], %[t2]\n\t" \
      "vpxor %[t2], %[t1], %[t1]\n\t"  /* Sigma0(a) */ \
      "vpxor %[b], %[a], %[ab]\n\t" \
      "vpand %[ab], %[bc], %[bc]\n\t" \
      "vpxor %[b], %[bc], %[bc]\n\t"   /* Maj(a, b, c) */ \
      "vpaddd %[bc], %[h], %[h]\n\t" \
      "vpaddd %[t1], %[h], %[h]" /* the next a */

// The schedule word four rounds ahead from the words it reads, into `wu`, after the round, so the
// round's chain comes first among the ready operations (no different from before the round, kept as the
// safer order); its temporaries are the round's, free once it is done (bc's Maj is used up by then).
// A left shift of the loop's schedule, as a shift or as a multiply by the power of two (LoopForm).
#define QOR_AVX2_SHL_BY_SHIFT(n, src, dst) "vpslld $" #n ", %[" #src "], %[" #dst "]\n\t"
#define QOR_AVX2_SHL_BY_MULTIPLY(n, src, dst) "vpmulld %[m" #n "], %[" #src "], %[" #dst "]\n\t"
// sigma1(w[u - 2]) into t3 (t1 and bc used up).
#define QOR_AVX2_SIGMA1_OF_W2(SHL) \
      "vmovdqa %[w2], %[t1]\n\t" \
      "vpsrld $17, %[t1], %[t3]\n\t" \
      SHL(15, t1, bc) \
      "vpxor %[bc], %[t3], %[t3]\n\t" \
      "vpsrld $19, %[t1], %[bc]\n\t" \
      "vpxor %[bc], %[t3], %[t3]\n\t" \
      SHL(13, t1, bc) \
      "vpxor %[bc], %[t3], %[t3]\n\t" \
      "vpsrld $10, %[t1], %[t1]\n\t" \
      "vpxor %[t1], %[t3], %[t3]\n\t"  /* sigma1(w[u - 2]) */
#define QOR_AVX2_SCHEDULE(SHL) \
      "vmovdqa %[w15], %[t1]\n\t" \
      "vpsrld $7, %[t1], %[t2]\n\t" \
      SHL(25, t1, t3) \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpsrld $18, %[t1], %[t3]\n\t" \
      SHL(14, t1, bc) \
      "vpxor %[bc], %[t3], %[t3]\n\t" \
      "vpsrld $3, %[t1], %[t1]\n\t" \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpxor %[t1], %[t2], %[t2]\n\t"  /* sigma0(w[u - 15]) */ \
      "vpaddd %[w16], %[t2], %[t2]\n\t" \
      "vpaddd %[w7], %[t2], %[t2]\n\t" \
      QOR_AVX2_SIGMA1_OF_W2(SHL) \
      "vpaddd %[t3], %[t2], %[t2]\n\t" \
      "vmovdqa %[t2], %[wu]"

// The same word from its older terms (see kOldTermWords) in memory: sigma1(w[u - 2]) + w[u - 7] + old.
#define QOR_AVX2_SCHEDULE_FROM_OLD_TERMS(SHL) \
      QOR_AVX2_SIGMA1_OF_W2(SHL) \
      "vpaddd %[old], %[t3], %[t3]\n\t" \
      "vpaddd %[w7], %[t3], %[t3]\n\t" \
      "vmovdqa %[t3], %[wu]"

#define QOR_AVX2_ROUND_OUT \
  [h] "+&x"(h), [d] "+&x"(d), [bc] "+&x"(bc), [ab] "=&x"(ab), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3)
#define QOR_AVX2_ROUND_IN [a] "x"(s.a), [b] "x"(s.b), [e] "x"(s.e), [f] "x"(s.f), [g] "x"(s.g)

// The state's roles move on a word after a round; the renaming costs nothing in unrolled code.
[[gnu::always_inline]] inline void next_roles(Lanes& s, V a, V e, V ab) {
  s.h = s.g;
  s.g = s.f;
  s.f = s.e;
  s.e = e;
  s.d = s.c;
  s.c = s.b;
  s.b = s.a;
  s.a = a;
  s.bc = ab;
}

// The unrolled rounds' schedule words, a term an assembly piece: each reads its words from `w` in
// memory, so nothing but the sum is held in a register beside the state. With the terms in intrinsics
// GCC kept the words it had made in registers and spilled them and the state (some 70 stores and 50
// loads a call in the two compressions); as pieces, some 1 % fewer cycles (Zen 5, same process,
// alternating).
[[gnu::always_inline]] inline void add_word(V& acc, const V& x) {
  __asm__("vpaddd %[x], %[acc], %[acc]" : [acc] "+x"(acc) : [x] "m"(x));
}
[[gnu::always_inline]] inline V load_word(const V& x) {
  V v;
  __asm__("vmovdqa %[x], %[v]" : [v] "=x"(v) : [x] "m"(x));
  return v;
}
#define QOR_AVX2_SIGMA0_OF_T1 /* sigma0(t1) into t2, t1 used up */ \
      "vpsrld $7, %[t1], %[t2]\n\t" \
      "vpslld $25, %[t1], %[t3]\n\t" \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpsrld $18, %[t1], %[t3]\n\t" \
      "vpslld $14, %[t1], %[t4]\n\t" \
      "vpxor %[t4], %[t3], %[t3]\n\t" \
      "vpsrld $3, %[t1], %[t1]\n\t" \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpxor %[t1], %[t2], %[t2]\n\t"
#define QOR_AVX2_SIGMA1_OF_T1 /* sigma1(t1) into t2, t1 used up */ \
      "vpsrld $17, %[t1], %[t2]\n\t" \
      "vpslld $15, %[t1], %[t3]\n\t" \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpsrld $19, %[t1], %[t3]\n\t" \
      "vpslld $13, %[t1], %[t4]\n\t" \
      "vpxor %[t4], %[t3], %[t3]\n\t" \
      "vpsrld $10, %[t1], %[t1]\n\t" \
      "vpxor %[t3], %[t2], %[t2]\n\t" \
      "vpxor %[t1], %[t2], %[t2]\n\t"
template <int Which>
[[gnu::always_inline]] inline V small_sigma_of(const V& x) {
  V t1, t2, t3, t4;
  if constexpr (Which == 0) {
    __asm__("vmovdqa %[x], %[t1]\n\t" QOR_AVX2_SIGMA0_OF_T1
            : [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3), [t4] "=&x"(t4) : [x] "m"(x));
  } else {
    __asm__("vmovdqa %[x], %[t1]\n\t" QOR_AVX2_SIGMA1_OF_T1
            : [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3), [t4] "=&x"(t4) : [x] "m"(x));
  }
  return t2;
}
template <int Which>
[[gnu::always_inline]] inline void add_small_sigma(V& acc, const V& x) {
  V t1, t2, t3, t4;
  if constexpr (Which == 0) {
    __asm__("vmovdqa %[x], %[t1]\n\t" QOR_AVX2_SIGMA0_OF_T1 "vpaddd %[t2], %[acc], %[acc]"
            : [acc] "+x"(acc), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3), [t4] "=&x"(t4) : [x] "m"(x));
  } else {
    __asm__("vmovdqa %[x], %[t1]\n\t" QOR_AVX2_SIGMA1_OF_T1 "vpaddd %[t2], %[acc], %[acc]"
            : [acc] "+x"(acc), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3), [t4] "=&x"(t4) : [x] "m"(x));
  }
}

// Schedule word T of the lanes: only the lane-dependent terms, plus the fixed ones' sum.
template <unsigned Mask, int T>
[[gnu::always_inline]] inline void schedule(V (&w)[kWords], const Shared& sh) {
  constexpr Shape shape = make_shape(Mask);
  if constexpr (shape.fixed[T]) {
    w[T] = load_word(sh.fixed_w[T]);
  } else {
    // The first term starts the sum; the sigma of the word two back, made last, ends it.
    constexpr bool has16 = !shape.fixed[T - 16], has7 = !shape.fixed[T - 7], has15 = !shape.fixed[T - 15];
    constexpr bool has_part = shape.part[T], has2 = !shape.fixed[T - 2];
    V acc;
    if constexpr (has16) {
      acc = load_word(w[T - 16]);
    } else if constexpr (has7) {
      acc = load_word(w[T - 7]);
    } else if constexpr (has15) {
      acc = small_sigma_of<0>(w[T - 15]);
    } else if constexpr (has_part) {
      acc = load_word(sh.part[T]);
    } else {
      acc = small_sigma_of<1>(w[T - 2]);
    }
    if constexpr (has16 && has7) add_word(acc, w[T - 7]);
    if constexpr ((has16 || has7) && has15) add_small_sigma<0>(acc, w[T - 15]);
    if constexpr ((has16 || has7 || has15) && has_part) add_word(acc, sh.part[T]);
    if constexpr ((has16 || has7 || has15 || has_part) && has2) add_small_sigma<1>(acc, w[T - 2]);
    w[T] = acc;
  }
}

// A round whose K + W is one value.
[[gnu::always_inline]] inline void round_kw(Lanes& s, const V& kw) {
  V h = s.h, d = s.d, bc = s.bc, ab, t1, t2, t3;
  __asm__("vpaddd %[kw], %[h], %[h]\n\t" QOR_AVX2_ROUND
          : QOR_AVX2_ROUND_OUT
          : QOR_AVX2_ROUND_IN, [kw] "xm"(kw));
  next_roles(s, h, d, ab);
}

// A round from its schedule word and constant, both in memory.
[[gnu::always_inline]] inline void round_w_k(Lanes& s, const V& w, const V& k) {
  V h = s.h, d = s.d, bc = s.bc, ab, t1, t2, t3;
  __asm__("vpaddd %[w], %[h], %[h]\n\t"
          "vpaddd %[k], %[h], %[h]\n\t" QOR_AVX2_ROUND
          : QOR_AVX2_ROUND_OUT
          : QOR_AVX2_ROUND_IN, [w] "m"(w), [k] "m"(k));
  next_roles(s, h, d, ab);
}

// A round of the rolled part: its schedule word (all four terms from `w`, fixed or not) is made four
// rounds ahead, its own already made. `w` and `k` point at the turn's first round, so the operands are
// fixed offsets from two registers; `k` is the table of K alone, as every word is in `w`.
// With `Old`, the word's older terms come from `old` (multiply form only).
template <int J, LoopForm F, bool Old>
[[gnu::always_inline]] inline void rolled_round(Lanes& s, V* w, const V* k, const V* old) {
  constexpr int t = J, u = J + kLead;
  V h = s.h, d = s.d, bc = s.bc, ab, t1, t2, t3;
#define QOR_AVX2_ROLLED_IN \
  QOR_AVX2_ROUND_IN, [wt] "m"(w[t]), [k] "m"(k[t]), [w15] "m"(w[u - 15]), [w16] "m"(w[u - 16]), [w7] "m"(w[u - 7]), \
      [w2] "m"(w[u - 2])
#define QOR_AVX2_ROLLED_OLD_IN \
  QOR_AVX2_ROUND_IN, [wt] "m"(w[t]), [k] "m"(k[t]), [w7] "m"(w[u - 7]), [w2] "m"(w[u - 2]), [old] "m"(old[u])
#define QOR_AVX2_MULTIPLIERS \
  [m25] "m"(schedule_pow2(0)), [m14] "m"(schedule_pow2(1)), [m15] "m"(schedule_pow2(2)), [m13] "m"(schedule_pow2(3))
  static_assert(!Old || F == LoopForm::kMultiplies);
  if constexpr (Old) {
    __asm__("vpaddd %[wt], %[h], %[h]\n\t"
            "vpaddd %[k], %[h], %[h]\n\t" QOR_AVX2_ROUND "\n\t" QOR_AVX2_SCHEDULE_FROM_OLD_TERMS(QOR_AVX2_SHL_BY_MULTIPLY)
            : QOR_AVX2_ROUND_OUT, [wu] "=m"(w[u])
            : QOR_AVX2_ROLLED_OLD_IN, [m15] "m"(schedule_pow2(2)), [m13] "m"(schedule_pow2(3)));
  } else if constexpr (F == LoopForm::kShifts) {
    __asm__("vpaddd %[wt], %[h], %[h]\n\t"
            "vpaddd %[k], %[h], %[h]\n\t" QOR_AVX2_ROUND "\n\t" QOR_AVX2_SCHEDULE(QOR_AVX2_SHL_BY_SHIFT)
            : QOR_AVX2_ROUND_OUT, [wu] "=m"(w[u])
            : QOR_AVX2_ROLLED_IN);
  } else {
    __asm__("vpaddd %[wt], %[h], %[h]\n\t"
            "vpaddd %[k], %[h], %[h]\n\t" QOR_AVX2_ROUND "\n\t" QOR_AVX2_SCHEDULE(QOR_AVX2_SHL_BY_MULTIPLY)
            : QOR_AVX2_ROUND_OUT, [wu] "=m"(w[u])
            : QOR_AVX2_ROLLED_IN, QOR_AVX2_MULTIPLIERS);
  }
#undef QOR_AVX2_ROLLED_IN
#undef QOR_AVX2_ROLLED_OLD_IN
#undef QOR_AVX2_MULTIPLIERS
  next_roles(s, h, d, ab);
}

// One turn of the loop: `w` and `k` point at its first round.
template <LoopForm F, bool Old, std::size_t... J>
[[gnu::always_inline]] inline void loop_turn(Lanes& s, V* w, const V* k, const V* old, std::index_sequence<J...>) {
  (rolled_round<static_cast<int>(J), F, Old>(s, w, k, old), ...);
}

// The unrolled rounds make the schedule words up to the loop's first lead spread evenly over them, one
// a round at most, never later than the lead: from round `first` on, the words depend only on the lanes'
// words, so they can fill the pipes in rounds that otherwise wait on the rounds' chains: 3 to 4 % fewer
// cycles than each word four rounds ahead, which left the first hash's rounds 3 to 12 and the second's 1 to 11
// without any (Zen 5, same process, alternating, both link orders). The second hash's words packed into
// its rounds 1 to 16 or 1 to 21 instead, no better. With the loop from 12 there are none; from 16
// (the shape's first lane-dependent round 12), words 16 to 19.
constexpr int spread_word(unsigned mask, int t) {
  const int first = make_shape(mask).first;
  const int from_round = first + 1, rounds = loop_from(mask) - from_round;
  const int from_word = first + kLead + 1 > 16 ? first + kLead + 1 : 16;
  const int words = loop_from(mask) + kLead - from_word;
  for (int i = 0; i < words; ++i) {
    if (from_round + i * rounds / words == t) return from_word + i;
  }
  return -1;
}

template <unsigned Mask, int T>
[[gnu::always_inline]] inline void round(Lanes& s, V (&w)[kWords], const Shared& sh) {
  constexpr Shape shape = make_shape(Mask);
  if constexpr (shape.fixed[T]) {
    round_kw(s, sh.kw[T]);
  } else {
    round_w_k(s, w[T], sh.kw[T]);
  }
  constexpr int u = spread_word(Mask, T);
  if constexpr (u >= 0) schedule<Mask, u>(w, sh);
}

template <unsigned Mask, std::size_t... I>
[[gnu::always_inline]] inline void rounds_from(Lanes& s, V (&w)[kWords], const Shared& sh,
                                               std::index_sequence<I...>) {
  constexpr int kFrom = make_shape(Mask).first + 1;
  (round<Mask, kFrom + static_cast<int>(I)>(s, w, sh), ...);
}

// The schedule words the unrolled rounds do not make: those the lead puts at or before round `first`.
template <unsigned Mask, std::size_t... I>
[[gnu::always_inline]] inline void words_before(V (&w)[kWords], const Shared& sh, std::index_sequence<I...>) {
  (schedule<Mask, 16 + static_cast<int>(I)>(w, sh), ...);
}

// Where the loop's turns that take the older terms from memory end (none: the loop's start): in the
// multiply form, when the batch fixes some of them and the turns up to kOldTermsLoopEnd are whole.
template <unsigned Mask>
constexpr int old_terms_loop_end(LoopForm form) {
  constexpr Shape shape = make_shape(Mask);
  const int from = loop_from(Mask);
  if (form != LoopForm::kMultiplies || kOldTermsLoopEnd <= from || (kOldTermsLoopEnd - from) % turn_rounds(form) != 0) {
    return from;
  }
  for (int u = from + kLead; u < kOldTermsLoopEnd + kLead; ++u) {
    if (shape.fixed[u - 15] && shape.fixed[u - 16]) return kOldTermsLoopEnd;
  }
  return from;
}

// The fixed input words the loop's schedule reads: from word From on.
template <unsigned Mask, int From, std::size_t... I>
[[gnu::always_inline]] inline void fixed_inputs(V (&w)[kWords], const Shared& sh, std::index_sequence<I...>) {
  constexpr Shape shape = make_shape(Mask);
  ((shape.fixed[From + I] ? void(w[From + I] = load_word(sh.fixed_w[From + I])) : void()), ...);
}

// The older terms of the loop's first turns that differ between lanes (see kOldTermWords).
template <unsigned Mask, int U>
[[gnu::always_inline]] inline void lane_old_terms(V (&w)[kWords], const Shared& sh, V* old) {
  constexpr Shape shape = make_shape(Mask);
  if constexpr (!(shape.fixed[U - 15] && shape.fixed[U - 16])) {
    V acc = load_word(shape.fixed[U - 16] ? sh.fixed_w[U - 16] : w[U - 16]);
    add_small_sigma<0>(acc, shape.fixed[U - 15] ? sh.fixed_w[U - 15] : w[U - 15]);
    old[U] = acc;
  }
}
template <unsigned Mask, int From, std::size_t... I>
[[gnu::always_inline]] inline void lanes_old_terms(V (&w)[kWords], const Shared& sh, V* old, std::index_sequence<I...>) {
  (lane_old_terms<Mask, From + static_cast<int>(I)>(w, sh, old), ...);
}

// One compression of eight lanes whose fixed words are those of `Mask`; `w` holds the lane-dependent
// input words. Gives the digest words (init added back), and in `last_a` the last a before its add.
// With `start_ae`, round `first`'s a and e are those values plus `*last_a_in` instead of the shared
// state plus the word (the same sum, one add shorter from the word's source).
// `old` holds the older terms (see kOldTermWords) that the batch fixes; the lanes' own are written there.
template <unsigned Mask, LoopForm F>
[[gnu::always_inline]] inline void compress8(V (&out)[8], V (&w)[kWords], const Shared& sh, V* old, V* last_a = nullptr,
                                             const V* start_ae = nullptr, const V* last_a_in = nullptr) {
  constexpr int kFirst = make_shape(Mask).first;
  static_assert(kFirst < 16, "some word must differ between lanes");
  constexpr int kLoopFrom = loop_from(Mask), kLoopEnd = loop_end(Mask);
  static_assert(kLoopFrom <= kUnrolledRounds);
  constexpr int kEarlyWords = kFirst + kLead >= 16 ? kFirst + kLead - 15 : 0;
  words_before<Mask>(w, sh, std::make_index_sequence<kEarlyWords>{});
  const V a_first = start_ae ? add(start_ae[0], *last_a_in) : add(sh.state[0], w[kFirst]);
  const V e_first = start_ae ? add(start_ae[1], *last_a_in) : add(sh.state[4], w[kFirst]);
  Lanes s{a_first, sh.state[1], sh.state[2], sh.state[3], e_first, sh.state[5], sh.state[6], sh.state[7], sh.bc};
  rounds_from<Mask>(s, w, sh, std::make_index_sequence<kLoopFrom - kFirst - 1>{});
  constexpr int kTurn = turn_rounds(F);
  static_assert((kLoopEnd - kLoopFrom) % kTurn == 0 && kLoopEnd + kLead >= 64 && kLoopFrom > kFirst);
  constexpr int kOldEnd = old_terms_loop_end<Mask>(F);
  // The loop reads every word from `w`, so its constants are K alone. With the older terms from
  // memory its first turns read no word 15 or 16 back.
  constexpr int kInputsFrom = kLoopFrom + kLead - (kOldEnd > kLoopFrom ? 7 : 16);
  fixed_inputs<Mask, kInputsFrom>(w, sh, std::make_index_sequence<16 - kInputsFrom>{});
  if constexpr (kOldEnd > kLoopFrom) {
    // Word 16 is the loop's to make, but word 31's older terms read it.
    if constexpr (!make_shape(Mask).fixed[16] && kLoopFrom + kLead <= 16) schedule<Mask, 16>(w, sh);
    lanes_old_terms<Mask, kLoopFrom + kLead>(w, sh, old, std::make_index_sequence<kOldEnd - kLoopFrom>{});
  }
  const V* k = &splat_k(0);
  if constexpr (kOldEnd > kLoopFrom) {
#pragma GCC unroll 1
    for (int t = kLoopFrom; t < kOldEnd; t += kTurn) {
      loop_turn<F, true>(s, w + t, k + t, old + t, std::make_index_sequence<kTurn>{});
    }
  }
#pragma GCC unroll 1
  for (int t = kOldEnd; t < kLoopEnd; t += kTurn) loop_turn<F, false>(s, w + t, k + t, old, std::make_index_sequence<kTurn>{});
  // Rounds 60 to 63 when the loop ends before them: their words were made by the loop.
  if constexpr (kLoopEnd == 60) {
    round_w_k(s, w[60], k[60]);
    round_w_k(s, w[61], k[61]);
    round_w_k(s, w[62], k[62]);
    round_w_k(s, w[63], k[63]);
  }
  if (last_a != nullptr) *last_a = s.a;
  out[0] = add(s.a, sh.init[0]); out[1] = add(s.b, sh.init[1]); out[2] = add(s.c, sh.init[2]);
  out[3] = add(s.d, sh.init[3]); out[4] = add(s.e, sh.init[4]); out[5] = add(s.f, sh.init[5]);
  out[6] = add(s.g, sh.init[6]); out[7] = add(s.h, sh.init[7]);
}

const Shared& second_shared() {
  static const Shared shared = [] {
    Shared s;
    const std::uint32_t words[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
    prepare_shared<kSecondHashMask>(s, kSha256Iv, words);
    return s;
  }();
  return shared;
}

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
  V fixed_part[2];
  __m128i left[2], right[2];  // each word's low-half bytes: (low << left) | (low >> right), 32+ gives none
  // The second hash's a and e after its round 0 less the first digest's last a: its shared state plus
  // the midstate's first word, so that round waits one add less on the first hash's end (0.5 % fewer
  // cycles an attempt, Zen 5, same process, alternating, both link orders). Both made in the first
  // hash's round 63 as t1 plus (Sigma0 + Maj + constant), one add shorter still: 2 to 5 % slower.
  V second_ae[2];
  // second_shared(): called between the two compressions, its guard and call (and the vzeroupper
  // before it) cost 1 % of an attempt's cycles (Zen 3).
  const Shared* second = nullptr;
  // The older terms of the first hash and of the second (see kOldTermWords): the batch's fixed ones,
  // the lanes' own written in by each call.
  V old_terms[kOldTermWords];
  V second_old_terms[kOldTermWords];
  Sha256State midstate{};
  std::uint64_t high = 0;
  bool valid = false;
  // Kept across the thread's searches of the same final block: made afresh each search it took some
  // 1 % of the samples; kept, 0.8 % fewer cycles an attempt (Zen 5, same process, alternating, both
  // link orders).
  FinalBlockKey block;
};

// The thread's batch, kept across its searches while they are of the same final block; the midstate
// and the high half are checked every call.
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
    batch.fixed_part[k] = splat(words[word]);
    const int d = 4 * word - start;  // where the word starts relative to the low half's bytes
    // Outside -3..3 the word holds none of them; a count of 32 shifts everything out.
    const bool none = d > 3 || d < -3;
    batch.left[k] = _mm_cvtsi32_si128(none || d < 0 ? 32 : 8 * d);
    batch.right[k] = _mm_cvtsi32_si128(none || d >= 0 ? 32 : -8 * d);
  }
  const Shared& second = second_shared();
  batch.second_ae[0] = add(second.state[0], batch.shared.init[0]);
  batch.second_ae[1] = add(second.state[4], batch.shared.init[0]);
  batch.second = &second;
  for (int u = 0; u < kOldTermWords; ++u) {
    batch.old_terms[u] = batch.shared.old_terms[u];
    batch.second_old_terms[u] = second.old_terms[u];
  }
  batch.midstate = job.midstate;
  batch.high = high;
  batch.block.take(job);
  batch.valid = true;
}

template <int First, bool OneWord, LoopForm F>
std::uint32_t hash8(Batch& batch, const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  const std::uint64_t high = first_nonce >> 32;
  if (static_cast<std::uint32_t>(first_nonce) > 0xffffffffu - 7) {
    // The high half changes inside these eight lanes (once per 2^32 nonces).
    for (unsigned n = 0; n < 8; ++n) portable_lane(job, first_nonce + n, &out[n]);
    return 0xffu;
  }
  if (!batch.valid || batch.high != high || batch.midstate != job.midstate) {
    prepare_batch<First, OneWord>(batch, job, high);
  }
  const V low = add(splat(static_cast<std::uint32_t>(first_nonce)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  V w[kWords];
  for (int k = 0; k < BatchShape<First, OneWord>::kLaneWords; ++k) {
    w[First + k] = _mm256_or_si256(batch.fixed_part[k], _mm256_or_si256(_mm256_sll_epi32(low, batch.left[k]),
                                                                         _mm256_srl_epi32(low, batch.right[k])));
  }
  // The first digest goes straight into the second hash's words: copied over from an array of its
  // own, GCC moved it through general registers once the words were assembly memory operands.
  V w2[kWords];
  V last_a;
  compress8<BatchShape<First, OneWord>::kMask, F>(reinterpret_cast<V(&)[8]>(w2), w, batch.shared, batch.old_terms, &last_a);
  V digest[8];
  compress8<kSecondHashMask, F>(digest, w2, *batch.second, batch.second_old_terms, nullptr, batch.second_ae, &last_a);
  // Whole states only for the lanes whose first word is not above the target's (rare), named to the
  // driver by the mask, so it reads no other lane: against every lane's first word handed back for the
  // driver to compare, 2 to 2.5 % fewer cycles an attempt (Zen 3, same process, alternating, both link
  // orders).
  const V target = splat(job.target_word0);
  const unsigned candidates = static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_max_epu32(digest[0], target), target))));
  for (unsigned left = candidates; left != 0; left &= left - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(left));
    portable_lane(job, first_nonce + lane, &out[lane]);
  }
  return candidates;
}

void compress1(Sha256State& state, const std::uint8_t* block) { sha256_compress_portable(state, block); }

template <int First, bool OneWord, LoopForm F>
std::uint32_t search_from(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  Batch& batch = thread_batch(job);
  return search_driver<8>(
      job, first, count, found, compress1,
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { return hash8<First, OneWord, F>(batch, j, nonce, out); },
      portable_lane);
}

template <bool OneWord, LoopForm F, std::size_t... First>
constexpr auto make_search_table(std::index_sequence<First...>) {
  return std::array<SearchFn, sizeof...(First)>{&search_from<static_cast<int>(First), OneWord, F>...};
}
// Every word the nonce's low half can begin in (it ends by byte 55 of the final block), reaching into
// the next word or not.
template <LoopForm F>
constexpr auto kSearchOneWord = make_search_table<true, F>(std::make_index_sequence<13>{});
template <LoopForm F>
constexpr auto kSearchTwoWords = make_search_table<false, F>(std::make_index_sequence<13>{});

template <LoopForm F>
std::uint32_t avx2_search(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  const auto& table = lane_half_in_one_word(job) ? kSearchOneWord<F> : kSearchTwoWords<F>;
  return table[static_cast<std::size_t>(first_lane_word(job))](job, first, count, found);
}

template <LoopForm F>
void avx2_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  // Independent blocks and states: nothing is shared, every word differs.
  Shared sh;
  for (int t = 0; t < kUnrolledRounds; ++t) sh.kw[t] = splat(kSha256K[t]);
  for (int t = 0; t < kShapedWords; ++t) sh.part[t] = _mm256_setzero_si256();
  alignas(32) std::uint32_t lanes[16][8];
  V w[kWords];
  for (int i = 0; i < 16; ++i) {
    for (int n = 0; n < 8; ++n) lanes[i][n] = load_be32(blocks[n] + 4 * i);
    w[i] = _mm256_load_si256(reinterpret_cast<const V*>(lanes[i]));
  }
  for (int i = 0; i < 8; ++i) {
    for (int n = 0; n < 8; ++n) lanes[i][n] = states[n][i];
    sh.init[i] = _mm256_load_si256(reinterpret_cast<const V*>(lanes[i]));
  }
  // Round 0 from the lanes' own states: what prepare_shared does for one shared state.
  const V a = sh.init[0], b = sh.init[1], c = sh.init[2], d = sh.init[3];
  const V e = sh.init[4], f = sh.init[5], g = sh.init[6], h = sh.init[7];
  const V t1 = add(add(h, splat_k(0)), add(big_sigma1(e), bxor(_mm256_and_si256(bxor(f, g), e), g)));
  const V t2 = add(big_sigma0(a), bxor(_mm256_and_si256(bxor(a, b), bxor(b, c)), b));
  sh.state[0] = add(t1, t2); sh.state[1] = a; sh.state[2] = b; sh.state[3] = c;
  sh.state[4] = add(d, t1); sh.state[5] = e; sh.state[6] = f; sh.state[7] = g;
  sh.bc = bxor(a, b);
  V out[8];
  compress8<0, F>(out, w, sh, nullptr);
  for (int i = 0; i < 8; ++i) {
    _mm256_store_si256(reinterpret_cast<V*>(lanes[i]), out[i]);
    for (int n = 0; n < 8; ++n) states[n][i] = lanes[i][n];
  }
}

constexpr MinerKernel kAvx2Shifts{"avx2", avx2_search<LoopForm::kShifts>, avx2_compress_lanes<LoopForm::kShifts>, 8};
constexpr MinerKernel kAvx2Multiplies{"avx2-multiply", avx2_search<LoopForm::kMultiplies>,
                                      avx2_compress_lanes<LoopForm::kMultiplies>, 8};
constexpr std::array<const MinerKernel*, 2> kAvx2Forms{&kAvx2Shifts, &kAvx2Multiplies};

}  // namespace

std::span<const MinerKernel* const> avx2_forms_if_built() { return kAvx2Forms; }

}  // namespace qor::miner::detail
