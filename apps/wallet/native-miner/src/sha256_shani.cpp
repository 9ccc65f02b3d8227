// SHA-NI kernel. One compression is a chain of dependent rounds, so several independent nonces are
// hashed in lock-step to fill the SHA unit's pipeline. Built with -msha -msse4.1; only reached after
// the CPU check in select_kernel().
#include <immintrin.h>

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

// N independent compressions. w[n][0..3] hold each lane's message words (already in word order).
template <unsigned N>
__attribute__((always_inline)) inline void compress_n(__m128i (&abef)[N], __m128i (&cdgh)[N],
                                                      __m128i (&w)[N][4]) {
  __m128i abef0[N], cdgh0[N];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    abef0[n] = abef[n];
    cdgh0[n] = cdgh[n];
  }
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * i));
#pragma GCC unroll 8
    for (unsigned n = 0; n < N; ++n) {
      if (i >= 4) {
        const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[n][i % 4], w[n][(i + 1) % 4]),
                                        _mm_alignr_epi8(w[n][(i + 3) % 4], w[n][(i + 2) % 4], 4));
        w[n][i % 4] = _mm_sha256msg2_epu32(t, w[n][(i + 3) % 4]);
      }
      __m128i m = _mm_add_epi32(w[n][i % 4], k);
      cdgh[n] = _mm_sha256rnds2_epu32(cdgh[n], abef[n], m);
      m = _mm_shuffle_epi32(m, 0x0E);
      abef[n] = _mm_sha256rnds2_epu32(abef[n], cdgh[n], m);
    }
  }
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

template <unsigned N>
void hash_lanes(const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  __m128i words[4], place[4];
  for (int r = 0; r < 4; ++r) {
    words[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(job.last_words + 4 * r));
    place[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(job.place_masks[r]));
  }
  __m128i mid_abef, mid_cdgh;
  load_state(job.midstate, mid_abef, mid_cdgh);
  __m128i abef[N], cdgh[N], w[N][4];
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    const __m128i bytes =
        _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(last_block_value(job, first_nonce + n))));
    for (int r = 0; r < 4; ++r) w[n][r] = _mm_or_si128(words[r], _mm_shuffle_epi8(bytes, place[r]));
    abef[n] = mid_abef;
    cdgh[n] = mid_cdgh;
  }
  compress_n<N>(abef, cdgh, w);
  // Second hash: the first digest, then the padding of a 32-byte message.
  __m128i iv_abef, iv_cdgh;
  load_state(kSha256Iv, iv_abef, iv_cdgh);
  const __m128i pad0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
  const __m128i pad1 = _mm_set_epi32(256, 0, 0, 0);
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    unpack_state(abef[n], cdgh[n], w[n][0], w[n][1]);
    w[n][2] = pad0;
    w[n][3] = pad1;
    abef[n] = iv_abef;
    cdgh[n] = iv_cdgh;
  }
  compress_n<N>(abef, cdgh, w);
#pragma GCC unroll 8
  for (unsigned n = 0; n < N; ++n) {
    __m128i abcd, efgh;
    unpack_state(abef[n], cdgh[n], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[n].data()), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[n].data() + 4), efgh);
  }
}

// Four lanes hide the rounds' latency; beyond that the SHA unit's throughput is the limit.
constexpr unsigned kLanes = 4;

std::uint32_t shani_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                           std::optional<Solution>& found) {
  return search_driver<kLanes>(job, first, count, found, compress1, hash_lanes<kLanes>, hash_lanes<1>);
}

void shani_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  __m128i abef[kLanes], cdgh[kLanes], w[kLanes][4];
  for (unsigned n = 0; n < kLanes; ++n) {
    load_state(states[n], abef[n], cdgh[n]);
    for (int r = 0; r < 4; ++r) {
      w[n][r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[n] + 16 * r)),
                                 byte_swap_mask());
    }
  }
  compress_n<kLanes>(abef, cdgh, w);
  for (unsigned n = 0; n < kLanes; ++n) {
    __m128i abcd, efgh;
    unpack_state(abef[n], cdgh[n], abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[n].data()), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[n].data() + 4), efgh);
  }
}

constexpr MinerKernel kShani{"sha-ni", shani_search, shani_compress_lanes, kLanes};

}  // namespace

const MinerKernel* shani_kernel_if_built() { return &kShani; }

}  // namespace qor::miner::detail
