/*
 * Builds proofs, hashes them together with the work bytes by double SHA-256, and tests the digest
 * against a target.
 */
#include "qor/miner/proof.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace qor::miner {

Proof make_proof(const Address& payout, std::uint64_t nonce) {
  Proof proof{};
  std::memcpy(proof.data(), "QORPOW", 6);
  proof[6] = 0x01;
  proof[7] = 0x00;
  std::copy(payout.begin(), payout.end(), proof.begin() + 8);
  set_proof_nonce(proof, nonce);
  return proof;
}

// Writes the nonce big-endian from the last byte back: 0x0102 ends in 01 02 after six zero bytes.
// The other proof bytes stay untouched.
void set_proof_nonce(Proof& proof, std::uint64_t nonce) {
  for (int i = 7; i >= 0; --i) {
    proof[kProofNonceOffset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nonce);
    nonce >>= 8;
  }
}

Hash32 sha256(std::span<const std::uint8_t> bytes) {
  Hash32 out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// Hashes work followed by proof, then hashes that 32-byte digest again. Both branches give the
// same result; the second feeds the parts in turn when they exceed the buffer.
Hash32 pow_hash(std::span<const std::uint8_t> work, const Proof& proof) {
  Hash32 first{};
  std::array<std::uint8_t, 512> message;
  if (work.size() + proof.size() <= message.size()) {
    // Work bytes are at most 206 bytes: one fixed buffer, no allocation per attempt.
    std::copy(work.begin(), work.end(), message.begin());
    std::copy(proof.begin(), proof.end(), message.begin() + static_cast<std::ptrdiff_t>(work.size()));
    SHA256(message.data(), work.size() + proof.size(), first.data());
  } else {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, work.data(), work.size());
    EVP_DigestUpdate(ctx, proof.data(), proof.size());
    EVP_DigestFinal_ex(ctx, first.data(), &len);
    EVP_MD_CTX_free(ctx);
  }
  return sha256(first);
}

// memcmp compares unsigned bytes from the first, which orders the hashes as big-endian numbers: 00
// 0f... solves a target of 00 10.... Equality counts as solved.
bool is_solved(const Hash32& digest, const Hash32& target) {
  return std::memcmp(digest.data(), target.data(), digest.size()) <= 0;
}

}  // namespace qor::miner
