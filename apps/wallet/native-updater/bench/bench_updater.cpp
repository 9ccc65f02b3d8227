// Prints the updater's figures as "name: value" lines: signed release verifications per second, a full
// journal's read and verification, and the package check's streamed hash rate. QOR_BENCH_SHORT=1
// shortens every measurement.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <openssl/sha.h>

#include "journal_fixture.h"
#include "qor/updater/installation_status.h"

using namespace qor::updater;
using Clock = std::chrono::steady_clock;

namespace {

// Only the exact value "1" selects the short run; an unset, empty or "true" value keeps the full
// budgets.
bool short_mode() {
  const char* v = std::getenv("QOR_BENCH_SHORT");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Divides by the time really elapsed, not by the budget, so an overrunning last step does not
// distort the rate: one 3 s step against the 2 s budget gives 1 / 3, about 0.33 per second. The
// loop ends only once elapsed has reached the budget, so the divisor is never zero.
template <typename Step>
double per_second(Step step) {
  const double budget = short_mode() ? 0.2 : 2.0;
  const auto start = Clock::now();
  std::size_t runs = 0;
  double elapsed = 0;
  do {
    step();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < budget);
  return static_cast<double>(runs) / elapsed;
}

// Lower-case digits are required, since verify_package_file compares its own lower-case hex with
// this text exactly.
std::string sha_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  for (unsigned char c : d) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

}  // namespace

int main() {
  using namespace qor::updater::testing;
  const auto context = context_for();
  const auto envelope = envelope_of(release());
  // A refusal aborts, so the rate counts successful verifications only.
  std::printf("verify_signed_release per second: %.0f\n", per_second([&] {
                if (!verify_signed_release(context, envelope, kNow)) std::abort();
              }));

  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/qor-bench-updater-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  auto with_files = context;
  with_files.install_dir = dir;
  const auto j = journal(record("1.1.0"), record("1.1.0"), record("1.0.0"), pending("recovery", record("1.0.0"))).dump();
  // The temporary stream is closed at the end of this statement, before the first read.
  std::ofstream(dir / "installation.json") << j;
  // The result holds a pointer to with_files, which must therefore outlive it.
  const auto path = journal_path(dir / "installation.json", with_files).value();
  std::printf("read_journal (four records verified) per second: %.0f\n", per_second([&] {
                if (!read_journal(path, kNow + 10)) std::abort();
              }));

  // Both sizes stay below the 1 GiB package limit, above which the check would refuse the file.
  const std::size_t mib = short_mode() ? 16 : 256;
  const std::string content(mib << 20, 'q');
  std::ofstream(dir / "pkg", std::ios::binary) << content;
  const Artifact artifact{"pkg", "windows-x86_64", content.size(), sha_hex(content)};
  auto files = qor::platform::make_posix_read_only_files();
  const double checks = per_second([&] {
    if (!verify_package_file(*files, dir / "pkg", artifact)) std::abort();
  });
  std::printf("verify_package_file MiB per second (%zu MiB file, cached): %.0f\n", mib, checks * static_cast<double>(mib));
  std::filesystem::remove_all(dir);
  return 0;
}
