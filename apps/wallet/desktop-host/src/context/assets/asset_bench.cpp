// Lookup + decompress time of every embedded asset, and the table's stored/original size.
// QOR_BENCH_SHORT=1 runs a few rounds only, to keep the benchmark working in the test suite.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qor/assets/embedded_assets.h"

// Times come from steady_clock, so a change of the system clock during the run cannot distort
// them.
int main() {
  const char* short_mode = std::getenv("QOR_BENCH_SHORT");
  // The null test comes first because std::string cannot be built from a null pointer. Only the
  // exact value "1" gives 20 rounds; unset or other text gives 2000.
  const int rounds = (short_mode && std::string(short_mode) == "1") ? 20 : 2000;
  const auto& assets = qor::assets::embedded_assets();

  double total_ns = 0;
  for (std::string_view key : assets.keys()) {
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    // Dereferencing without a test relies on read() finding each key that keys() lists.
    for (int i = 0; i < rounds; ++i) bytes += assets.read(key)->size();
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    total_ns += ns;
    // Each round adds the same file size, so dividing by the rounds gives back the size of one
    // file.
    std::printf("read %.*s: %.0f ns (%zu bytes)\n", static_cast<int>(key.size()), key.data(), ns, bytes / rounds);
  }
  auto lookup_start = std::chrono::steady_clock::now();
  std::size_t misses = 0;
  // A miss decompresses nothing, so it gets a hundred times the rounds: 2000 lookups in the short
  // run, 200000 otherwise.
  for (int i = 0; i < rounds * 100; ++i) misses += !assets.read("/no-such-file.js");
  auto miss_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - lookup_start).count() /
                 (rounds * 100);

  const auto size = qor::assets::embedded_assets_size();
  std::printf("read all assets once: %.0f ns\n", total_ns);
  std::printf("lookup of an unknown key: %.1f ns (%zu misses)\n", miss_ns, misses);
  std::printf("table entries: %zu\n", size.entries);
  std::printf("table original bytes: %zu\n", size.original_bytes);
  std::printf("table stored bytes: %zu\n", size.stored_bytes);
  std::printf("table stored/original: %.3f\n",
              size.original_bytes ? static_cast<double>(size.stored_bytes) / size.original_bytes : 0.0);
  return 0;
}
