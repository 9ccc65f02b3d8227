// Prints the miner's figures as "name: value" lines. QOR_BENCH_SHORT=1 shortens every measurement.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <linux/perf_event.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include "fake_mining_service.h"
#include "qor/miner/mining_session.h"
#include "qor/miner/proof.h"
#include "qor/miner/sha256_midstate.h"

using namespace qor;
using namespace qor::miner;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool short_mode() {
  const char* v = std::getenv("QOR_BENCH_SHORT");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

double run_for() { return short_mode() ? 0.2 : 2.0; }

// Kernels are measured in interleaved rounds and the best round kept, so a busy moment on a shared
// machine costs one round, not one kernel's figure.
constexpr int kRounds = 5;

// A work byte string of a typical length (chain id "qor-devnet-1") and a target no attempt meets.
std::vector<std::uint8_t> sample_work() {
  std::vector<std::uint8_t> work(156 + 12);
  for (std::size_t i = 0; i < work.size(); ++i) work[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return work;
}

Address sample_payout() {
  Address a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i + 1);
  return a;
}

volatile std::uint8_t g_sink;

double openssl_compressions_per_s() {
  std::vector<std::uint8_t> data(1 << 20, 0x5a);
  std::uint8_t out[32];
  std::uint64_t blocks = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    SHA256(data.data(), data.size(), out);
    blocks += data.size() / 64;
    elapsed = seconds_since(start);
  } while (elapsed < run_for());
  g_sink = out[0];
  return static_cast<double>(blocks) / elapsed;
}

double kernel_compressions_per_s(const MinerKernel& k) {
  std::vector<Sha256State> states(k.lanes, kSha256Iv);
  std::vector<std::array<std::uint8_t, 64>> blocks(k.lanes);
  for (unsigned n = 0; n < k.lanes; ++n) blocks[n].fill(static_cast<std::uint8_t>(n));
  std::uint64_t count = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 4096; ++i) {
      k.compress_lanes(states.data(), reinterpret_cast<const std::uint8_t(*)[64]>(blocks.data()));
    }
    count += 4096ULL * k.lanes;
    elapsed = seconds_since(start);
  } while (elapsed < run_for());
  g_sink = static_cast<std::uint8_t>(states[0][0]);
  return static_cast<double>(count) / elapsed;
}

// Core cycles per time-stamp tick, from a chain of dependent additions (one cycle each on every x86
// core of the last decade): the tick rate is fixed, the core's clock is not.
double core_cycles_per_tick() {
  constexpr std::uint64_t kIterations = 50'000'000;
  std::uint64_t x = 0;
  const std::uint64_t start = __rdtsc();
  for (std::uint64_t i = 0; i < kIterations; ++i) {
    __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
  }
  const std::uint64_t ticks = __rdtsc() - start;
  return 4.0 * static_cast<double>(kIterations) / static_cast<double>(ticks);
}

// The core's own cycle counter for this thread where the kernel lets us read it; else time-stamp
// ticks scaled by the core's measured clock.
class CycleCounter {
 public:
  CycleCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ < 0) per_tick_ = core_cycles_per_tick();
  }
  ~CycleCounter() {
    if (fd_ >= 0) close(fd_);
  }
  CycleCounter(const CycleCounter&) = delete;
  CycleCounter& operator=(const CycleCounter&) = delete;
  std::string unit() const {
    if (fd_ >= 0) return "core cycles (performance counter)";
    char text[96];
    std::snprintf(text, sizeof text, "core cycles (time-stamp ticks x %.3f, the measured clock)", per_tick_);
    return text;
  }
  void start() {
    if (fd_ >= 0) {
      ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    tsc_ = __rdtsc();
  }
  double stop() {
    const double ticks = static_cast<double>(__rdtsc() - tsc_);
    if (fd_ < 0) return ticks * per_tick_;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t cycles = 0;
    if (read(fd_, &cycles, sizeof cycles) != sizeof cycles) return ticks;
    return static_cast<double>(cycles);
  }

 private:
  int fd_ = -1;
  double per_tick_ = 1.0;
  std::uint64_t tsc_ = 0;
};

// The port limit of a kernel: its vector operations per attempt over the throughput of the ports that
// run them, on the core measured (AMD Zen 5: four vector ALU pipes, shifts on two of them, one
// operation each per cycle; adds and logic at two cycles' latency, so the rounds are ordered to stay
// below it). One row per kernel; the counts are for the benchmark's work (168 bytes), as the kernel's
// own code does them per attempt.
struct KernelLimit {
  const char* label;
  double alu_ops;    // per attempt, shifts included
  double shift_ops;  // per attempt
  double cycles() const { return std::max(alu_ops / 4.0, shift_ops / 2.0); }
};

// AVX2, 8 lanes: no rotate and no ternary logic, so a rotation is 2 shifts and an or. A round is 35
// operations (the two big sigmas 11 each with 6 shifts, Ch 3, Maj 3 with the previous round's a ^ b,
// 7 adds), one more where the schedule word differs between lanes, and a full schedule word 21 (the
// two small sigmas 9 each with 5 shifts, 3 adds). Per eight lanes the first compression does rounds
// 3 to 63 and the second 1 to 63, with the fixed words' terms folded ahead: 6,207 operations, 2,317
// of them shifts (counted in the kernel's disassembly), so the ALU pipes bind: 6,207 / 4 / 8 = 194.
constexpr KernelLimit kLimits[] = {
    {"avx2", 6207.0 / 8, 2317.0 / 8},
};

const KernelLimit* limit_of(const char* label) {
  for (const KernelLimit& l : kLimits) {
    if (std::strcmp(l.label, label) == 0) return &l;
  }
  return nullptr;
}

struct KernelFigures {
  double attempts_per_s = 0;
  double cycles_per_attempt = 0;
};

// The session's loop: blocks of 256 attempts, the nonce carried on, the target compared each time.
KernelFigures kernel_figures(const MinerKernel& k, CycleCounter& counter) {
  const auto work = sample_work();
  Hash32 target{};
  target[3] = 1;
  MidstateJob job = *prepare_midstate_job(work, sample_payout(), target);
  std::uint64_t nonce = 1234567, attempts = 0;
  std::optional<Solution> found;
  counter.start();
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    const std::uint32_t made = k.search(job, nonce, 256, found);
    nonce += made;
    attempts += made;
    if (found) found.reset();
    elapsed = seconds_since(start);
  } while (elapsed < run_for() / kRounds);
  const double cycles = counter.stop();
  return {static_cast<double>(attempts) / elapsed, cycles / static_cast<double>(attempts)};
}

double openssl_attempts_per_s() {
  const auto work = sample_work();
  Hash32 target{};
  target[3] = 1;
  Proof proof = make_proof(sample_payout(), 1234567);
  std::uint64_t nonce = 1234567, attempts = 0, solved = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 256; ++i) {
      set_proof_nonce(proof, nonce++);
      solved += is_solved(pow_hash(work, proof), target);
    }
    attempts += 256;
    elapsed = seconds_since(start);
  } while (elapsed < run_for());
  g_sink = static_cast<std::uint8_t>(solved);
  return static_cast<double>(attempts) / elapsed;
}

double thread_cpu_seconds(std::thread& t) {
  clockid_t id;
  pthread_getcpuclockid(t.native_handle(), &id);
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A real session against the fake service at 20 %: the mining thread's CPU time over wall time, and
// how long a stop takes to end it.
void session_figures() {
  const std::string genesis = "0x" + std::string(62, '0') + "2a";
  qor::miner::test::FakeMiningService service("qor-devnet-1", genesis, "0x" + std::string(63, '0') + "1");
  MiningConfig config;
  config.sessionId = "bench";
  config.consent = true;
  config.apiUrl = service.base_url();
  config.chainId = "qor-devnet-1";
  config.genesisHash = genesis;
  config.payout = "0x8ba1f109551bd432803012645ac136ddd64dba72";
  config.cpuPercent = 20;
  config.maxDurationMs = 600'000;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> templated{false};
  auto sink = make_event_sink([&](const nlohmann::json& e) {
    if (e["type"] == "template") templated = true;
  });
  std::thread t([&] { run_mining_thread(config, stop, sink); });
  while (!templated) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu0 = thread_cpu_seconds(t);
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(short_mode() ? 1500 : 6000));
  const double share = (thread_cpu_seconds(t) - cpu0) / seconds_since(wall0) * 100.0;
  const auto asked = Clock::now();
  stop->store(true);
  t.join();
  std::printf("cpu_share_at_20_percent: %.1f\n", share);
  std::printf("stop_latency_ms: %.2f\n", seconds_since(asked) * 1000.0);
}

}  // namespace

int main() {
  std::printf("kernel: %s\n", select_kernel().name);
  std::printf("sha256_compressions_per_s: %.0f\n", openssl_compressions_per_s());
  // The best of the multi-stream kernels this CPU has, on independent blocks.
  double multi = 0;
  for (const MinerKernel* k : {shani_kernel(), avx512_kernel(), avx2_kernel()}) {
    if (k != nullptr) multi = std::max(multi, kernel_compressions_per_s(*k));
  }
  std::printf("sha256_compressions_per_s_multi: %.0f\n", multi);
  std::printf("attempts_per_s_openssl: %.0f\n", openssl_attempts_per_s());
  // Every kernel is measured, not only the chosen one; one this CPU lacks is named as unavailable.
  struct Row {
    const char* label;
    const MinerKernel* kernel;
    KernelFigures best;
  };
  Row rows[] = {{"portable", &portable_kernel(), {}},
                {"shani", shani_kernel(), {}},
                {"avx2", avx2_kernel(), {}},
                {"avx512", avx512_kernel(), {}}};
  CycleCounter counter;
  for (int round = 0; round < kRounds; ++round) {
    for (Row& row : rows) {
      if (row.kernel == nullptr) continue;
      const KernelFigures f = kernel_figures(*row.kernel, counter);
      if (f.attempts_per_s > row.best.attempts_per_s) row.best = f;
    }
  }
  std::printf("cycle_unit: %s\n", counter.unit().c_str());
  for (const Row& row : rows) {
    if (row.kernel == nullptr) {
      std::printf("attempts_per_s_%s: unavailable\n", row.label);
      std::printf("cycles_per_attempt_%s: unavailable\n", row.label);
      continue;
    }
    std::printf("attempts_per_s_%s: %.0f\n", row.label, row.best.attempts_per_s);
    std::printf("cycles_per_attempt_%s: %.1f\n", row.label, row.best.cycles_per_attempt);
    if (const KernelLimit* limit = limit_of(row.label)) {
      std::printf("limit_cycles_per_attempt_%s: %.1f\n", row.label, limit->cycles());
      std::printf("fraction_of_limit_%s: %.2f\n", row.label, limit->cycles() / row.best.cycles_per_attempt);
    }
  }
  session_figures();
  return 0;
}
