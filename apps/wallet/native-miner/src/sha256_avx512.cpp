// AVX-512 kernel: sixteen nonces per vector, one 32-bit lane each. Rotations and the three-input
// Boolean functions are single instructions here, and the integer units carry more than the SHA unit's
// one round a cycle. Built with -mavx512f; only reached after the CPU and OS checks in select_kernel().
#include <immintrin.h>

#include "kernel_driver.h"

// GCC 12's AVX-512 intrinsics fill their unused mask operand from a self-initialised variable, which
// -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qor::miner::detail {
namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
// The rotate count must be a compile-time constant for the intrinsic.
template <int N>
inline V ror(V x) { return _mm512_ror_epi32(x, N); }
// Truth tables: 0x96 = a ^ b ^ c, 0xca = a ? b : c (Ch), 0xe8 = majority (Maj).
inline V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
inline V ch(V e, V f, V g) { return _mm512_ternarylogic_epi32(e, f, g, 0xca); }
inline V maj(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xe8); }

template <int ROR1, int ROR2, int ROR3>
inline V big_sigma(V x) {
  return xor3(ror<ROR1>(x), ror<ROR2>(x), ror<ROR3>(x));
}
inline V small_sigma0(V x) { return xor3(ror<7>(x), ror<18>(x), _mm512_srli_epi32(x, 3)); }
inline V small_sigma1(V x) { return xor3(ror<17>(x), ror<19>(x), _mm512_srli_epi32(x, 10)); }

// 64 rounds over 16 lanes; `s` holds a..h and gets the initial state added back.
__attribute__((always_inline)) inline void compress16(V (&s)[8], V (&w)[16]) {
  V a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma GCC unroll 64
  for (int t = 0; t < 64; ++t) {
    if (t >= 16) {
      w[t & 15] = add(add(w[t & 15], small_sigma0(w[(t - 15) & 15])), add(w[(t - 7) & 15], small_sigma1(w[(t - 2) & 15])));
    }
    const V t1 = add(add(h, big_sigma<6, 11, 25>(e)), add(ch(e, f, g), add(_mm512_set1_epi32(static_cast<int>(kSha256K[t])), w[t & 15])));
    const V t2 = add(big_sigma<2, 13, 22>(a), maj(a, b, c));
    h = g;
    g = f;
    f = e;
    e = add(d, t1);
    d = c;
    c = b;
    b = a;
    a = add(t1, t2);
  }
  s[0] = add(s[0], a); s[1] = add(s[1], b); s[2] = add(s[2], c); s[3] = add(s[3], d);
  s[4] = add(s[4], e); s[5] = add(s[5], f); s[6] = add(s[6], g); s[7] = add(s[7], h);
}

// The low 32 bits of sixteen 64-bit values, in lane order.
inline V low_words(__m512i lo8, __m512i hi8) {
  // Even 32-bit halves of the sixteen 64-bit lanes (little-endian: the low words).
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  return _mm512_permutex2var_epi32(lo8, even, hi8);
}

void hash16(const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  const __m512i offsets_lo = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i offsets_hi = _mm512_set_epi64(15, 14, 13, 12, 11, 10, 9, 8);
  const __m512i base = _mm512_set1_epi64(static_cast<long long>(first_nonce));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(job.value_shift));
  const __m512i or_value = _mm512_set1_epi64(static_cast<long long>(job.value_or));
  const __m512i v_lo = _mm512_or_si512(_mm512_sll_epi64(_mm512_add_epi64(base, offsets_lo), shift), or_value);
  const __m512i v_hi = _mm512_or_si512(_mm512_sll_epi64(_mm512_add_epi64(base, offsets_hi), shift), or_value);
  const unsigned j = job.last_offset / 4, sh = job.last_offset % 4;

  V w[16];
  for (int i = 0; i < 16; ++i) w[i] = _mm512_set1_epi32(static_cast<int>(job.last_words[i]));
  const __m128i s_hi = _mm_cvtsi32_si128(static_cast<int>(32 + 8 * sh));
  const __m128i s_mid = _mm_cvtsi32_si128(static_cast<int>(8 * sh));
  w[j] = _mm512_or_si512(w[j], low_words(_mm512_srl_epi64(v_lo, s_hi), _mm512_srl_epi64(v_hi, s_hi)));
  w[j + 1] = _mm512_or_si512(w[j + 1], low_words(_mm512_srl_epi64(v_lo, s_mid), _mm512_srl_epi64(v_hi, s_mid)));
  if (sh != 0) {
    const __m128i s_lo = _mm_cvtsi32_si128(static_cast<int>(32 - 8 * sh));
    w[j + 2] = _mm512_or_si512(w[j + 2], low_words(_mm512_sll_epi64(v_lo, s_lo), _mm512_sll_epi64(v_hi, s_lo)));
  }
  V s[8];
  for (int i = 0; i < 8; ++i) s[i] = _mm512_set1_epi32(static_cast<int>(job.midstate[i]));
  compress16(s, w);
  for (int i = 0; i < 8; ++i) w[i] = s[i];
  w[8] = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  for (int i = 9; i < 15; ++i) w[i] = _mm512_setzero_si512();
  w[15] = _mm512_set1_epi32(256);
  for (int i = 0; i < 8; ++i) s[i] = _mm512_set1_epi32(static_cast<int>(kSha256Iv[i]));
  compress16(s, w);
  // The driver decides on the first word unless it equals the target's; whole states only for lanes
  // that are not above it.
  alignas(64) std::uint32_t words[8][16];
  _mm512_store_si512(reinterpret_cast<__m512i*>(words[0]), s[0]);
  const __mmask16 candidates = _mm512_cmple_epu32_mask(s[0], _mm512_set1_epi32(static_cast<int>(job.target_word0)));
  if (candidates == 0) {
    for (int n = 0; n < 16; ++n) out[n][0] = words[0][n];
    return;
  }
  // Rare: the candidates are hashed again one by one, which leaves only the first word live here and
  // lets the compiler drop the rest of the last rounds.
  for (int n = 0; n < 16; ++n) {
    if ((candidates >> n) & 1) {
      portable_lane(job, first_nonce + static_cast<std::uint64_t>(n), &out[n]);
    } else {
      out[n][0] = words[0][n];
    }
  }
}

// Tails of fewer than sixteen nonces go through the portable lane.
void compress1(Sha256State& state, const std::uint8_t* block) { sha256_compress_portable(state, block); }

std::uint32_t avx512_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found) {
  return search_driver<16>(job, first, count, found, compress1, hash16, portable_lane);
}

void avx512_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  V s[8], w[16];
  alignas(64) std::uint32_t words[16][16];
  for (int i = 0; i < 16; ++i) {
    for (int n = 0; n < 16; ++n) words[i][n] = load_be32(blocks[n] + 4 * i);
    w[i] = _mm512_load_si512(reinterpret_cast<const __m512i*>(words[i]));
  }
  for (int i = 0; i < 8; ++i) {
    for (int n = 0; n < 16; ++n) words[i][n] = states[n][i];
    s[i] = _mm512_load_si512(reinterpret_cast<const __m512i*>(words[i]));
  }
  compress16(s, w);
  for (int i = 0; i < 8; ++i) {
    _mm512_store_si512(reinterpret_cast<__m512i*>(words[i]), s[i]);
    for (int n = 0; n < 16; ++n) states[n][i] = words[i][n];
  }
}

constexpr MinerKernel kAvx512{"avx512", avx512_search, avx512_compress_lanes, 16};

}  // namespace

const MinerKernel* avx512_kernel_if_built() { return &kAvx512; }

}  // namespace qor::miner::detail
