// The hash behind the embedded asset map: one seeded 64-bit hash split into the bucket and the two
// displacement factors of a hash-and-displace perfect hash. Shared by the build tool and the lookup.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor::assets {

struct AssetHash {
  std::uint32_t bucket;  // picks the displacement pair
  std::uint32_t f1, f2;  // slot = (f1 * d1 + f2 + d2) mod n
};

constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr AssetHash asset_hash(std::string_view key, std::uint64_t hash_key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(hash_key);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  std::uint64_t a = mix64(h ^ key.size());
  std::uint64_t b = mix64(a ^ hash_key);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

struct Displacement {
  std::uint32_t d1, d2;
};

constexpr std::uint32_t asset_slot(const AssetHash& h, Displacement d, std::uint32_t n) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h.f1) * d.d1 + h.f2 + d.d2) % n);
}

}  // namespace qor::assets
