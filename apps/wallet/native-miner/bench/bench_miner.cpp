// Prints the miner's figures as "name: value" lines. QOR_BENCH_SHORT=1 shortens every measurement.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

#include "classic_avx2_sha256d.h"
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

double openssl_compressions_per_s(double seconds) {
  std::vector<std::uint8_t> data(1 << 16, 0x5a);
  std::uint8_t out[32];
  std::uint64_t blocks = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    SHA256(data.data(), data.size(), out);
    blocks += data.size() / 64;
    elapsed = seconds_since(start);
  } while (elapsed < seconds);
  g_sink = out[0];
  return static_cast<double>(blocks) / elapsed;
}

// OpenSSL's integer-only SHA-256, the peer of the portable kernel: its SHA, AVX, AVX2, AVX-512 and
// SSSE3 paths masked (bits of CPUID 1 ECX and CPUID 7 EBX). The library reads the mask when it loads,
// so a child process started with it measures one round each time this one asks, between the
// kernels' rounds, and so sees the same moments of the host as they do.
constexpr const char* kOpensslScalarArgument = "--openssl-scalar";
constexpr const char* kOpensslScalarMask = "~0x1000020000000000:~0x20010020";

// The child's side: a round's length (a double) in, its compressions a second (a double) out, until
// the parent closes the pipe.
int serve_openssl_scalar_rounds() {
  double seconds = 0;
  while (read(STDIN_FILENO, &seconds, sizeof seconds) == sizeof seconds) {
    const double rate = openssl_compressions_per_s(seconds);
    if (write(STDOUT_FILENO, &rate, sizeof rate) != sizeof rate) return 1;
  }
  return 0;
}

class OpensslScalarWorker {
 public:
  OpensslScalarWorker() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      setenv("OPENSSL_ia32cap", kOpensslScalarMask, 1);
      execl("/proc/self/exe", "qor-bench-miner", kOpensslScalarArgument, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    request_ = to_child[1];
    answer_ = from_child[0];
    if (pid_ < 0) stop();
  }
  ~OpensslScalarWorker() { stop(); }
  OpensslScalarWorker(const OpensslScalarWorker&) = delete;
  OpensslScalarWorker& operator=(const OpensslScalarWorker&) = delete;

  // Attempts a second (an attempt is two compressions) over one round of `seconds`; 0 once the child
  // has failed.
  double attempts_per_s(double seconds) {
    double rate = 0;
    if (request_ < 0 || write(request_, &seconds, sizeof seconds) != sizeof seconds ||
        read(answer_, &rate, sizeof rate) != sizeof rate) {
      stop();
      return 0;
    }
    return rate / 2;
  }

 private:
  void stop() {
    if (request_ >= 0) close(request_);
    if (answer_ >= 0) close(answer_);
    request_ = answer_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);  // the closed pipe ends it
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int request_ = -1, answer_ = -1;
};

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

// Issue intervals of the instructions that bound each kernel, measured on this core, in core cycles per
// instruction. Cores differ here (Zen 3 starts a sha256rnds2 every cycle, Zen 5 every two), so a fixed
// port model would misstate the limit on every other CPU. A probe only shows the issue rate when
// enough independent chains cover the instruction's latency on every pipe: eight chains of a two-cycle
// vector add kept four pipes a third idle on Zen 5, so the integer probes run twelve chains, the AVX2
// ones fifteen or sixteen and the AVX-512 ones twenty-four, the adds and logic in two forms (a chain
// fed by itself, or by fixed registers), and the faster form counts.
#define QOR_EIGHT(op) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8)
#define QOR_SIXTEEN(op) \
  op(0) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8) op(9) op(10) op(11) op(12) op(13) op(14) op(15)
#define QOR_FIFTEEN(op) \
  op(0) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8) op(9) op(10) op(11) op(12) op(13) op(14)
#define QOR_TWENTY_FOUR(op)                                                                               \
  QOR_SIXTEEN(op) op(16) op(17) op(18) op(19) op(20) op(21) op(22) op(23)
#define QOR_FOUR_TIMES(body) body body body body
#define QOR_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9"
#define QOR_SHA_RNDS2(r) "sha256rnds2 %%xmm0, %%xmm9, %%xmm" #r "\n\t"
#define QOR_SHA_MSG2(r) "sha256msg2 %%xmm9, %%xmm" #r "\n\t"
#define QOR_YMM_ADD_SELF(r) "vpaddd %%ymm" #r ", %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_YMM_ADD(r) "vpaddd %%ymm15, %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_YMM_XOR(r) "vpxor %%ymm15, %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_YMM_SHIFT(r) "vpsrld $3, %%ymm" #r ", %%ymm" #r "\n\t"
#define QOR_ZMM_ADD_SELF(r) "vpaddd %%zmm" #r ", %%zmm" #r ", %%zmm" #r "\n\t"
#define QOR_ZMM_ADD(r) "vpaddd %%zmm31, %%zmm" #r ", %%zmm" #r "\n\t"
#define QOR_ZMM_TERNLOG_SELF(r) "vpternlogd $0x96, %%zmm" #r ", %%zmm" #r ", %%zmm" #r "\n\t"
#define QOR_ZMM_TERNLOG(r) "vpternlogd $0x96, %%zmm31, %%zmm30, %%zmm" #r "\n\t"
#define QOR_ZMM_ROTATE(r) "vprord $7, %%zmm" #r ", %%zmm" #r "\n\t"
#define QOR_ZMM_SHIFT(r) "vpsrld $3, %%zmm" #r ", %%zmm" #r "\n\t"
// Rotates and shifts alternating: where each has pipes of its own (Zen 5), the mix issues faster
// than either alone.
#define QOR_ZMM_PAIR(r, s) "vprord $7, %%zmm" #r ", %%zmm" #r "\n\tvpsrld $3, %%zmm" #s ", %%zmm" #s "\n\t"
#define QOR_ZMM_PAIRS \
  QOR_ZMM_PAIR(0, 8) QOR_ZMM_PAIR(1, 9) QOR_ZMM_PAIR(2, 10) QOR_ZMM_PAIR(3, 11) QOR_ZMM_PAIR(4, 12) \
  QOR_ZMM_PAIR(5, 13) QOR_ZMM_PAIR(6, 14) QOR_ZMM_PAIR(7, 15)
#define QOR_YMM_CLOBBERS QOR_CLOBBERS, "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define QOR_ZMM_CLOBBERS                                                                                  \
  QOR_YMM_CLOBBERS, "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", \
      "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31"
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
#define QOR_ALL_XMM QOR_YMM_CLOBBERS
#define QOR_GPRS "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rax", "rcx", "rdx", "rsi", "rdi", "cc"
#define QOR_GPR_ADD                                                                                       \
  "add %%r8, %%r9\n\tadd %%r8, %%r10\n\tadd %%r8, %%r11\n\tadd %%r8, %%r12\n\tadd %%r8, %%r13\n\t"       \
  "add %%r8, %%r14\n\tadd %%r8, %%r15\n\tadd %%r8, %%rax\n\tadd %%r8, %%rcx\n\tadd %%r8, %%rdx\n\t"      \
  "add %%r8, %%rsi\n\tadd %%r8, %%rdi\n\t"
#define QOR_GPR_XOR                                                                                       \
  "xor %%r8, %%r9\n\txor %%r8, %%r10\n\txor %%r8, %%r11\n\txor %%r8, %%r12\n\txor %%r8, %%r13\n\t"       \
  "xor %%r8, %%r14\n\txor %%r8, %%r15\n\txor %%r8, %%rax\n\txor %%r8, %%rcx\n\txor %%r8, %%rdx\n\t"      \
  "xor %%r8, %%rsi\n\txor %%r8, %%rdi\n\t"
#define QOR_GPR_ROTATE                                                                                    \
  "ror $7, %%r9d\n\tror $7, %%r10d\n\tror $7, %%r11d\n\tror $7, %%r12d\n\tror $7, %%r13d\n\t"            \
  "ror $7, %%r14d\n\tror $7, %%r15d\n\tror $7, %%eax\n\tror $7, %%ecx\n\tror $7, %%edx\n\t"              \
  "ror $7, %%esi\n\tror $7, %%edi\n\t"
#define QOR_GPR_ROTATE_SHIFT                                                                              \
  "ror $7, %%r9d\n\tshr $3, %%r10d\n\tror $7, %%r11d\n\tshr $3, %%r12d\n\tror $7, %%r13d\n\t"            \
  "shr $3, %%r14d\n\tror $7, %%r15d\n\tshr $3, %%eax\n\tror $7, %%ecx\n\tshr $3, %%edx\n\t"              \
  "ror $7, %%esi\n\tshr $3, %%edi\n\t"
#define QOR_GPR_SHIFT                                                                                     \
  "shr $3, %%r9d\n\tshr $3, %%r10d\n\tshr $3, %%r11d\n\tshr $3, %%r12d\n\tshr $3, %%r13d\n\t"            \
  "shr $3, %%r14d\n\tshr $3, %%r15d\n\tshr $3, %%eax\n\tshr $3, %%ecx\n\tshr $3, %%edx\n\t"              \
  "shr $3, %%esi\n\tshr $3, %%edi\n\t"
// One window of `count` instructions (or groups) a turn, the body four times over: the loop's own
// counter takes an ALU slot or two, and a turn of eight vector operations measured a third slower on
// Zen 3 than one of 32.
#define QOR_PROBE(name, count, body, ...) QOR_PROBE_FOR(, name, count, body, __VA_ARGS__)
// The AVX-512 probes may name all 32 registers: a two-cycle operation on four pipes needs more than
// sixteen chains to show its rate when it also reads its destination (ternary logic).
#define QOR_ZMM_PROBE(name, count, body) \
  QOR_PROBE_FOR([[gnu::target("avx512f")]], name, count, body, QOR_ZMM_CLOBBERS)
#define QOR_PROBE_FOR(attribute, name, count, body, ...)                     \
  attribute double name(CycleCounter& counter) {                             \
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
QOR_PROBE(ymm_add_self_interval, 64, QOR_FOUR_TIMES(QOR_SIXTEEN(QOR_YMM_ADD_SELF)), QOR_YMM_CLOBBERS)
QOR_PROBE(ymm_add_interval, 60, QOR_FOUR_TIMES(QOR_FIFTEEN(QOR_YMM_ADD)), QOR_YMM_CLOBBERS)
QOR_PROBE(ymm_logic_interval, 60, QOR_FOUR_TIMES(QOR_FIFTEEN(QOR_YMM_XOR)), QOR_YMM_CLOBBERS)
QOR_PROBE(ymm_shift_interval, 64, QOR_FOUR_TIMES(QOR_SIXTEEN(QOR_YMM_SHIFT)), QOR_YMM_CLOBBERS)
QOR_ZMM_PROBE(zmm_add_self_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_ADD_SELF)))
QOR_ZMM_PROBE(zmm_add_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_ADD)))
QOR_ZMM_PROBE(zmm_ternlog_self_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_TERNLOG_SELF)))
QOR_ZMM_PROBE(zmm_ternlog_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_TERNLOG)))
QOR_ZMM_PROBE(zmm_rotate_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_ROTATE)))
QOR_ZMM_PROBE(zmm_shift_interval, 96, QOR_FOUR_TIMES(QOR_TWENTY_FOUR(QOR_ZMM_SHIFT)))
QOR_ZMM_PROBE(zmm_rotate_shift_interval, 64, QOR_FOUR_TIMES(QOR_ZMM_PAIRS))
QOR_PROBE(gpr_add_interval, 48, QOR_FOUR_TIMES(QOR_GPR_ADD), QOR_GPRS)
QOR_PROBE(gpr_logic_interval, 48, QOR_FOUR_TIMES(QOR_GPR_XOR), QOR_GPRS)
QOR_PROBE(gpr_rotate_interval, 48, QOR_FOUR_TIMES(QOR_GPR_ROTATE), QOR_GPRS)
QOR_PROBE(gpr_shift_interval, 48, QOR_FOUR_TIMES(QOR_GPR_SHIFT), QOR_GPRS)
QOR_PROBE(gpr_rotate_shift_interval, 48, QOR_FOUR_TIMES(QOR_GPR_ROTATE_SHIFT), QOR_GPRS)

// Issue intervals in core cycles, one window of each per bench round; the figures are medians over
// the rounds, so the probes are spread over the run like the kernels and a slow stretch of the host
// moves one window, not the figure. Only instructions this CPU has are probed.
struct IssueRates {
  double add = 0, logic = 0, rotate = 0, shift = 0, rotate_shift = 0;
  double rnds2 = 0, msg2 = 0, round_group = 0, mixed_group = 0;
  double ymm_add = 0, ymm_logic = 0, ymm_shift = 0;
  double zmm_add = 0, zmm_logic = 0, zmm_rotate = 0, zmm_shift = 0, zmm_rotate_shift = 0;
};

IssueRates measure_issue_rates(CycleCounter& counter) {
  IssueRates r;
  r.add = gpr_add_interval(counter);
  r.logic = gpr_logic_interval(counter);
  r.rotate = gpr_rotate_interval(counter);
  r.shift = gpr_shift_interval(counter);
  r.rotate_shift = gpr_rotate_shift_interval(counter);
  if (!shani_kernel_shapes().empty()) {
    r.rnds2 = rnds2_interval(counter);
    r.msg2 = msg2_interval(counter);
    r.round_group = round_group_interval(counter);
    r.mixed_group = mixed_group_interval(counter);
  }
  if (avx2_kernel() != nullptr) {
    r.ymm_add = std::min(ymm_add_self_interval(counter), ymm_add_interval(counter));
    r.ymm_logic = ymm_logic_interval(counter);
    r.ymm_shift = ymm_shift_interval(counter);
  }
  if (avx512_kernel() != nullptr) {
    r.zmm_add = std::min(zmm_add_self_interval(counter), zmm_add_interval(counter));
    r.zmm_logic = std::min(zmm_ternlog_self_interval(counter), zmm_ternlog_interval(counter));
    r.zmm_rotate = zmm_rotate_interval(counter);
    r.zmm_shift = zmm_shift_interval(counter);
    r.zmm_rotate_shift = zmm_rotate_shift_interval(counter);
  }
  // The probes leave the upper halves dirty; the SSE code after them would pay for that.
  if (avx2_kernel() != nullptr) __asm__ volatile("vzeroupper");
  return r;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

IssueRates median_issue_rates(const std::vector<IssueRates>& samples) {
  IssueRates out;
  for (double IssueRates::*field :
       {&IssueRates::add, &IssueRates::logic, &IssueRates::rotate, &IssueRates::shift, &IssueRates::rotate_shift,
        &IssueRates::rnds2, &IssueRates::msg2,
        &IssueRates::round_group, &IssueRates::mixed_group, &IssueRates::ymm_add, &IssueRates::ymm_logic,
        &IssueRates::ymm_shift, &IssueRates::zmm_add, &IssueRates::zmm_logic, &IssueRates::zmm_rotate,
        &IssueRates::zmm_shift, &IssueRates::zmm_rotate_shift}) {
    std::vector<double> values;
    for (const IssueRates& r : samples) values.push_back(r.*field);
    out.*field = median_of(values);
  }
  return out;
}

// Throughput bounds in core cycles per attempt: the operations of one full attempt (both compressions,
// all 64 rounds and 48 schedule words of each, the state added back) over this core's measured issue
// intervals; the busiest class gives the bound. The count is of plain rounds in each instruction set,
// whatever a kernel shares between attempts or leaves out, so work a kernel saves shows as a fraction
// above the busy share, and the bound stays comparable from one kernel version to the next. Latency,
// the front end, loads and moves are left out, so a kernel doing the full work can only approach it.
struct OpCount {
  double add = 0, logic = 0, rotate = 0, shift = 0;  // per compression
  double total() const { return add + logic + rotate + shift; }
};

// Per compression: 64 rounds, 48 schedule words and 8 adds of the state; `lanes` attempts share each
// instruction, and an attempt is two compressions.
OpCount per_attempt(const OpCount& round, const OpCount& word, double lanes) {
  const double n = 2.0 / lanes;
  return {n * (64 * round.add + 48 * word.add + 8), n * (64 * round.logic + 48 * word.logic),
          n * (64 * round.rotate + 48 * word.rotate), n * (64 * round.shift + 48 * word.shift)};
}

// AVX2 has no rotate and no three-input logic: a rotation is two shifts and an or. A round: the big
// sigmas 6 shifts and 5 logic each, Ch 3 and Maj 3 (the previous round's a ^ b carried), 7 adds (K + W,
// h, Ch, Sigma1, e, Maj, Sigma0). A schedule word: the small sigmas 5 shifts and 4 logic each, 3 adds.
// Any vector operation can issue on the add pipes, so the total at the add rate bounds too.
double avx2_limit_cycles(const IssueRates& r) {
  const OpCount ops = per_attempt({7, 16, 0, 12}, {3, 8, 0, 10}, 8);
  std::printf("issue_cycles_ymm_add: %.3f\nissue_cycles_ymm_logic: %.3f\nissue_cycles_ymm_shift: %.3f\n", r.ymm_add,
              r.ymm_logic, r.ymm_shift);
  return std::max({ops.total() * std::min(r.ymm_add, r.ymm_logic), ops.add * r.ymm_add, ops.logic * r.ymm_logic,
                   ops.shift * r.ymm_shift});
}

// AVX-512 rotates in one operation and has three-input logic: a round is 6 rotates, 4 ternary logic
// (both big sigmas, Ch, Maj) and 7 adds; a schedule word 4 rotates, 2 shifts, 2 ternary logic and 3 adds.
double avx512_limit_cycles(const IssueRates& r) {
  const OpCount ops = per_attempt({7, 4, 6, 0}, {3, 2, 4, 2}, 16);
  std::printf("issue_cycles_zmm_add: %.3f\nissue_cycles_zmm_ternlog: %.3f\nissue_cycles_zmm_rotate: %.3f\n"
              "issue_cycles_zmm_shift: %.3f\nissue_cycles_zmm_rotate_and_shift: %.3f\n",
              r.zmm_add, r.zmm_logic, r.zmm_rotate, r.zmm_shift, r.zmm_rotate_shift);
  return std::max({ops.total() * std::min(r.zmm_add, r.zmm_logic), ops.add * r.zmm_add, ops.logic * r.zmm_logic,
                   ops.rotate * r.zmm_rotate, ops.shift * r.zmm_shift,
                   (ops.rotate + ops.shift) * r.zmm_rotate_shift});
}

// SHA-NI: every round pair is one sha256rnds2, every four schedule words one sha256msg2; a compression
// has sixteen round groups, twelve of them with a schedule group. Where the two units share pipes their
// mix binds, so the bound is the slowest of the units alone and the measured mix.
double shani_limit_cycles(const IssueRates& r) {
  constexpr int kPairs = 2 * 32, kRoundGroups = 2 * 16, kScheduleGroups = 2 * 12;
  std::printf("issue_cycles_sha256rnds2: %.2f\nissue_cycles_sha256msg2: %.2f\n", r.rnds2, r.msg2);
  std::printf("issue_cycles_sha_round_group: %.2f\nissue_cycles_sha_round_and_schedule_group: %.2f\n",
              r.round_group, r.mixed_group);
  const double mix = kScheduleGroups * r.mixed_group + (kRoundGroups - kScheduleGroups) * r.round_group;
  return std::max({kPairs * r.rnds2, kScheduleGroups * r.msg2, mix});
}

// Portable: integer operations over the core's ALUs. A round: the big sigmas 3 rotates and 2 xors each,
// Ch 3 and Maj 3 logic, 6 adds (K + W + h as one address add); a schedule word: the small sigmas 2
// rotates, a shift and 2 xors each, 3 adds.
double portable_limit_cycles(const IssueRates& r) {
  const OpCount ops = per_attempt({6, 10, 6, 0}, {3, 4, 4, 2}, 1);
  std::printf("issue_cycles_add: %.3f\nissue_cycles_logic: %.3f\nissue_cycles_rotate: %.3f\n"
              "issue_cycles_shift: %.3f\nissue_cycles_rotate_and_shift: %.3f\n",
              r.add, r.logic, r.rotate, r.shift, r.rotate_shift);
  return std::max({ops.total() * std::min(r.add, r.logic), ops.add * r.add, ops.logic * r.logic,
                   ops.rotate * r.rotate, ops.shift * r.shift, (ops.rotate + ops.shift) * r.rotate_shift});
}

struct KernelFigures {
  double attempts_per_s = 0;
  double cycles_per_attempt = 0;
};

double round_seconds() { return run_for() / kRounds; }

// One round of `block` (which makes some attempts and gives their number) run over and over.
template <typename Block>
KernelFigures timed_round(CycleCounter& counter, Block block) {
  std::uint64_t attempts = 0;
  counter.start();
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    attempts += block();
    elapsed = seconds_since(start);
  } while (elapsed < round_seconds());
  const double cycles = counter.stop();
  return {static_cast<double>(attempts) / elapsed, cycles / static_cast<double>(attempts)};
}

// The session's loop: blocks of 256 attempts, the nonce carried on, the target compared each time.
// The job lives across rounds, as in a session.
KernelFigures kernel_figures(const MinerKernel& k, MidstateJob& job, std::uint64_t& nonce, CycleCounter& counter) {
  std::optional<Solution> found;
  return timed_round(counter, [&] {
    const std::uint32_t made = k.search(job, nonce, 256, found);
    nonce += made;
    if (found) found.reset();
    return made;
  });
}

KernelFigures classic_peer_figures(bench::ClassicAvx2Sha256d& peer, std::uint32_t target_word0, std::uint64_t& nonce,
                                   CycleCounter& counter) {
  std::uint64_t passed = 0;
  const KernelFigures f = timed_round(counter, [&] {
    passed += peer.search(nonce, 256, target_word0);
    nonce += 256;
    return 256u;
  });
  g_sink = static_cast<std::uint8_t>(passed);
  return f;
}

Hash32 sample_target() {
  Hash32 target{};
  target[3] = 1;
  return target;
}

// The yardstick's digests against the portable kernel's for lanes on both sides of a change of the
// nonce's high half: a target every digest meets makes the kernel give each one.
bool classic_peer_matches_portable(bench::ClassicAvx2Sha256d& peer) {
  Hash32 all{};
  all.fill(0xff);
  MidstateJob job = *prepare_midstate_job(sample_work(), sample_payout(), all);
  for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1234567}, (std::uint64_t{7} << 32) - 8}) {
    Sha256State lanes[8];
    peer.hash8(first, lanes);
    for (unsigned n = 0; n < 8; ++n) {
      std::optional<Solution> found;
      portable_kernel().search(job, first + n, 1, found);
      Hash32 bytes{};
      for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(lanes[n][i] >> (24 - 8 * b));
      }
      if (!found || found->digest != bytes) return false;
    }
  }
  return true;
}

// OpenSSL's whole hash of work and proof for each attempt, as the reference check does it.
double openssl_attempts_per_s() {
  const auto work = sample_work();
  const Hash32 target = sample_target();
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
  } while (elapsed < round_seconds());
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

// One figure's rounds: the median and the best are printed side by side, and every ratio is taken
// median over median (and best over best beside it), each side from the same interleaved rounds.
struct Series {
  std::vector<double> rates, cycles;
  void add(const KernelFigures& f) {
    rates.push_back(f.attempts_per_s);
    cycles.push_back(f.cycles_per_attempt);
  }
  double median_rate() const { return rates.empty() ? 0 : median_of(rates); }
  double best_rate() const { return rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end()); }
  double median_cycles() const { return median_of(cycles); }
  double best_cycles() const { return *std::min_element(cycles.begin(), cycles.end()); }
};

void print_ratio(const char* name, const Series& ours, const Series& theirs) {
  if (ours.rates.empty() || theirs.median_rate() <= 0) return;
  std::printf("%s: %.2f\n%s_best: %.2f\n", name, ours.median_rate() / theirs.median_rate(), name,
              ours.best_rate() / theirs.best_rate());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kOpensslScalarArgument) == 0) return serve_openssl_scalar_rounds();
  // A child that has died shows as a failed round, not as this process ending on a write.
  std::signal(SIGPIPE, SIG_IGN);
  OpensslScalarWorker openssl_scalar;
  std::printf("kernel: %s\n", select_kernel().name);
  // The best of the multi-stream kernels this CPU has, on independent blocks.
  double multi = 0;
  for (const MinerKernel* k : {shani_kernel(), avx512_kernel(), avx2_kernel()}) {
    if (k != nullptr) multi = std::max(multi, kernel_compressions_per_s(*k));
  }
  // Every kernel is measured, not only the chosen one; one this CPU lacks is named as unavailable.
  struct Row {
    const char* label;
    const MinerKernel* kernel;
    double limit_cycles;  // 0: no limit computed for this kernel
    Series series;
    MidstateJob job;
    std::uint64_t nonce;
  };
  const MidstateJob job = *prepare_midstate_job(sample_work(), sample_payout(), sample_target());
  CycleCounter counter;
  // Both SHA-NI lane shapes: the kernel runs the faster one on this core.
  const auto shapes = shani_kernel_shapes();
  // Both AVX2 loop forms likewise.
  const auto forms = avx2_kernel_forms();
  Row rows[] = {{"portable", &portable_kernel(), 0, {}, job, 1234567},
                {"shani", shapes.empty() ? nullptr : shapes[0], 0, {}, job, 1234567},
                {"shani_narrow", shapes.size() < 2 ? nullptr : shapes[1], 0, {}, job, 1234567},
                {"avx2", forms.empty() ? nullptr : forms[0], 0, {}, job, 1234567},
                {"avx2_multiply", forms.size() < 2 ? nullptr : forms[1], 0, {}, job, 1234567},
                {"avx512", avx512_kernel(), 0, {}, job, 1234567}};
  // The classic 8-way AVX2 miner's design, written here as a yardstick for the AVX2 kernel.
  std::unique_ptr<bench::ClassicAvx2Sha256d> peer;
  if (avx2_kernel() != nullptr) {
    peer = bench::ClassicAvx2Sha256d::make(sample_work(), sample_payout());
    if (peer == nullptr || !classic_peer_matches_portable(*peer)) {
      std::printf("classic_peer_avx2: digests differ from the portable kernel's\n");
      return 1;
    }
  }
  Series peer_series, openssl_series, openssl_attempts_series, openssl_scalar_series;
  std::uint64_t peer_nonce = 1234567;
  std::vector<IssueRates> rate_samples;
  for (int round = 0; round < kRounds; ++round) {
    rate_samples.push_back(measure_issue_rates(counter));
    for (Row& row : rows) {
      if (row.kernel != nullptr) row.series.add(kernel_figures(*row.kernel, row.job, row.nonce, counter));
    }
    if (peer) peer_series.add(classic_peer_figures(*peer, job.target_word0, peer_nonce, counter));
    openssl_series.rates.push_back(openssl_compressions_per_s(round_seconds()));
    openssl_attempts_series.rates.push_back(openssl_attempts_per_s());
    const double scalar = openssl_scalar.attempts_per_s(round_seconds());
    if (scalar > 0) openssl_scalar_series.rates.push_back(scalar);
  }
  std::printf("sha256_compressions_per_s: %.0f\n", openssl_series.median_rate());
  std::printf("sha256_compressions_per_s_best: %.0f\n", openssl_series.best_rate());
  std::printf("sha256_compressions_per_s_multi: %.0f\n", multi);
  std::printf("attempts_per_s_openssl: %.0f\n", openssl_attempts_series.median_rate());
  std::printf("attempts_per_s_best_openssl: %.0f\n", openssl_attempts_series.best_rate());
  // A limit only where the CPU has the instructions.
  const IssueRates rates = median_issue_rates(rate_samples);
  rows[0].limit_cycles = portable_limit_cycles(rates);
  if (!shapes.empty()) rows[1].limit_cycles = rows[2].limit_cycles = shani_limit_cycles(rates);
  double avx2_limit = 0;
  if (avx2_kernel() != nullptr) rows[3].limit_cycles = rows[4].limit_cycles = avx2_limit = avx2_limit_cycles(rates);
  if (avx512_kernel() != nullptr) rows[5].limit_cycles = avx512_limit_cycles(rates);
  std::printf("cycle_unit: %s\n", counter.unit().c_str());
  const auto print_figures = [](const char* label, const Series& series, double limit) {
    std::printf("attempts_per_s_%s: %.0f\n", label, series.median_rate());
    std::printf("attempts_per_s_best_%s: %.0f\n", label, series.best_rate());
    std::printf("cycles_per_attempt_%s: %.1f\n", label, series.best_cycles());
    std::printf("cycles_per_attempt_median_%s: %.1f\n", label, series.median_cycles());
    if (limit > 0) {
      std::printf("limit_cycles_per_attempt_%s: %.1f\n", label, limit);
      // Against the median round: the best one can be a window whose clock the host's drift caught.
      std::printf("fraction_of_limit_%s: %.2f\n", label, limit / series.median_cycles());
    }
  };
  for (const Row& row : rows) {
    if (row.kernel == nullptr) {
      std::printf("attempts_per_s_%s: unavailable\n", row.label);
      std::printf("cycles_per_attempt_%s: unavailable\n", row.label);
      std::printf("limit_cycles_per_attempt_%s: unavailable\n", row.label);
      std::printf("fraction_of_limit_%s: unavailable\n", row.label);
      continue;
    }
    print_figures(row.label, row.series, row.limit_cycles);
  }
  // The faster of two rows by their median rounds (the shape or form the kernel runs here).
  const auto faster = [](const Row& a, const Row& b) -> const Row& {
    return b.kernel != nullptr && b.series.median_rate() > a.series.median_rate() ? b : a;
  };
  if (peer) {
    print_figures("peer_avx2_classic", peer_series, avx2_limit);
    print_ratio("avx2_vs_classic_peer", faster(rows[3], rows[4]).series, peer_series);
  }
  if (!openssl_scalar_series.rates.empty()) {
    std::printf("attempts_per_s_openssl_scalar: %.0f\n", openssl_scalar_series.median_rate());
    std::printf("attempts_per_s_best_openssl_scalar: %.0f\n", openssl_scalar_series.best_rate());
    print_ratio("portable_vs_openssl_scalar", rows[0].series, openssl_scalar_series);
  } else {
    std::printf("attempts_per_s_openssl_scalar: unavailable\n");
  }
  // The SHA-NI kernel (its faster shape here) against OpenSSL's own SHA-NI path, two compressions an
  // attempt.
  if (!shapes.empty()) {
    const Row& shani = faster(rows[1], rows[2]);
    Series openssl_attempts;
    for (double r : openssl_series.rates) openssl_attempts.rates.push_back(r / 2);
    print_ratio("shani_vs_openssl_shani", shani.series, openssl_attempts);
  }
  session_figures();
  return 0;
}
