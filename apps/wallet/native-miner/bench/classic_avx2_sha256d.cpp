// The classic 8-way design at its strongest: one nonce per 32-bit lane, the whole state in eight
// vectors, every round of both hashes written out, each schedule word formed in its round into a
// sixteen-word ring. Per batch (while the nonce's high half holds): the rounds before the nonce's
// word and the fixed part of that word's round, the schedule words it never reaches and the sums
// of their terms in the others. The second hash's padding words are fixed, so K + W for them and
// the schedule terms built only from them are constants; it finishes only digest word 0, which the
// target comparison reads first, and the whole digest only where a lane may pass. Built with -O3
// -mavx2 and nothing of the miner's own kernels.
#include "classic_avx2_sha256d.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace qor::miner::bench {
namespace {

constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t s0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
constexpr std::uint32_t s1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
constexpr std::uint32_t big_s0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
constexpr std::uint32_t big_s1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }

// The whole compression must become one straight run of code; GCC outlines the Sigma helpers otherwise.
#define QOR_INLINE inline __attribute__((always_inline))

using V = __m256i;

QOR_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
QOR_INLINE V splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
template <int N>
QOR_INLINE V ror(V x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
}
QOR_INLINE V s0(V x) { return _mm256_xor_si256(_mm256_xor_si256(ror<7>(x), ror<18>(x)), _mm256_srli_epi32(x, 3)); }
QOR_INLINE V s1(V x) { return _mm256_xor_si256(_mm256_xor_si256(ror<17>(x), ror<19>(x)), _mm256_srli_epi32(x, 10)); }
QOR_INLINE V big_s0(V x) { return _mm256_xor_si256(_mm256_xor_si256(ror<2>(x), ror<13>(x)), ror<22>(x)); }
QOR_INLINE V big_s1(V x) { return _mm256_xor_si256(_mm256_xor_si256(ror<6>(x), ror<11>(x)), ror<25>(x)); }
QOR_INLINE V ch(V e, V f, V g) { return _mm256_xor_si256(_mm256_and_si256(e, _mm256_xor_si256(f, g)), g); }
QOR_INLINE V maj(V a, V b, V c) {
  return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
}

// Which message words are the same in every attempt: the input words in `mask`, and each schedule
// word whose four terms all are.
struct Fixed {
  bool word[64] = {};
};
constexpr Fixed fixed_words(unsigned mask) {
  Fixed f;
  for (int t = 0; t < 16; ++t) f.word[t] = (mask >> t) & 1;
  for (int t = 16; t < 64; ++t) f.word[t] = f.word[t - 2] && f.word[t - 7] && f.word[t - 15] && f.word[t - 16];
  return f;
}

// What one compression's attempts share. kw: K, plus W where W is fixed. part: the sum of the fixed
// terms of each schedule word that is not fixed. enter: the state after the first round that reads
// a varying word, less that word (it adds to a and e alone); `from` is that round.
struct Constants {
  V kw[64];
  V part[64];
  V enter[8];
};

void prepare_constants(Constants& out, unsigned mask, const std::uint32_t (&words)[16],
                       const std::uint32_t (&state)[8], int from) {
  const Fixed f = fixed_words(mask);
  std::uint32_t w[64] = {};
  for (int t = 0; t < 16; ++t) w[t] = f.word[t] ? words[t] : 0;
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t sum = (f.word[t - 2] ? s1(w[t - 2]) : 0) + (f.word[t - 7] ? w[t - 7] : 0) +
                              (f.word[t - 15] ? s0(w[t - 15]) : 0) + (f.word[t - 16] ? w[t - 16] : 0);
    if (f.word[t]) w[t] = sum;
    out.part[t] = splat(sum);
  }
  for (int t = 0; t < 64; ++t) out.kw[t] = splat(kK[t] + w[t]);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], g = state[6], h = state[7], ff = state[5];
  for (int t = 0; t <= from; ++t) {
    const std::uint32_t t1 = h + big_s1(e) + ((e & ff) ^ (~e & g)) + kK[t] + w[t];
    const std::uint32_t t2 = big_s0(a) + ((a & b) ^ (a & c) ^ (b & c));
    h = g; g = ff; ff = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  const std::uint32_t after[8] = {a, b, c, d, e, ff, g, h};
  for (int i = 0; i < 8; ++i) out.enter[i] = splat(after[i]);
}

struct State {
  V a, b, c, d, e, f, g, h;
};

// T1's terms in the order they are ready: h and K + W long before, Sigma1(e) last.
QOR_INLINE void round(State& s, V kw) {
  const V t1 = add(add(add(s.h, kw), ch(s.e, s.f, s.g)), big_s1(s.e));
  const V t2 = add(big_s0(s.a), maj(s.a, s.b, s.c));
  s.h = s.g;
  s.g = s.f;
  s.f = s.e;
  s.e = add(s.d, t1);
  s.d = s.c;
  s.c = s.b;
  s.b = s.a;
  s.a = add(t1, t2);
}

// Round T with its message word: a fixed word's K + W comes whole from the constants; a varying
// schedule word is formed here from its varying terms and the sum of its fixed ones, into the
// sixteen-word ring the later words read.
template <unsigned Mask, int T>
QOR_INLINE void step(State& s, V (&w)[16], const Constants& k) {
  constexpr Fixed f = fixed_words(Mask);
  if constexpr (f.word[T]) {
    round(s, k.kw[T]);
  } else {
    if constexpr (T >= 16) {
      // The fixed sum first: it is ready long before the words from the last rounds.
      constexpr bool any_fixed = f.word[T - 2] || f.word[T - 7] || f.word[T - 15] || f.word[T - 16];
      V v;
      if constexpr (any_fixed) {
        v = k.part[T];
        if constexpr (!f.word[T - 16]) v = add(v, w[(T - 16) & 15]);
      } else {
        v = w[(T - 16) & 15];
      }
      if constexpr (!f.word[T - 7]) v = add(v, w[(T - 7) & 15]);
      if constexpr (!f.word[T - 15]) v = add(v, s0(w[(T - 15) & 15]));
      if constexpr (!f.word[T - 2]) v = add(v, s1(w[(T - 2) & 15]));
      w[T & 15] = v;
    }
    round(s, add(w[T & 15], k.kw[T]));
  }
}

template <unsigned Mask, int From, std::size_t... T>
QOR_INLINE void rounds(State& s, V (&w)[16], const Constants& k, std::index_sequence<T...>) {
  (step<Mask, From + static_cast<int>(T)>(s, w, k), ...);
}

// One compression from its first varying round on: that round only adds its word to a and e, the
// rest run fully unrolled. Words before `From` are never read again, so `w` needs only the others.
template <unsigned Mask, int From>
QOR_INLINE State compress(V (&w)[16], const Constants& k) {
  const V x = w[From];
  State s{add(k.enter[0], x), k.enter[1], k.enter[2], k.enter[3],
          add(k.enter[4], x), k.enter[5], k.enter[6], k.enter[7]};
  rounds<Mask, From + 1>(s, w, k, std::make_index_sequence<63 - From>{});
  return s;
}

constexpr unsigned kSecondMask = 0xff00;

const Constants& second_constants() {
  static const Constants constants = [] {
    Constants c;
    const std::uint32_t words[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
    prepare_constants(c, kSecondMask, words, kIv, 0);
    return c;
  }();
  return constants;
}

// N: the final block's word that holds the nonce's low half; the high half is word N - 1.
template <int N>
class Classic final : public ClassicAvx2Sha256d {
 public:
  Classic(const Sha256State& midstate, const std::uint32_t (&block)[16]) : midstate_(midstate) {
    std::memcpy(block_, block, sizeof block_);
  }

  void hash8(std::uint64_t first, Sha256State* out) override {
    V digest[8];
    hash<true>(first, digest);
    alignas(32) std::uint32_t lanes[8][8];
    for (int i = 0; i < 8; ++i) _mm256_store_si256(reinterpret_cast<V*>(lanes[i]), digest[i]);
    for (int n = 0; n < 8; ++n) {
      for (int i = 0; i < 8; ++i) out[n][i] = lanes[i][n];
    }
  }

  // Only digest word 0 for every attempt; the eight whole digests where a lane may pass, as a miner
  // does before it sends a share.
  std::uint32_t search(std::uint64_t first, std::uint32_t count, std::uint32_t target_word0) override {
    const V target = splat(target_word0);
    std::uint32_t passed = 0;
    for (std::uint32_t i = 0; i < count; i += 8) {
      V digest[8];
      hash<false>(first + i, digest);
      const V at_most = _mm256_cmpeq_epi32(_mm256_max_epu32(digest[0], target), target);
      const auto lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(at_most)));
      if (lanes != 0) [[unlikely]] {
        Sha256State whole[8];
        hash8(first + i, whole);
        for (int n = 0; n < 8; ++n) passed += whole[n][0] <= target_word0;
      }
    }
    return passed;
  }

 private:
  static constexpr unsigned kFirstMask = 0xffffu & ~(1u << N);

  void prepare_batch(std::uint32_t high) {
    block_[N - 1] = high;
    std::uint32_t mid[8];
    for (int i = 0; i < 8; ++i) {
      mid[i] = midstate_[i];
      mid_[i] = splat(midstate_[i]);
    }
    prepare_constants(first_, kFirstMask, block_, mid, N);
    high_ = high;
    valid_ = true;
  }

  template <bool Whole>
  void hash(std::uint64_t first, V (&digest)[8]) {
    const auto high = static_cast<std::uint32_t>(first >> 32);
    if (!valid_ || high != high_) [[unlikely]] prepare_batch(high);
    V w[16];
    w[N & 15] = add(splat(static_cast<std::uint32_t>(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const State s = compress<kFirstMask, N>(w, first_);
    V x[16];
    x[0] = add(s.a, mid_[0]); x[1] = add(s.b, mid_[1]); x[2] = add(s.c, mid_[2]); x[3] = add(s.d, mid_[3]);
    x[4] = add(s.e, mid_[4]); x[5] = add(s.f, mid_[5]); x[6] = add(s.g, mid_[6]); x[7] = add(s.h, mid_[7]);
    const State t = compress<kSecondMask, 0>(x, second_constants());
    digest[0] = add(t.a, splat(kIv[0]));
    if constexpr (Whole) {
      digest[1] = add(t.b, splat(kIv[1])); digest[2] = add(t.c, splat(kIv[2]));
      digest[3] = add(t.d, splat(kIv[3])); digest[4] = add(t.e, splat(kIv[4]));
      digest[5] = add(t.f, splat(kIv[5])); digest[6] = add(t.g, splat(kIv[6]));
      digest[7] = add(t.h, splat(kIv[7]));
    }
  }

  Sha256State midstate_;
  std::uint32_t block_[16];
  Constants first_;
  V mid_[8];
  std::uint32_t high_ = 0;
  bool valid_ = false;
};

template <std::size_t... N>
std::unique_ptr<ClassicAvx2Sha256d> make_for_word(int word, const Sha256State& midstate,
                                                  const std::uint32_t (&block)[16], std::index_sequence<N...>) {
  std::unique_ptr<ClassicAvx2Sha256d> out;
  ((word == static_cast<int>(N) + 1 ? (out = std::make_unique<Classic<static_cast<int>(N) + 1>>(midstate, block), 0) : 0),
   ...);
  return out;
}

}  // namespace

std::unique_ptr<ClassicAvx2Sha256d> ClassicAvx2Sha256d::make(std::span<const std::uint8_t> work,
                                                             const Address& payout) {
  const std::size_t length = work.size() + sizeof(Proof);
  const std::size_t blocks = (length + 8) / 64 + 1;
  const std::size_t final_start = (blocks - 1) * 64;
  const std::size_t nonce_start = work.size() + 28;
  if (nonce_start < final_start || (nonce_start - final_start) % 4 != 0) return nullptr;
  std::vector<std::uint8_t> padded(blocks * 64, 0);
  std::memcpy(padded.data(), work.data(), work.size());
  const Proof proof = make_proof(payout, 0);
  std::memcpy(padded.data() + work.size(), proof.data(), proof.size());
  padded[length] = 0x80;
  for (int i = 0; i < 8; ++i) padded[blocks * 64 - 1 - i] = static_cast<std::uint8_t>((std::uint64_t{length} * 8) >> (8 * i));
  Sha256State midstate = kSha256Iv;
  for (std::size_t b = 0; b + 1 < blocks; ++b) sha256_compress_portable(midstate, padded.data() + 64 * b);
  std::uint32_t block[16];
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = padded.data() + final_start + 4 * i;
    block[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  const int low_word = static_cast<int>(nonce_start - final_start) / 4 + 1;
  return make_for_word(low_word, midstate, block, std::make_index_sequence<13>{});
}

}  // namespace qor::miner::bench
