// Shared by the kernels: the per-job nonce layout and the search loop around a kernel's lane function.
#pragma once

#include <cstring>

#include "qor/miner/sha256_midstate.h"

namespace qor::miner::detail {

// The final block's nonce bytes (and, for a split nonce, the padding byte after them) as the
// big-endian 64-bit value that one store at `last_offset` writes.
inline std::uint64_t last_block_value(const MidstateJob& job, std::uint64_t nonce) {
  return (nonce << job.value_shift) | job.value_or;
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline Hash32 state_bytes(const Sha256State& s) {
  Hash32 out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(s[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(s[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(s[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(s[i]);
  }
  return out;
}

inline bool state_solves(const MidstateJob& job, const Sha256State& digest) {
  if (digest[0] != job.target_word0) return digest[0] < job.target_word0;
  const Hash32 bytes = state_bytes(digest);
  return std::memcmp(bytes.data(), job.target.data(), 32) <= 0;
}

// The portable path's one-nonce lane, for kernels whose tails are shorter than their width.
void portable_lane(const MidstateJob& job, std::uint64_t nonce, Sha256State* out);

// Kernel supplies: Compress1(state, block) and Lanes<N>(job, first_nonce, out_states) hashing the
// N nonces first_nonce .. first_nonce + N - 1 (which share the job's midstate).
template <unsigned N, typename Compress1, typename LanesN, typename Lanes1>
std::uint32_t search_driver(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found, Compress1 compress1, LanesN lanes_n,
                            Lanes1 lanes_1) {
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint64_t nonce = first + done;
    std::uint32_t chunk = count - done;
    if (job.low_bytes < 8) {
      const unsigned low_bits = 8 * job.low_bytes;
      const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
      const std::uint64_t left = low_mask - (nonce & low_mask) + 1;
      if (left < chunk) chunk = static_cast<std::uint32_t>(left);
      const std::uint64_t high = nonce >> low_bits;
      if (!job.midstate_valid || job.midstate_high != high) {
        const unsigned high_bytes = 8 - job.low_bytes;
        for (unsigned i = 0; i < high_bytes; ++i) {
          job.split_block[64 - high_bytes + i] =
              static_cast<std::uint8_t>(high >> (8 * (high_bytes - 1 - i)));
        }
        job.midstate = job.base_state;
        compress1(job.midstate, job.split_block.data());
        job.midstate_high = high;
        job.midstate_valid = true;
      }
    } else if (!job.midstate_valid) {
      job.midstate = job.base_state;
      job.midstate_valid = true;
    }
    std::uint32_t i = 0;
    Sha256State digests[N];
    for (; i + N <= chunk; i += N) {
      lanes_n(job, nonce + i, digests);
      for (unsigned lane = 0; lane < N; ++lane) {
        if (state_solves(job, digests[lane])) {
          found = Solution{nonce + i + lane, state_bytes(digests[lane])};
          return done + i + lane + 1;
        }
      }
    }
    for (; i < chunk; ++i) {
      lanes_1(job, nonce + i, digests);
      if (state_solves(job, digests[0])) {
        found = Solution{nonce + i, state_bytes(digests[0])};
        return done + i + 1;
      }
    }
    done += chunk;
  }
  return done;
}

}  // namespace qor::miner::detail
