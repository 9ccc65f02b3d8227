// AVX-512 kernel: sixteen nonces per vector, one 32-bit lane each. Rotations and the three-input
// Boolean functions are single instructions here. Of each attempt's first final block only one or two
// words depend on the nonce's low half, so the rounds before them and every schedule term that never
// sees them are done once per batch; the second hash's padding words are fixed, so its schedule terms
// over them are done once per process. Built with -mavx512f; only reached after the CPU and OS checks
// in select_kernel().
#include <immintrin.h>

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
// An opaque copy: the compiler would otherwise reassociate a round's adds into one long chain behind
// Sigma1, which doubles the round's latency.
[[gnu::always_inline]] inline V keep(V x) {
  __asm__("" : "+v"(x));
  return x;
}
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
// Ch with g first, as g is the operand the instruction overwrites: the round has used g (the next h)
// by then, so no copy is needed.
[[gnu::always_inline]] inline V ch(V e, V f, V g) { return _mm512_ternarylogic_epi32(g, e, f, 0xb8); }
[[gnu::always_inline]] inline V maj(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0xe8); }
[[gnu::always_inline]] inline V big_sigma0(V x) { return xor3(ror<2>(x), ror<13>(x), ror<22>(x)); }
[[gnu::always_inline]] inline V big_sigma1(V x) { return xor3(ror<6>(x), ror<11>(x), ror<25>(x)); }
[[gnu::always_inline]] inline V small_sigma0(V x) { return xor3(ror<7>(x), ror<18>(x), _mm512_srli_epi32(x, 3)); }
[[gnu::always_inline]] inline V small_sigma1(V x) { return xor3(ror<17>(x), ror<19>(x), _mm512_srli_epi32(x, 10)); }

// What every lane of a compression shares, as plain words: the adds take them as broadcast memory
// operands, so the whole record stays a few cache lines. The state after the shared rounds and the
// first lane-dependent round without its message word, K + W for fixed words, the schedule's fixed
// partial sums, and the state added back at the end.
struct Shared {
  std::uint32_t state[8];
  std::uint32_t init[8];
  std::uint32_t kw[65];  // one past the last round: the loop's last turn forms a word it never uses
  std::uint32_t part[64];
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

struct Lanes {
  V a, b, c, d, e, f, g, h;
  V hkw;  // h + K + W of the coming round
};

// Schedule word T of the lanes: only the lane-dependent terms, plus the fixed ones' sum.
template <unsigned Mask, int T>
[[gnu::always_inline]] inline void schedule(V (&w)[65], const Shared& sh) {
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
    w[T] = v;
  }
}

template <unsigned Mask, int T>
[[gnu::always_inline]] inline V h_kw(V h, const V (&w)[65], const Shared& sh) {
  constexpr Shape shape = make_shape(Mask);
  // K (+ W) as a broadcast memory operand; h is read first, so its register is free after this.
  const V hkw = keep(add(h, splat(sh.kw[T])));
  if constexpr (shape.fixed[T]) {
    return hkw;
  } else {
    return add(hkw, w[T]);
  }
}

// The round itself, given the next round's h + K + W. Every vector operation here takes two cycles,
// so a round is bounded by e's chain: Ch or Sigma1, then two adds. h + K + W + d never waits for this
// round, and a comes from the new e with d taken back out.
[[gnu::always_inline]] inline void step(Lanes& s, V next_hkw) {
  const V e = add(keep(add(keep(add(s.d, s.hkw)), ch(s.e, s.f, s.g))), big_sigma1(s.e));
  const V a = add(keep(add(e, keep(_mm512_sub_epi32(maj(s.a, s.b, s.c), s.d)))), big_sigma0(s.a));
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

template <unsigned Mask, int T>
[[gnu::always_inline]] inline void round(Lanes& s, V (&w)[65], const Shared& sh) {
  // The next round's schedule word and h + K + W first: the schedule word's chain of dependent words
  // would stall the rounds if computed all ahead, and after this g is free for Ch to overwrite.
  V next_hkw{};
  if constexpr (T < 63) {
    if constexpr (T + 1 >= 16) schedule<Mask, T + 1>(w, sh);
    next_hkw = h_kw<Mask, T + 1>(s.g, w, sh);
  }
  step(s, next_hkw);
}

// The first round of the loop: every schedule word it forms has only terms that differ between lanes,
// and its turns of eight end at round 63.
constexpr int loop_from(unsigned mask) {
  const Shape s = make_shape(mask);
  int last = 0;  // the last schedule word with a fixed term
  for (int t = 16; t < 64; ++t) {
    if (s.fixed[t] || s.part[t]) last = t;
  }
  int from = 64;
  // A turn starting at round t forms words t + 1 to t + 8.
  while (from - 8 > last && from - 8 >= 16) from -= 8;
  return from;
}

// Round t + J of the loop (w and kw point at round t), with the schedule word of the round after.
template <int J>
[[gnu::always_inline]] inline void loop_round(Lanes& s, V* w, const std::uint32_t* kw) {
  w[J + 1] = add(add(add(w[J - 15], w[J - 6]), small_sigma0(w[J - 14])), small_sigma1(w[J - 1]));
  step(s, add(keep(add(s.g, splat(kw[J + 1]))), w[J + 1]));
}

template <int J, int G>
[[gnu::always_inline]] inline void loop_round_groups(Lanes (&s)[G], V (&w)[G][65], const std::uint32_t* kw, int t) {
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) loop_round<J>(s[g], w[g] + t, kw + t);
}

// The rounds from From on as a loop of eight, which returns the state's roles to their places. Fully
// unrolled, the two compressions are some 3,400 instructions, more than this core's front end keeps
// issuing at full rate, and measured a few percent slower. The schedule stays in memory, read as operands.
template <int From, int G, std::size_t... J>
[[gnu::always_inline]] inline void loop_rounds(Lanes (&s)[G], V (&w)[G][65], const std::uint32_t* kw,
                                               std::index_sequence<J...>) {
#pragma GCC unroll 1
  for (int t = From; t < 64; t += 8) (loop_round_groups<static_cast<int>(J), G>(s, w, kw, t), ...);
}

// Round T of every group in turn: the groups' chains are independent, so one group's adds fill the
// cycles that the other's chain leaves idle.
template <unsigned Mask, int T, int G, std::size_t... Group>
[[gnu::always_inline]] inline void round_groups(Lanes (&s)[G], V (&w)[G][65], const Shared& sh,
                                                std::index_sequence<Group...>) {
  (round<Mask, T>(s[Group], w[Group], sh), ...);
}

template <unsigned Mask, int G, std::size_t... I>
[[gnu::always_inline]] inline void rounds_from(Lanes (&s)[G], V (&w)[G][65], const Shared& sh,
                                               std::index_sequence<I...>) {
  constexpr int kFrom = make_shape(Mask).first + 1;
  (round_groups<Mask, kFrom + static_cast<int>(I), G>(s, w, sh, std::make_index_sequence<G>{}), ...);
}

// One compression of G groups of sixteen lanes whose fixed words are those of `Mask`; `w` holds the
// lane-dependent input words. Gives the digest words (init added back); the caller's unused ones cost
// nothing, as everything here is inlined.
template <unsigned Mask, int G>
[[gnu::always_inline]] inline void compress(Lanes (&out)[G], V (&w)[G][65], const Shared& sh) {
  constexpr int kFirst = make_shape(Mask).first;
  static_assert(kFirst < 16, "some word must differ between lanes");
  Lanes s[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    s[g] = {add(splat(sh.state[0]), w[g][kFirst]), splat(sh.state[1]), splat(sh.state[2]), splat(sh.state[3]),
            add(splat(sh.state[4]), w[g][kFirst]), splat(sh.state[5]), splat(sh.state[6]), splat(sh.state[7]),
            h_kw<Mask, kFirst + 1>(splat(sh.state[7]), w[g], sh)};
  }
  constexpr int kLoopFrom = loop_from(Mask);
  static_assert(kLoopFrom <= 40, "the loop must cover most rounds");
  rounds_from<Mask, G>(s, w, sh, std::make_index_sequence<kLoopFrom - kFirst - 1>{});
  loop_rounds<kLoopFrom, G>(s, w, sh.kw, std::make_index_sequence<8>{});
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    out[g] = {add(s[g].a, splat(sh.init[0])), add(s[g].b, splat(sh.init[1])), add(s[g].c, splat(sh.init[2])),
              add(s[g].d, splat(sh.init[3])), add(s[g].e, splat(sh.init[4])), add(s[g].f, splat(sh.init[5])),
              add(s[g].g, splat(sh.init[6])), add(s[g].h, splat(sh.init[7])), V{}};
  }
}

// The second hash's message: the eight digest words, then the fixed padding of a 32-byte message.
constexpr unsigned kSecondMask = 0xff00;
// Built at compile time: a call here, between the two compressions, would cost every live register.
// Its words are read through an opaque pointer, so they stay broadcast memory operands rather than
// constants built in registers on the shuffle port.
constexpr Shared kSecondShared = [] {
  Shared s{};
  const std::uint32_t words[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80000000u, 0, 0, 0, 0, 0, 0, 256};
  prepare_shared<kSecondMask>(s, kSha256Iv, words);
  return s;
}();

// Per batch: the final block's words for a nonce whose low half is zero, and where the low half's
// four bytes land. They span at most two words, `first` and the one after it; the high half and the
// padding stay fixed while the high half does (the lanes of one call never straddle a change of it).
template <int First>
struct Batch {
  static constexpr unsigned kMask = 0xffffu & ~(3u << First);
  Shared shared;
  std::uint32_t fixed_part[2];
  __m128i left[2], right[2];  // each word's low-half bytes: (low << left) | (low >> right), 32+ gives none
  Sha256State midstate{};
  std::uint64_t high = 0;
  bool valid = false;
};

template <int First>
void prepare_batch(Batch<First>& batch, const MidstateJob& job, std::uint64_t high) {
  std::uint32_t words[16];
  final_words(job, high << 32, words);
  prepare_shared<Batch<First>::kMask>(batch.shared, job.midstate, words);
  // The low half's big-endian bytes start at byte `start` of the block (before it when some of them
  // sit in the block before, which the driver's midstate covers).
  const int start = nonce_end(job) - 4;
  for (int k = 0; k < 2; ++k) {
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
  batch.valid = true;
}

// Groups of sixteen lanes per call: two groups would hide the round chain's latency, but their state
// spills (GCC 12), unrolled or as the loop, and measured a third slower than one.
constexpr int kGroups = 1;
constexpr unsigned kBatchLanes = 16 * kGroups;

template <int First>
void hash_batch(Batch<First>& batch, const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  const std::uint64_t high = first_nonce >> 32;
  if (static_cast<std::uint32_t>(first_nonce) > 0xffffffffu - (kBatchLanes - 1)) {
    // The high half changes inside these lanes (once per 2^32 nonces).
    for (unsigned n = 0; n < kBatchLanes; ++n) portable_lane(job, first_nonce + n, &out[n]);
    return;
  }
  if (!batch.valid || batch.high != high || batch.midstate != job.midstate) prepare_batch(batch, job, high);
  V w[kGroups][65];
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const V low = add(splat(static_cast<std::uint32_t>(first_nonce) + 16 * static_cast<unsigned>(g)),
                      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    for (int k = 0; k < 2; ++k) {
      w[g][First + k] = _mm512_or_si512(splat(batch.fixed_part[k]), _mm512_or_si512(_mm512_sll_epi32(low, batch.left[k]),
                                                                                    _mm512_srl_epi32(low, batch.right[k])));
    }
  }
  Lanes digest[kGroups];
  compress<Batch<First>::kMask, kGroups>(digest, w, batch.shared);
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    const Lanes& d = digest[g];
    w[g][0] = d.a; w[g][1] = d.b; w[g][2] = d.c; w[g][3] = d.d;
    w[g][4] = d.e; w[g][5] = d.f; w[g][6] = d.g; w[g][7] = d.h;
  }
  compress<kSecondMask, kGroups>(digest, w, *opaque(&kSecondShared));
  // The driver decides on the first word unless it equals the target's; whole states only for lanes
  // that are not above it (rare), so the last rounds' other words are never needed.
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    alignas(64) std::uint32_t first_words[16];
    _mm512_store_si512(reinterpret_cast<V*>(first_words), digest[g].a);
    const unsigned candidates = _mm512_cmple_epu32_mask(digest[g].a, splat(job.target_word0));
    for (unsigned n = 0; n < 16; ++n) {
      const unsigned lane = 16 * static_cast<unsigned>(g) + n;
      if ((candidates >> n) & 1) {
        portable_lane(job, first_nonce + lane, &out[lane]);
      } else {
        out[lane][0] = first_words[n];
      }
    }
  }
}

// Tails shorter than a batch go through the portable lane.
void compress1(Sha256State& state, const std::uint8_t* block) { sha256_compress_portable(state, block); }

template <int First>
std::uint32_t search_from(MidstateJob& job, std::uint64_t first, std::uint32_t count, std::optional<Solution>& found) {
  Batch<First> batch;
  return search_driver<kBatchLanes>(
      job, first, count, found, compress1,
      [&batch](const MidstateJob& j, std::uint64_t nonce, Sha256State* out) { hash_batch<First>(batch, j, nonce, out); },
      portable_lane);
}

template <std::size_t... F>
constexpr auto make_search_table(std::index_sequence<F...>) {
  return std::array<SearchFn, sizeof...(F)>{&search_from<static_cast<int>(F)>...};
}
// Every word the nonce's low half can begin in: it ends by byte 55 of the final block.
constexpr auto kSearchByFirstWord = make_search_table(std::make_index_sequence<13>{});

std::uint32_t avx512_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found) {
  return kSearchByFirstWord[static_cast<std::size_t>(first_lane_word(job))](job, first, count, found);
}

void avx512_compress_lanes(Sha256State* states, const std::uint8_t (*blocks)[64]) {
  // Independent blocks and states: nothing is shared, every word differs.
  alignas(64) std::uint32_t lanes[16][16];
  V w[65];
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
