// The miner's inner loop: one attempt hashes work || proof, where only the nonce changes, so the
// blocks before it are compressed once (the midstate) and each attempt costs two compressions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qor/base/hex.h"
#include "qor/miner/proof.h"

namespace qor::miner {

using Sha256State = std::array<std::uint32_t, 8>;

inline constexpr Sha256State kSha256Iv = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One template's work bytes and payout, prepared for the kernels. The nonce's low bytes always sit in
// the final block; for short chain ids its high bytes sit in the block before, whose compression is
// redone whenever they change (at most once per 256 nonces).
struct MidstateJob {
  Sha256State base_state{};               // after every block that never changes
  std::array<std::uint8_t, 64> split_block{};  // the block holding the nonce's high bytes, if split
  std::array<std::uint8_t, 64> last_block{};   // padded final block with the nonce bytes zero
  unsigned low_bytes = 8;                 // nonce bytes in the final block (1..8)
  unsigned last_offset = 0;               // first nonce byte in the final block
  unsigned value_shift = 0;               // the final block's nonce bytes as one big-endian 64-bit store
  std::uint64_t value_or = 0;
  Hash32 target{};
  std::uint32_t target_word0 = 0;
  // The final block as words (nonce zero), and per 4-word register the byte shuffle that places the
  // nonce value's big-endian bytes into those words.
  alignas(16) std::uint32_t last_words[16] = {};
  alignas(16) std::uint8_t place_masks[4][16] = {};

  // Midstate for the current high nonce bytes.
  Sha256State midstate{};
  std::uint64_t midstate_high = 0;
  bool midstate_valid = false;
};

// The work lengths whose messages the kernels handle: the nonce must end inside the final block's
// message part. Every template's work bytes (157 to 206 bytes) qualify.
bool midstate_supports(std::size_t work_length);

// Nothing when the work length is not supported.
std::optional<MidstateJob> prepare_midstate_job(std::span<const std::uint8_t> work, const Address& payout,
                                                const Hash32& target);

struct Solution {
  std::uint64_t nonce = 0;
  Hash32 digest{};
};

// Tries `count` nonces from `first` on (wrapping at 2^64) and returns the attempts made; when one
// solves, the search stops after it and `*found` holds it.
using SearchFn = std::uint32_t (*)(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                                   std::optional<Solution>& found);

// Compresses `lanes` independent blocks into `lanes` states at once (for the benchmark and tests).
using CompressLanesFn = void (*)(Sha256State* states, const std::uint8_t (*blocks)[64]);

struct MinerKernel {
  const char* name;
  SearchFn search;
  CompressLanesFn compress_lanes;
  unsigned lanes;
};

const MinerKernel& portable_kernel();
// Nothing when this CPU lacks the SHA-256 instructions; else the faster of its lane shapes here.
const MinerKernel* shani_kernel();
// Every lane shape of the SHA-NI kernel (none when this CPU lacks the instructions).
std::vector<const MinerKernel*> shani_kernel_shapes();
// Nothing when this CPU (or its OS) lacks AVX-512.
const MinerKernel* avx512_kernel();
// Nothing when this CPU (or its OS) lacks AVX2; else the faster of its loop forms here.
const MinerKernel* avx2_kernel();
// Every loop form of the AVX2 kernel (none when this CPU or its OS lacks AVX2).
std::vector<const MinerKernel*> avx2_kernel_forms();
// True when the kernel finds exactly the solutions the reference hash (OpenSSL) gives, with their
// digests, for work of several lengths: a kernel that fails is never used.
bool kernel_passes_known_answers(const MinerKernel& kernel);

// Of `candidates` (in order of preference, the portable kernel last), the one to use: only kernels
// that pass the known answers count; each is timed in interleaved rounds and judged by its median, and
// the most preferred one within 25 % of the fastest wins, so timing noise does not change the choice.
using KernelRate = std::function<double(const MinerKernel&)>;
const MinerKernel& choose_kernel(std::span<const MinerKernel* const> candidates, const KernelRate& rate);
// Of `candidates`, the one with the highest median rate among those that pass the known answers
// (nothing when none does): for shapes of one kernel, where no preference breaks a tie.
const MinerKernel* fastest_kernel(std::span<const MinerKernel* const> candidates, const KernelRate& rate);

struct CpuFeatures {
  bool sha_ni = false;
  bool avx2 = false;
  bool avx512f = false;
};
CpuFeatures detect_cpu_features();

// The kernels a CPU with `cpu` can run, in order of preference, the portable kernel last.
std::vector<const MinerKernel*> supported_kernels(const CpuFeatures& cpu);

// The kernel this CPU uses, chosen once per process by `choose_kernel` over the kernels it supports.
const MinerKernel& select_kernel();

// Single-block compression of the portable path (also used to build midstates).
void sha256_compress_portable(Sha256State& state, const std::uint8_t* block);

}  // namespace qor::miner
