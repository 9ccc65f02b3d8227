#include "qor/miner/sha256_midstate.h"

#include <cpuid.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "kernel_driver.h"
#include "qor/miner/proof.h"

namespace qor::miner {
namespace detail {
const MinerKernel* shani_kernel_if_built();
const MinerKernel* avx512_kernel_if_built();
const MinerKernel* avx2_kernel_if_built();
}  // namespace detail

namespace {

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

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

// N independent compressions in lock-step (the lane count is a tuning knob of the portable path).
template <unsigned N>
inline void compress_words_n(Sha256State (&state)[N], std::uint32_t (&w)[N][16]) {
  std::uint32_t a[N], b[N], c[N], d[N], e[N], f[N], g[N], h[N];
  for (unsigned n = 0; n < N; ++n) {
    a[n] = state[n][0]; b[n] = state[n][1]; c[n] = state[n][2]; d[n] = state[n][3];
    e[n] = state[n][4]; f[n] = state[n][5]; g[n] = state[n][6]; h[n] = state[n][7];
  }
#pragma GCC unroll 64
  for (int t = 0; t < 64; ++t) {
#pragma GCC unroll 4
    for (unsigned n = 0; n < N; ++n) {
      std::uint32_t wt;
      if (t < 16) {
        wt = w[n][t];
      } else {
        const std::uint32_t w15 = w[n][(t - 15) & 15], w2 = w[n][(t - 2) & 15];
        const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
        const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
        wt = w[n][t & 15] = w[n][t & 15] + s0 + w[n][(t - 7) & 15] + s1;
      }
      const std::uint32_t t1 = h[n] + (rotr(e[n], 6) ^ rotr(e[n], 11) ^ rotr(e[n], 25)) +
                               ((e[n] & f[n]) ^ (~e[n] & g[n])) + detail::kSha256K[t] + wt;
      const std::uint32_t t2 = (rotr(a[n], 2) ^ rotr(a[n], 13) ^ rotr(a[n], 22)) +
                               ((a[n] & b[n]) ^ (a[n] & c[n]) ^ (b[n] & c[n]));
      h[n] = g[n]; g[n] = f[n]; f[n] = e[n]; e[n] = d[n] + t1;
      d[n] = c[n]; c[n] = b[n]; b[n] = a[n]; a[n] = t1 + t2;
    }
  }
  for (unsigned n = 0; n < N; ++n) {
    state[n][0] += a[n]; state[n][1] += b[n]; state[n][2] += c[n]; state[n][3] += d[n];
    state[n][4] += e[n]; state[n][5] += f[n]; state[n][6] += g[n]; state[n][7] += h[n];
  }
}

template <unsigned N>
void portable_lanes(const MidstateJob& job, std::uint64_t first_nonce, Sha256State* out) {
  std::uint32_t w[N][16];
  Sha256State st[N];
  const unsigned j = job.last_offset / 4, s = job.last_offset % 4;
  for (unsigned n = 0; n < N; ++n) {
    std::memcpy(w[n], job.last_words, sizeof w[n]);
    const std::uint64_t v = detail::last_block_value(job, first_nonce + n);
    w[n][j] |= static_cast<std::uint32_t>(v >> (32 + 8 * s));
    w[n][j + 1] |= static_cast<std::uint32_t>(v >> (8 * s));
    if (s != 0) w[n][j + 2] |= static_cast<std::uint32_t>(v << (32 - 8 * s));
    st[n] = job.midstate;
  }
  compress_words_n<N>(st, w);
  for (unsigned n = 0; n < N; ++n) {
    for (int i = 0; i < 8; ++i) w[n][i] = st[n][i];
    w[n][8] = 0x80000000u;
    for (int i = 9; i < 15; ++i) w[n][i] = 0;
    w[n][15] = 256;
    st[n] = kSha256Iv;
  }
  compress_words_n<N>(st, w);
  for (unsigned n = 0; n < N; ++n) out[n] = st[n];
}

// Two or more interleaved lanes spill registers on x86-64 and measured slower than one.
constexpr unsigned kPortableLanes = 1;

std::uint32_t portable_search(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                              std::optional<Solution>& found) {
  return detail::search_driver<kPortableLanes>(job, first, count, found, sha256_compress_portable,
                                               portable_lanes<kPortableLanes>, portable_lanes<1>);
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

void detail::portable_lane(const MidstateJob& job, std::uint64_t nonce, Sha256State* out) {
  portable_lanes<1>(job, nonce, out);
}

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

const MinerKernel* shani_kernel() {
  static const MinerKernel* kernel = cpu_has_sha_ni() ? detail::shani_kernel_if_built() : nullptr;
  return kernel;
}

const MinerKernel* avx512_kernel() {
  static const MinerKernel* kernel = cpu_has_avx512f() ? detail::avx512_kernel_if_built() : nullptr;
  return kernel;
}

const MinerKernel* avx2_kernel() {
  static const MinerKernel* kernel = cpu_has_avx2() ? detail::avx2_kernel_if_built() : nullptr;
  return kernel;
}

CpuFeatures detect_cpu_features() { return {cpu_has_sha_ni(), cpu_has_avx2(), cpu_has_avx512f()}; }

std::vector<const MinerKernel*> supported_kernels(const CpuFeatures& cpu) {
  std::vector<const MinerKernel*> out;
  if (cpu.avx512f) out.push_back(detail::avx512_kernel_if_built());
  if (cpu.sha_ni) out.push_back(detail::shani_kernel_if_built());
  if (cpu.avx2) out.push_back(detail::avx2_kernel_if_built());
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

const MinerKernel& choose_kernel(std::span<const MinerKernel* const> candidates, const KernelRate& rate) {
  std::vector<const MinerKernel*> usable;
  for (const MinerKernel* k : candidates) {
    if (k != nullptr && kernel_passes_known_answers(*k)) usable.push_back(k);
  }
  if (usable.empty()) return portable_kernel();
  constexpr int kRounds = 7;
  std::vector<std::vector<double>> rates(usable.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < usable.size(); ++i) rates[i].push_back(rate(*usable[i]));
  }
  std::vector<double> medians;
  for (auto& r : rates) {
    std::nth_element(r.begin(), r.begin() + kRounds / 2, r.end());
    medians.push_back(r[kRounds / 2]);
  }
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
    return choose_kernel(candidates, [](const MinerKernel& k) {
      return measure_attempts_per_s(k, std::chrono::microseconds(2000));
    });
  }();
  return chosen;
}

}  // namespace qor::miner
