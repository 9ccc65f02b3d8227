// Shared by the kernels: the per-job nonce layout and the search loop around a kernel's lane function.
#pragma once

#include <cstring>
#include <type_traits>

#include "qor/miner/sha256_midstate.h"

namespace qor::miner::detail {

// SHA-256 round constants, aligned for the vector kernels' 16-byte loads.
alignas(16) inline constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The portable path's one-nonce lane, for kernels whose tails are shorter than their width.
void portable_lane(const MidstateJob& job, std::uint64_t nonce, Sha256State* out);

// Internal to each kernel's file: those files are built with their own instruction sets, and a shared
// out-of-line copy of a helper could carry another file's instructions into the portable path.
namespace {


// The final block's nonce bytes (and, for a split nonce, the padding byte after them) as the
// big-endian 64-bit value that one store at `last_offset` writes.
inline std::uint64_t last_block_value(const MidstateJob& job, std::uint64_t nonce) {
  return (nonce << job.value_shift) | job.value_or;
}

// Byte offset in the final block just past the nonce's bytes there.
inline int nonce_end(const MidstateJob& job) {
  return static_cast<int>(job.last_offset + (job.low_bytes < 8 ? job.low_bytes : 8));
}

// The word where the nonce's low half begins (it ends by byte 55, so 0 to 12).
inline int first_lane_word(const MidstateJob& job) {
  const int start = nonce_end(job) - 4;
  return (start < 0 ? 0 : start) / 4;
}

// The final block as words for `nonce` (as the portable lane builds it).
inline void final_words(const MidstateJob& job, std::uint64_t nonce, std::uint32_t (&w)[16]) {
  for (int i = 0; i < 16; ++i) w[i] = job.last_words[i];
  const unsigned j = job.last_offset / 4, s = job.last_offset % 4;
  const std::uint64_t v = last_block_value(job, nonce);
  w[j] |= static_cast<std::uint32_t>(v >> (32 + 8 * s));
  w[j + 1] |= static_cast<std::uint32_t>(v >> (8 * s));
  if (s != 0) w[j + 2] |= static_cast<std::uint32_t>(v << (32 - 8 * s));
}

// Which message words of a compression are the same in every lane: the input words whose bit is set in
// the mask's low half, and each schedule word whose four terms all are. A schedule word with some such
// terms gets their sum precomputed (`part`), unless all of them are known to be zero: the input words
// whose bit is set in the mask's high half (a subset of the fixed ones), and fixed schedule words made
// only of such. Those adds would add nothing; the padding's zeros make several a compression.
struct Shape {
  bool fixed[64] = {};
  bool zero[64] = {};
  bool part[64] = {};
  int first = 0;  // the first input word that differs between lanes: the rounds before it are shared
};

constexpr Shape make_shape(unsigned mask) {
  Shape s;
  for (int t = 0; t < 16; ++t) {
    s.fixed[t] = (mask >> t) & 1;
    s.zero[t] = s.fixed[t] && ((mask >> (16 + t)) & 1);
  }
  for (int t = 16; t < 64; ++t) {
    const int terms[4] = {t - 2, t - 7, t - 15, t - 16};
    bool all_fixed = true, all_zero = true, some_value = false;
    for (const int u : terms) {
      all_fixed = all_fixed && s.fixed[u];
      all_zero = all_zero && s.zero[u];
      some_value = some_value || (s.fixed[u] && !s.zero[u]);
    }
    s.fixed[t] = all_fixed;
    s.zero[t] = all_zero;
    s.part[t] = !all_fixed && some_value;
  }
  while (s.first < 16 && s.fixed[s.first]) ++s.first;
  return s;
}

// Where the nonce's low half sits for a batch's shape: the word it begins in, and whether it fills that
// word alone (begins on a word boundary, or before the block) or reaches into the next.
inline bool lane_half_in_one_word(const MidstateJob& job) {
  const int start = nonce_end(job) - 4;
  return start < 0 || start % 4 == 0;
}

// The final block's words that are zero for every nonce: the message ends with the nonce, so after the
// word holding the padding's first byte (at most the one after the low half's first word) come zeros up
// to the length, whose high word is zero too (a message here is far below 2^32 bits).
constexpr unsigned final_block_zero_words(int first_lane_word) {
  return 0x7fffu & ~((2u << (first_lane_word + 1)) - 1);
}

// The mask of a final block whose low half begins in word `first` (and its next word unless `one_word`).
constexpr unsigned final_block_mask(int first, bool one_word) {
  return (0xffffu & ~((one_word ? 1u : 3u) << first)) | final_block_zero_words(first) << 16;
}

// The second hash's message: the eight digest words, then the fixed padding of a 32-byte message (the
// one bit after the digest, zeros, and the length 256 in the last word).
inline constexpr unsigned kSecondHashMask = 0xff00u | 0x7e00u << 16;

// The job's final block as a batch's tables are made from it, beside the midstate and the nonce's high
// half (both checked every call). Sessions and the benchmark search in blocks of 256 nonces, so a
// thread keeps its tables while its searches are of the same final block.
struct FinalBlockKey {
  std::uint32_t last_words[16] = {};
  unsigned last_offset = 0, low_bytes = 0, value_shift = 0;
  std::uint64_t value_or = 0;

  bool same(const MidstateJob& job) const {
    return std::memcmp(last_words, job.last_words, sizeof last_words) == 0 && last_offset == job.last_offset &&
           low_bytes == job.low_bytes && value_shift == job.value_shift && value_or == job.value_or;
  }
  void take(const MidstateJob& job) {
    std::memcpy(last_words, job.last_words, sizeof last_words);
    last_offset = job.last_offset;
    low_bytes = job.low_bytes;
    value_shift = job.value_shift;
    value_or = job.value_or;
  }
};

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

// Kernel supplies: Compress1(state, block) and Lanes<N>(job, first_nonce, out_states) hashing the
// N nonces first_nonce .. first_nonce + N - 1 (which share the job's midstate). A LanesN that returns
// a std::uint32_t names the lanes whose first word may meet the target (bit n for lane n), and only
// those states are read. A kernel whose width does not divide the usual counts gives a narrower LanesT
// for the rest before the one-nonce lanes.
template <unsigned N, unsigned T, typename Compress1, typename LanesN, typename LanesT, typename Lanes1>
std::uint32_t search_driver(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found, Compress1 compress1, LanesN lanes_n,
                            LanesT lanes_t, Lanes1 lanes_1) {
  static_assert(T >= 1 && T <= N, "the narrower lanes are at most as wide");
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
    // Records the solution when `digest`, the state of nonce + at, solves the job.
    const auto solved = [&](std::uint32_t at, const Sha256State& digest) {
      if (!state_solves(job, digest)) return false;
      found = Solution{nonce + at, state_bytes(digest)};
      return true;
    };
    for (; i + N <= chunk; i += N) {
      if constexpr (std::is_same_v<decltype(lanes_n(job, nonce + i, digests)), std::uint32_t>) {
        // The kernel names the lanes whose first word may meet the target and writes only their states.
        static_assert(N <= 32, "one bit a lane");
        for (std::uint32_t left = lanes_n(job, nonce + i, digests); left != 0; left &= left - 1) {
          const unsigned lane = static_cast<unsigned>(__builtin_ctz(left));
          if (solved(i + lane, digests[lane])) return done + i + lane + 1;
        }
      } else {
        lanes_n(job, nonce + i, digests);
        for (unsigned lane = 0; lane < N; ++lane) {
          if (solved(i + lane, digests[lane])) return done + i + lane + 1;
        }
      }
    }
    if constexpr (T > 1 && T < N) {
      for (; i + T <= chunk; i += T) {
        lanes_t(job, nonce + i, digests);
        for (unsigned lane = 0; lane < T; ++lane) {
          if (solved(i + lane, digests[lane])) return done + i + lane + 1;
        }
      }
    }
    for (; i < chunk; ++i) {
      lanes_1(job, nonce + i, digests);
      if (solved(i, digests[0])) return done + i + 1;
    }
    done += chunk;
  }
  return done;
}

template <unsigned N, typename Compress1, typename LanesN, typename Lanes1>
std::uint32_t search_driver(MidstateJob& job, std::uint64_t first, std::uint32_t count,
                            std::optional<Solution>& found, Compress1 compress1, LanesN lanes_n,
                            Lanes1 lanes_1) {
  return search_driver<N, 1>(job, first, count, found, compress1, lanes_n, lanes_1, lanes_1);
}

}  // namespace
}  // namespace qor::miner::detail
