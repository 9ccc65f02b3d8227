/*
 * Runs one mining session on the calling thread: a loop polls the service for status and
 * templates, hashes in short batches, pauses to keep to the CPU share, posts a found proof and
 * reports JSON events through the sink. At most one template and one solution are held, and
 * hashing rests while a solution is held. A template with a new id drops the solution. Proofs the
 * service takes move into the pending candidates, which later status answers confirm. The thread
 * wrapper brackets this with started and stopped events.
 */
#include "qor/miner/mining_session.h"

#include <pthread.h>

#include <optional>
#include <thread>

#include "qor/base/hex.h"
#include "qor/miner/mining_status.h"
#include "qor/miner/pending_candidates.h"
#include "qor/miner/proof.h"
#include "qor/miner/sha256_midstate.h"
#include "qor/miner/template.h"

namespace qor::miner {
namespace {

using namespace std::chrono_literals;

// Attempts between two looks at the clock and the stop flag: far below the 20 ms batch on any kernel.
constexpr std::uint32_t kAttemptsPerBlock = 256;
constexpr auto kBatchLength = 20ms;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool at_least_one_second(MiningClock::time_point now, MiningClock::time_point since) { return now - since >= 1s; }

// Starts the search at the nanoseconds since the epoch, so sessions begun at different times start
// at different nonces. A clock set before the epoch gives 0 instead of wrapping to a huge value.
std::uint64_t wall_clock_nonce() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Work and job are both built from `tpl`, so the three are replaced together.
struct HeldTemplate {
  Template tpl;
  std::vector<std::uint8_t> work;
  MidstateJob job;
};

// Does not name its template: it belongs to the one whose id is in `last_template_id_`, and must
// be cleared when that id changes.
struct HeldSolution {
  Proof proof;
  Hash32 digest;
  bool taken = false;  // the service has answered "candidate-submitted" to it
};

// Keeps references to the config, the stop flag and the sink, so all three must outlive run().
class Session {
 public:
  Session(const MiningConfig& config, const std::atomic<bool>& stop, const MiningEventSink& sink)
      : config_(config), stop_(stop), sink_(sink) {}

  Result<std::string> run();

 private:
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void emit(nlohmann::json event) { emit_mining_event(config_.sessionId, sink_, std::move(event)); }
  Status check_status(const nlohmann::json& value);
  Status accept_template(const nlohmann::json& value);
  void hash_batch();
  void record_candidate();

  const MiningConfig& config_;
  const std::atomic<bool>& stop_;
  const MiningEventSink& sink_;
  const MinerKernel& kernel_ = select_kernel();

  std::unique_ptr<MiningHttpClient> client_;
  MiningClock::time_point deadline_;
  Address payout_{};
  std::uint64_t nonce_ = 0;
  std::uint64_t attempts_ = 0;
  std::uint64_t submitted_ = 0;
  // Outlives `held_`: if the service has no template for a while and then sends the same id again,
  // no second template event goes out and the solution survives.
  std::string last_template_id_;
  std::optional<HeldTemplate> held_;
  std::optional<HeldSolution> solution_;
  PendingCandidates pending_;
};

Result<std::string> Session::run() {
  client_ = MiningHttpClient::create();
  if (!client_) return fail(std::string(kCouldNotInitClient));
  const auto start = MiningClock::now();
  deadline_ = start + std::chrono::milliseconds(config_.maxDurationMs);
  const auto payout = decode_address_hex(ascii_lower(config_.payout));
  if (!payout) return fail(payout.error());
  payout_ = *payout;
  nonce_ = wall_clock_nonce();
  // Two seconds in the past makes the first status check and the first submission due at once,
  // while the first metrics event waits a full second.
  auto last_status = start - 2s, last_template = start - 2s, last_submission = start - 2s;
  auto last_metrics = start;
  // Pause per unit of hashing time: 25 percent gives 100 / 25 - 1 = 3, so a 20 ms batch is
  // followed by 60 ms of sleep; 100 percent gives 0, no pause. The percentage must be above zero.
  const double duty_factor = 100.0 / static_cast<double>(config_.cpuPercent) - 1.0;
  // A stop wins over the deadline when both hold.
  auto ended = [&]() -> std::optional<std::string> {
    if (stopped()) return std::string("user");
    if (MiningClock::now() >= deadline_) return std::string("deadline");
    return std::nullopt;
  };

  while (true) {
    if (auto reason = ended()) return Result<std::string>(*reason);

    if (at_least_one_second(MiningClock::now(), last_status)) {
      auto answer = mining_api_request(*client_, config_.apiUrl, kStatusPath, nullptr, deadline_);
      if (!answer) return fail(answer.error());
      if (answer->has_value()) {
        if (auto error = check_status(**answer)) return fail(*error);
      }
      // Stamped after the answer, so a slow request is not followed at once by another.
      last_status = MiningClock::now();
    }

    // Refreshed even while a solution is held, since a new id is what ends the posting of an old
    // proof.
    if (!held_ || at_least_one_second(MiningClock::now(), last_template)) {
      auto answer = mining_api_request(*client_, config_.apiUrl, kTemplatePath, nullptr, deadline_);
      if (!answer) return fail(answer.error());
      if (!answer->has_value()) {
        // The last id, the held solution and the pending candidates stay.
        held_.reset();
        // Without a held template the one-second check is bypassed, so this wait is what keeps the
        // loop from asking without pause.
        sleep_interruptible(stop_, deadline_, 250ms);
        continue;
      }
      // A stop that came during the request must not be followed by a template event.
      if (stopped()) return Result<std::string>("user");
      if (auto error = accept_template(**answer)) return fail(*error);
      last_template = MiningClock::now();
    }

    const auto batch_start = MiningClock::now();
    if (!solution_) hash_batch();
    const std::chrono::duration<double> hashed = MiningClock::now() - batch_start;
    // Scaled from the measured time, not the nominal batch length. With a solution held no hashing
    // was done, so this is close to zero.
    sleep_interruptible(stop_, deadline_,
                        std::chrono::round<std::chrono::nanoseconds>(hashed * duty_factor));

    if (auto reason = ended()) return Result<std::string>(*reason);

    // `held_` is set here: a turn without a template has already left through `continue`.
    if (solution_) {
      if (at_least_one_second(MiningClock::now(), last_submission)) {
        nlohmann::json body = nlohmann::json::object();
        body["id"] = held_->tpl.id;
        body["proof"] = to_prefixed_hex(solution_->proof);
        auto answer = mining_api_request(*client_, config_.apiUrl, kProofPath, &body, deadline_);
        if (!answer) return fail(answer.error());
        if (answer->has_value()) {
          const auto& value = **answer;
          if (value.is_object()) {
            const auto it = value.find("status");
            // Any other answer leaves the solution unmarked; it is posted again after a second
            // until the template id changes.
            if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "candidate-submitted") {
              record_candidate();
            }
          }
        }
        last_submission = MiningClock::now();
      }
      // Paces the loop while no hashing takes up time.
      sleep_interruptible(stop_, deadline_, 50ms);
    }

    if (held_ && at_least_one_second(MiningClock::now(), last_metrics)) {
      emit(metrics_event(attempts_, submitted_, held_->tpl.height));
      last_metrics = MiningClock::now();
    }
  }
}

Status Session::check_status(const nlohmann::json& value) {
  auto checked = check_mining_status(value, config_.genesisHash, config_.payout, pending_);
  if (!checked) return checked.error();
  if (const auto& confirmed = checked.value()) {
    emit(confirmed_event(confirmed->height, confirmed->digest, confirmed->reward_wei));
  }
  return std::nullopt;
}

// Everything that can fail comes before the first change to the session, so a rejected template
// leaves no half-updated state. The same id again rebuilds the job but keeps the solution.
Status Session::accept_template(const nlohmann::json& value) {
  auto tpl = decode_template(value);
  if (!tpl) return std::string(kInvalidNativeTemplate);
  auto work = encode_template_work(*tpl, config_.chainId, config_.genesisHash);
  if (!work) return work.error();
  const auto target = decode_hash_hex(tpl->target);
  if (!target) return target.error();
  auto job = prepare_midstate_job(*work, payout_, *target);
  if (!job) return std::string(kInvalidNativeTemplate);  // unreachable: work bytes are 157 to 206 bytes
  if (tpl->id != last_template_id_) {
    last_template_id_ = tpl->id;
    emit(template_event(tpl->height, tpl->id));
    solution_.reset();
  }
  // Moves from `tpl`, so the event above has to read it first.
  held_ = HeldTemplate{std::move(*tpl), std::move(*work), std::move(*job)};
  return std::nullopt;
}

// Needs `held_`. The nonce carries on across batches and templates instead of restarting, and the
// limits are checked before each block, so a stop already raised costs no attempts.
void Session::hash_batch() {
  const auto batch_start = MiningClock::now();
  std::optional<Solution> found;
  while (true) {
    const auto now = MiningClock::now();
    if (now - batch_start >= kBatchLength || stopped() || now >= deadline_) return;
    const std::uint32_t made = kernel_.search(held_->job, nonce_, kAttemptsPerBlock, found);
    // Saturates: the room left is tested before adding, because the sum itself would wrap. With 10
    // left and 256 made, the count becomes UINT64_MAX.
    attempts_ = (attempts_ > UINT64_MAX - made) ? UINT64_MAX : attempts_ + made;
    nonce_ += made;  // wraps from 2^64 - 1 to 0
    if (found) {
      solution_ = HeldSolution{make_proof(payout_, found->nonce), found->digest, false};
      return;
    }
  }
}

void Session::record_candidate() {
  // A proof the service has taken is posted again every second; it counts and is reported once.
  if (solution_->taken) return;
  solution_->taken = true;
  // The numeric height is the key check_mining_status looks up by committed height; events carry
  // the template's own text.
  const std::uint64_t height = *parse_template_height(held_->tpl.height);
  // This same text is later compared exactly with the service's last proof hash, so its format
  // matters.
  const std::string digest = to_prefixed_hex(solution_->digest);
  pending_.record(height, PendingCandidate{held_->tpl.height, digest});
  ++submitted_;
  emit(candidate_event(held_->tpl.height, digest, submitted_));
}

}  // namespace

// Sleeps in slices of at most 5 ms, so a stop is noticed within about one slice. The deadline is
// tested between slices, not used to shorten them, so the return can fall slightly after it. A
// zero or negative duration returns at once.
void sleep_interruptible(const std::atomic<bool>& stop_flag, MiningClock::time_point deadline,
                         MiningClock::duration duration) {
  const auto end = MiningClock::now() + duration;
  if (stop_flag.load(std::memory_order_relaxed)) return;
  while (true) {
    const auto now = MiningClock::now();
    if (now >= end || now >= deadline) return;
    std::this_thread::sleep_for(std::min<MiningClock::duration>(end - now, 5ms));
    if (stop_flag.load(std::memory_order_relaxed)) return;
  }
}

Result<std::string> run_mining_session(const MiningConfig& config, const std::atomic<bool>& stop_flag,
                                       const MiningEventSink& sink) {
  return Session(config, stop_flag, sink).run();
}

// A failed session sends two events, the error text and then a stop with "worker-error", so a
// returned outcome of either kind ends in a stopped event. An exception skips that and reaches the
// caller.
void run_mining_thread(MiningConfig config, StopFlag stop_flag, MiningEventSink sink) {
  emit_mining_event(config.sessionId, sink, started_event());
  const auto outcome = run_mining_session(config, *stop_flag, sink);
  if (outcome) {
    emit_mining_event(config.sessionId, sink, stopped_event(*outcome));
  } else {
    emit_mining_event(config.sessionId, sink, worker_error_event(outcome.error()));
    emit_mining_event(config.sessionId, sink, stopped_event("worker-error"));
  }
}

// Names the calling thread, so it must run on the mining thread itself. The string copy supplies
// the terminating null; a name over Linux's 15-character limit is refused and the old one stays.
void name_mining_thread() { pthread_setname_np(pthread_self(), std::string(kMiningThreadName).c_str()); }

}  // namespace qor::miner
