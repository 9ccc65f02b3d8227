// The 36-byte proof of one attempt, the proof-of-work hash SHA-256(SHA-256(work || proof)) and the
// solved test (digest not above the target, both read as 256-bit big-endian numbers).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "qor/base/hex.h"

namespace qor::miner {

using Proof = std::array<std::uint8_t, 36>;

inline constexpr std::size_t kProofNonceOffset = 28;

// "QORPOW", 0x01, 0x00, the payout bytes, the nonce big-endian.
Proof make_proof(const Address& payout, std::uint64_t nonce);
void set_proof_nonce(Proof& proof, std::uint64_t nonce);

// Reference hash through OpenSSL; the session's kernels must give the same digests.
Hash32 pow_hash(std::span<const std::uint8_t> work, const Proof& proof);
Hash32 sha256(std::span<const std::uint8_t> bytes);

// A digest equal to the target solves.
bool is_solved(const Hash32& digest, const Hash32& target);

}  // namespace qor::miner
