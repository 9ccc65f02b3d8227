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
#include <sys/wait.h>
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
// machine costs one round, not one kernel's figure. On a virtual machine whose host is shared, the
// speed of one vCPU drifts by a third from one second to the next, so the rounds are many and short.
constexpr int kRounds = 15;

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

// OpenSSL's integer-only SHA-256, the peer of the portable kernel: its SHA, AVX, AVX2, AVX-512 and
// SSSE3 paths masked (bits of CPUID 1 ECX and CPUID 7 EBX). The library reads the mask when it loads,
// so this program measures it again in a child process.
constexpr const char* kOpensslScalarArgument = "--openssl-scalar";
constexpr const char* kOpensslScalarMask = "~0x1000020000000000:~0x20010020";

// An attempt is two compressions.
double openssl_scalar_attempts_per_s() {
  int out[2];
  if (pipe(out) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("OPENSSL_ia32cap", kOpensslScalarMask, 1);
    execl("/proc/self/exe", "qor-bench-miner", kOpensslScalarArgument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[64];
  ssize_t n = 0;
  while (child > 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::strtod(text.c_str(), nullptr);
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
double core_cycles_per_tick(std::uint64_t iterations) {
  std::uint64_t x = 0;
  const std::uint64_t start = __rdtsc();
  for (std::uint64_t i = 0; i < iterations; ++i) {
    __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
  }
  const std::uint64_t ticks = __rdtsc() - start;
  return 4.0 * static_cast<double>(iterations) / static_cast<double>(ticks);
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
  }
  ~CycleCounter() {
    if (fd_ >= 0) close(fd_);
  }
  CycleCounter(const CycleCounter&) = delete;
  CycleCounter& operator=(const CycleCounter&) = delete;
  std::string unit() const {
    if (fd_ >= 0) return "core cycles (performance counter)";
    char text[128];
    std::snprintf(text, sizeof text, "core cycles (time-stamp ticks x %.3f to %.3f, the clock measured around each window)",
                  lowest_, highest_);
    return text;
  }
  // Without the counter the clock is measured again around every window: it moves with the host's
  // load, and one figure from the start would carry that drift into every round.
  void start() {
    if (fd_ >= 0) {
      ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    } else {
      before_ = core_cycles_per_tick(kWindowIterations);
    }
    tsc_ = __rdtsc();
  }
  double stop() {
    const double ticks = static_cast<double>(__rdtsc() - tsc_);
    if (fd_ < 0) {
      const double per_tick = (before_ + core_cycles_per_tick(kWindowIterations)) / 2;
      lowest_ = std::min(lowest_, per_tick);
      highest_ = std::max(highest_, per_tick);
      return ticks * per_tick;
    }
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    std::uint64_t cycles = 0;
    if (read(fd_, &cycles, sizeof cycles) != sizeof cycles) return ticks;
    return static_cast<double>(cycles);
  }

 private:
  static constexpr std::uint64_t kWindowIterations = 2'500'000;  // ~10 M cycles, a few ms
  int fd_ = -1;
  double before_ = 1.0;
  double lowest_ = 1e9;
  double highest_ = 0;
  std::uint64_t tsc_ = 0;
};

// Issue intervals of the instructions that bound each kernel, measured on this core: eight independent
// chains of one instruction, so only its issue rate binds, in core cycles per instruction. Cores differ
// here (Zen 3 starts a sha256rnds2 every cycle, Zen 5 every two), so a fixed port model would misstate
// the limit on every other CPU.
#define QOR_EIGHT(op) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8)
#define QOR_FOUR_TIMES(body) body body body body
#define QOR_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9"
#define QOR_SHA_RNDS2(r) "sha256rnds2 %%xmm0, %%xmm9, %%xmm" #r "\n\t"
#define QOR_SHA_MSG2(r) "sha256msg2 %%xmm9, %%xmm" #r "\n\t"
#define QOR_YMM_ADD(r) "vpaddd %%ymm9, %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_YMM_SHIFT(r) "vpsrld $3, %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_ZMM_ADD(r) "vpaddd %%zmm9, %%zmm" #r ", %%zmm" #r "\n\t"
#define QOR_ZMM_ROTATE(r) "vprord $7, %%zmm" #r ", %%zmm" #r "\n\t"
// A SHA-NI round group (its two round pairs, K + W and the second pair's word) and a schedule group
// (four words from the four groups before), each lane independent, with the moves the kernels make:
// on Zen 3 the schedule and the round pairs share the vector pipes, so the bound is their mix, not the
// slower unit alone.
#define QOR_SHA_ROUND_GROUP(a, b)                                                  \
  "movdqa %%xmm9, %%xmm0\n\tpaddd %%xmm10, %%xmm0\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm" #a \
  "\n\tpshufd $0x0e, %%xmm0, %%xmm0\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm" #b "\n\t"
#define QOR_SHA_SCHEDULE_GROUP                                                              \
  "movdqa %%xmm15, %%xmm11\n\tsha256msg1 %%xmm12, %%xmm11\n\tmovdqa %%xmm13, %%xmm14\n\t"  \
  "palignr $4, %%xmm12, %%xmm14\n\tpaddd %%xmm14, %%xmm11\n\tsha256msg2 %%xmm13, %%xmm11\n\t"
#define QOR_SHA_ROUND_GROUPS \
  QOR_SHA_ROUND_GROUP(1, 2) QOR_SHA_ROUND_GROUP(3, 4) QOR_SHA_ROUND_GROUP(5, 6) QOR_SHA_ROUND_GROUP(7, 8)
#define QOR_SHA_MIXED_GROUPS                                                                \
  QOR_SHA_ROUND_GROUP(1, 2) QOR_SHA_SCHEDULE_GROUP QOR_SHA_ROUND_GROUP(3, 4) QOR_SHA_SCHEDULE_GROUP \
  QOR_SHA_ROUND_GROUP(5, 6) QOR_SHA_SCHEDULE_GROUP QOR_SHA_ROUND_GROUP(7, 8) QOR_SHA_SCHEDULE_GROUP
#define QOR_ALL_XMM QOR_CLOBBERS, "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define QOR_GPR_ADD "add %%r8, %%r9\n\tadd %%r8, %%r10\n\tadd %%r8, %%r11\n\tadd %%r8, %%rax\n\t" \
                    "add %%r8, %%rcx\n\tadd %%r8, %%rdx\n\tadd %%r8, %%rsi\n\tadd %%r8, %%rdi\n\t"
#define QOR_GPR_ROTATE "ror $7, %%r9d\n\tror $7, %%r10d\n\tror $7, %%r11d\n\tror $7, %%eax\n\t" \
                       "ror $7, %%ecx\n\tror $7, %%edx\n\tror $7, %%esi\n\tror $7, %%edi\n\t"
// One window of `count` instructions (or groups) a turn, the body four times over: the loop's own
// counter takes an ALU slot or two, and a turn of eight vector operations measured a third slower on
// Zen 3 than one of 32.
#define QOR_PROBE(name, count, body, ...)                                    \
  double name(CycleCounter& counter) {                                       \
    constexpr std::uint64_t kIterations = 250'000;                           \
    counter.start();                                                         \
    for (std::uint64_t i = 0; i < kIterations; ++i) {                        \
      __asm__ volatile(body ::: __VA_ARGS__);                                \
    }                                                                        \
    return counter.stop() / (count * 1.0 * kIterations);                     \
  }
QOR_PROBE(rnds2_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_SHA_RNDS2)), QOR_CLOBBERS)
QOR_PROBE(msg2_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_SHA_MSG2)), QOR_CLOBBERS)
QOR_PROBE(round_group_interval, 16, QOR_FOUR_TIMES(QOR_SHA_ROUND_GROUPS), QOR_ALL_XMM)
QOR_PROBE(mixed_group_interval, 16, QOR_FOUR_TIMES(QOR_SHA_MIXED_GROUPS), QOR_ALL_XMM)
QOR_PROBE(ymm_add_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_YMM_ADD)), QOR_CLOBBERS)
QOR_PROBE(ymm_shift_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_YMM_SHIFT)), QOR_CLOBBERS)
QOR_PROBE(zmm_add_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_ZMM_ADD)), QOR_CLOBBERS)
QOR_PROBE(zmm_rotate_interval, 32, QOR_FOUR_TIMES(QOR_EIGHT(QOR_ZMM_ROTATE)), QOR_CLOBBERS)
QOR_PROBE(gpr_add_interval, 32, QOR_FOUR_TIMES(QOR_GPR_ADD), "r9", "r10", "r11", "rax", "rcx", "rdx", "rsi", "rdi",
          "cc")
QOR_PROBE(gpr_rotate_interval, 32, QOR_FOUR_TIMES(QOR_GPR_ROTATE), "r9", "r10", "r11", "rax", "rcx", "rdx", "rsi",
          "rdi", "cc")

// Issue intervals in core cycles, one window of each per bench round; the figures are medians over
// the rounds, so the probes are spread over the run like the kernels and a slow stretch of the host
// moves one window, not the figure. Only instructions this CPU has are probed.
struct IssueRates {
  double add = 0, rotate = 0;
  double rnds2 = 0, msg2 = 0, round_group = 0, mixed_group = 0;
  double ymm_add = 0, ymm_shift = 0, zmm_add = 0, zmm_rotate = 0;
};

IssueRates measure_issue_rates(CycleCounter& counter) {
  IssueRates r;
  r.add = gpr_add_interval(counter);
  r.rotate = gpr_rotate_interval(counter);
  if (!shani_kernel_shapes().empty()) {
    r.rnds2 = rnds2_interval(counter);
    r.msg2 = msg2_interval(counter);
    r.round_group = round_group_interval(counter);
    r.mixed_group = mixed_group_interval(counter);
  }
  if (avx2_kernel() != nullptr) {
    r.ymm_add = ymm_add_interval(counter);
    r.ymm_shift = ymm_shift_interval(counter);
  }
  if (avx512_kernel() != nullptr) {
    r.zmm_add = zmm_add_interval(counter);
    r.zmm_rotate = zmm_rotate_interval(counter);
  }
  // The probes leave the upper halves dirty; the SSE code after them would pay for that.
  if (avx2_kernel() != nullptr) __asm__ volatile("vzeroupper");
  return r;
}

IssueRates median_issue_rates(const std::vector<IssueRates>& samples) {
  IssueRates out;
  for (double IssueRates::*field : {&IssueRates::add, &IssueRates::rotate, &IssueRates::rnds2, &IssueRates::msg2,
                                    &IssueRates::round_group, &IssueRates::mixed_group, &IssueRates::ymm_add,
                                    &IssueRates::ymm_shift, &IssueRates::zmm_add, &IssueRates::zmm_rotate}) {
    std::vector<double> values;
    for (const IssueRates& r : samples) values.push_back(r.*field);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    out.*field = values[values.size() / 2];
  }
  return out;
}

// The bench job's final block: the word where the nonce's low half begins, the first one that differs
// between attempts (the kernels do the rounds before it once per batch).
int sample_first_lane_word() {
  Hash32 target{};
  const MidstateJob job = *prepare_midstate_job(sample_work(), sample_payout(), target);
  const int end = static_cast<int>(job.last_offset + (job.low_bytes < 8 ? job.low_bytes : 8));
  return std::max(end - 4, 0) / 4;
}

// Throughput bounds in core cycles per attempt of the bench job: the operations one attempt issues
// over this core's measured issue intervals; the busiest class gives the bound. Latency, the front end
// and memory are left out, so a kernel can only approach it.
//
// Vector kernels: operations counted in each kernel's generated code for the bench job, per lane.
// AVX2 has no rotate and no ternary logic, so a rotation is 2 shifts and an or. A round is 34
// operations (the two big sigmas 11 each with 6 shifts, Ch 3, Maj 3 with the previous round's a ^ b,
// 6 adds: a and e both take t1), one more where the schedule word differs between lanes, and a full
// schedule word 21 (the two small sigmas 9 each with 5 shifts, 3 adds): 6,082 per eight lanes in the
// kernel's disassembly, 2,317 of them shifts. AVX-512 rotates in one operation and has three-input
// logic: a round is 18 operations (the big sigmas 4 each with 3 rotates, Ch and Maj 1, 8 adds, one of
// them a subtract) and a full schedule word 11 (the small sigmas 4 each with 3 shifts, 3 adds); words
// from 18 on are formed whole, and the loop's last turn forms two past round 63: 6,373 per 32 lanes
// (two groups of sixteen), 2,576 of them rotates and shifts. Adds stand for every operation, which
// issue alike; shifts and rotates count among them as well.
double vector_limit(const char* width, double ops, double shifts, double add_interval, double shift_interval) {
  std::printf("issue_cycles_%s_add: %.2f\nissue_cycles_%s_shift: %.2f\n", width, add_interval, width, shift_interval);
  return std::max(ops * add_interval, shifts * shift_interval);
}
double avx2_limit_cycles(const IssueRates& r) {
  return vector_limit("ymm", 6082.0 / 8, 2317.0 / 8, r.ymm_add, r.ymm_shift);
}
double avx512_limit_cycles(const IssueRates& r) {
  return vector_limit("zmm", 6373.0 / 32, 2576.0 / 32, r.zmm_add, r.zmm_rotate);
}

// SHA-NI: every round pair is one sha256rnds2, every four schedule words one sha256msg2; a compression
// has sixteen round groups, twelve of them with a schedule group. The pairs before the first varying
// word are shared. Where the two units share pipes their mix binds, so the bound is the slowest of the
// units alone and the measured mix.
double shani_limit_cycles(const IssueRates& r) {
  const int pairs = (32 - sample_first_lane_word() / 2) + 32;
  std::printf("issue_cycles_sha256rnds2: %.2f\nissue_cycles_sha256msg2: %.2f\n", r.rnds2, r.msg2);
  std::printf("issue_cycles_sha_round_group: %.2f\nissue_cycles_sha_round_and_schedule_group: %.2f\n",
              r.round_group, r.mixed_group);
  constexpr int kScheduleGroups = 24;
  const double mix = kScheduleGroups * r.mixed_group + (pairs / 2.0 - kScheduleGroups) * r.round_group;
  return std::max({pairs * r.rnds2, kScheduleGroups * r.msg2, mix});
}

// Portable: integer operations over the core's ALU ports. A round is 22 operations (big sigmas 5 each,
// Ch 3, majority 3 with b ^ c carried, 6 adds), 6 of them rotations; a schedule word 14 (small sigmas 5
// each, 4 adds), 6 of them rotations or shifts. Rounds before the first varying word are shared; moves
// (renamed away) and loads are not counted.
double portable_limit_cycles(const IssueRates& r) {
  const int rounds = (63 - sample_first_lane_word()) + 64;
  const int schedule_words = 2 * 48;
  const double ops = 22.0 * rounds + 14.0 * schedule_words;
  const double shifts = 6.0 * rounds + 6.0 * schedule_words;
  std::printf("issue_cycles_add: %.2f\nissue_cycles_rotate: %.2f\n", r.add, r.rotate);
  return std::max(ops * r.add, shifts * r.rotate);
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

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kOpensslScalarArgument) == 0) {
    std::printf("%.0f\n", openssl_compressions_per_s() / 2.0);
    return 0;
  }
  const double openssl_scalar = openssl_scalar_attempts_per_s();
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
    double limit_cycles;  // 0: no limit computed for this kernel
    KernelFigures best;   // the fastest round's rate, the fewest cycles of any round
    std::vector<double> cycles;
  };
  CycleCounter counter;
  // Both SHA-NI lane shapes: the kernel runs the faster one on this core.
  const auto shapes = shani_kernel_shapes();
  Row rows[] = {{"portable", &portable_kernel(), 0, {}, {}},
                {"shani", shapes.empty() ? nullptr : shapes[0], 0, {}, {}},
                {"shani_narrow", shapes.size() < 2 ? nullptr : shapes[1], 0, {}, {}},
                {"avx2", avx2_kernel(), 0, {}, {}},
                {"avx512", avx512_kernel(), 0, {}, {}}};
  std::vector<IssueRates> rate_samples;
  for (int round = 0; round < kRounds; ++round) {
    rate_samples.push_back(measure_issue_rates(counter));
    for (Row& row : rows) {
      if (row.kernel == nullptr) continue;
      const KernelFigures f = kernel_figures(*row.kernel, counter);
      row.best.attempts_per_s = std::max(row.best.attempts_per_s, f.attempts_per_s);
      row.cycles.push_back(f.cycles_per_attempt);
    }
  }
  // A limit only where the CPU has the instructions.
  const IssueRates rates = median_issue_rates(rate_samples);
  rows[0].limit_cycles = portable_limit_cycles(rates);
  if (!shapes.empty()) rows[1].limit_cycles = rows[2].limit_cycles = shani_limit_cycles(rates);
  if (avx2_kernel() != nullptr) rows[3].limit_cycles = avx2_limit_cycles(rates);
  if (avx512_kernel() != nullptr) rows[4].limit_cycles = avx512_limit_cycles(rates);
  std::printf("cycle_unit: %s\n", counter.unit().c_str());
  for (const Row& row : rows) {
    if (row.kernel == nullptr) {
      std::printf("attempts_per_s_%s: unavailable\n", row.label);
      std::printf("cycles_per_attempt_%s: unavailable\n", row.label);
      std::printf("limit_cycles_per_attempt_%s: unavailable\n", row.label);
      std::printf("fraction_of_limit_%s: unavailable\n", row.label);
      continue;
    }
    std::vector<double> cycles = row.cycles;
    std::sort(cycles.begin(), cycles.end());
    std::printf("attempts_per_s_%s: %.0f\n", row.label, row.best.attempts_per_s);
    std::printf("cycles_per_attempt_%s: %.1f\n", row.label, cycles.front());
    std::printf("cycles_per_attempt_median_%s: %.1f\n", row.label, cycles[cycles.size() / 2]);
    if (row.limit_cycles > 0) {
      std::printf("limit_cycles_per_attempt_%s: %.1f\n", row.label, row.limit_cycles);
      // Against the median round: the best one can be a window whose clock the host's drift caught.
      std::printf("fraction_of_limit_%s: %.2f\n", row.label, row.limit_cycles / cycles[cycles.size() / 2]);
    }
  }
  std::printf("attempts_per_s_openssl_scalar: %.0f\n", openssl_scalar);
  if (openssl_scalar > 0) {
    std::printf("portable_vs_openssl_scalar: %.2f\n", rows[0].best.attempts_per_s / openssl_scalar);
  }
  session_figures();
  return 0;
}
