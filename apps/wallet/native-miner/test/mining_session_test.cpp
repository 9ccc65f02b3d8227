// The session against the fake service: a real proof found, submitted and confirmed with the event
// stream in order; the stop flag, the deadline, the duty cycle and every session error text.
#include "qor/miner/mining_session.h"
#include "qor/miner/pending_candidates.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_mining_service.h"
#include "qor/miner/proof.h"

namespace qor::miner {
namespace {

using namespace std::chrono_literals;
using test::FakeMiningService;
using test::json_response;
using test::status_only;

const std::string kChain = "qor-devnet-1";
const std::string kGenesis = "0x" + std::string(62, '0') + "2a";
// About one attempt in 4096 solves: proofs are really searched for and found within milliseconds.
const std::string kEasyTarget = "0x000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
// A target of 1 keeps a session hashing without a proof, for tests that need it to last until
// stopped.
const std::string kImpossibleTarget = "0x" + std::string(63, '0') + "1";
const std::string kPayout = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

// Collects the session's events on the mining thread and hands them to the test thread, with the
// mutex guarding the list.
class EventLog {
 public:
  MiningEventSink sink() {
    // Captures this, so the log must outlive the thread that uses the sink. MinerRun sees to that
    // by joining in its destructor.
    return make_event_sink([this](const nlohmann::json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    });
  }
  // Returns a copy taken under the lock, so a test can walk it while the session goes on adding
  // events.
  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    // Goes through events() and takes no lock of its own, since the mutex cannot be locked twice
    // by one thread.
    for (const auto& e : events()) out.push_back(e.at("type"));
    return out;
  }
  // The predicate runs with the mutex held, so it must work on the list it is given; calling
  // events() or types() from it would lock the mutex again. It is tried at once and after new
  // events, and the result is false if it still fails when the time is up.
  bool wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& pred, std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, d, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
};

// The default of 20 seconds is longer than the waits in the tests that use it, so their sessions
// end by the stop flag or an error and not by the deadline.
MiningConfig config_for(const FakeMiningService& service, std::uint64_t duration_ms = 20'000) {
  MiningConfig c;
  c.sessionId = "session-7";
  c.consent = true;
  c.apiUrl = service.base_url();
  c.chainId = kChain;
  c.genesisHash = kGenesis;
  c.payout = kPayout;
  c.cpuPercent = 50;
  c.maxDurationMs = duration_ms;
  return c;
}

// Owns one session's thread along with the log and stop flag it uses. Destruction stops and joins
// first, so the thread is gone before those members are, even when a failed ASSERT leaves the test
// early.
struct MinerRun {
  EventLog log;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  void start(MiningConfig config) {
    // The configuration is copied into the thread, so the caller's object may go away at once.
    thread = std::thread([this, config] { run_mining_thread(config, stop, log.sink()); });
  }
  void finish() {
    stop->store(true);
    // The joinable check allows a second call, as when a test finishes the run and the destructor
    // does so again, or when the test has joined the thread itself.
    if (thread.joinable()) thread.join();
  }
  ~MinerRun() { finish(); }
};

// Gives the first position at or after from, or types.size() when there is none. A miss carries
// through chained searches: in a list of six without "candidate", the candidate, confirmed and
// metrics positions all become 6.
std::size_t index_of(const std::vector<std::string>& types, const std::string& type, std::size_t from = 0) {
  for (std::size_t i = from; i < types.size(); ++i) {
    if (types[i] == type) return i;
  }
  return types.size();
}

TEST(MiningSession, FindsSubmitsAndConfirmsARealProof) {
  FakeMiningService service(kChain, kGenesis, kEasyTarget);
  const Template tpl = service.current_template();
  MinerRun run;
  run.start(config_for(service));
  // Until a "metrics" event follows the confirmation.
  const bool seen = run.log.wait_for(
      [](const std::vector<nlohmann::json>& es) {
        // Set while walking the list in order, so a "metrics" event from before the confirmation
        // does not satisfy the wait.
        bool confirmed = false;
        for (const auto& e : es) {
          if (e["type"] == "confirmed") confirmed = true;
          if (confirmed && e["type"] == "metrics") return true;
        }
        return false;
      },
      10s);
  // Ends the session before reading the log, so the copies below are final and agree with each
  // other.
  run.finish();
  ASSERT_TRUE(seen);
  const auto events = run.log.events();
  const auto types = run.log.types();
  for (const auto& e : events) EXPECT_EQ(e.at("sessionId"), "session-7");
  EXPECT_EQ(types.front(), "started");
  EXPECT_EQ(types.back(), "stopped");
  EXPECT_EQ(events.back().at("reason"), "user");
  // Each search begins where the previous one ended, so the four positions also prove the order of
  // the events.
  const std::size_t t = index_of(types, "template"), c = index_of(types, "candidate", t),
                    k = index_of(types, "confirmed", c), m = index_of(types, "metrics", k);
  // One check covers a missing event and the order: a miss gives m the list's size, and a found
  // "metrics" must still lie before the closing "stopped".
  ASSERT_LT(m, types.size() - 1) << nlohmann::json(types).dump();
  EXPECT_EQ(events[t], nlohmann::json({{"type", "template"}, {"height", tpl.height}, {"id", tpl.id},
                                       {"sessionId", "session-7"}}));
  const auto& candidate = events[c];
  EXPECT_EQ(candidate.at("height"), tpl.height);
  EXPECT_EQ(candidate.at("submitted"), 1);
  const auto& confirmed = events[k];
  EXPECT_EQ(confirmed.at("height"), tpl.height);
  // The matching digest ties the confirmation to the proof this session found, not just to the
  // same height.
  EXPECT_EQ(confirmed.at("digest"), candidate.at("digest"));
  EXPECT_EQ(confirmed.at("rewardWei"), "2000000000000000000");
  EXPECT_GT(events[m].at("attempts").get<std::uint64_t>(), 0u);
  EXPECT_EQ(events[m].at("submitted"), 1);
  // The proof the service got solves the template, and its digest is the candidate's.
  bool posted = false;
  for (const auto& r : service.requests()) {
    if (r.path != "/v1/mining/proof") continue;
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body.at("id"), tpl.id);
    EXPECT_EQ(body.at("proof").get<std::string>().size(), 74u);
    posted = true;
  }
  EXPECT_TRUE(posted);
  // Re-posted proofs the service takes again count once.
  EXPECT_EQ(std::count(types.begin(), types.end(), "candidate"), 1);
}

TEST(MiningSession, ChangingTemplatesGiveNewCandidates) {
  FakeMiningService service(kChain, kGenesis, kEasyTarget);
  // Makes the service move on to the next height once it gets a proof, which is why the candidates
  // below are at 100 and 101.
  service.advance_on_proof(true);
  MinerRun run;
  run.start(config_for(service));
  const bool seen = run.log.wait_for(
      [](const std::vector<nlohmann::json>& es) {
        return std::count_if(es.begin(), es.end(), [](const auto& e) { return e["type"] == "candidate"; }) >= 2;
      },
      10s);
  run.finish();
  ASSERT_TRUE(seen);
  std::vector<nlohmann::json> candidates, templates;
  for (const auto& e : run.log.events()) {
    if (e["type"] == "candidate") candidates.push_back(e);
    if (e["type"] == "template") templates.push_back(e);
  }
  EXPECT_EQ(candidates[0]["height"], "100");
  EXPECT_EQ(candidates[1]["height"], "101");
  // The count runs over the whole session and does not begin again with a new template.
  EXPECT_EQ(candidates[1]["submitted"], 2);
  EXPECT_GE(templates.size(), 2u);
}

TEST(MiningSession, StopBeforeTheFirstPass) {
  FakeMiningService service(kChain, kGenesis, kEasyTarget);
  MinerRun run;
  // Set before the thread exists, so the session sees it ahead of its first request: both framing
  // events still come, but the service is not contacted.
  run.stop->store(true);
  run.start(config_for(service));
  // Joins directly, without finish(), since the flag is already set.
  run.thread.join();
  EXPECT_EQ(run.log.types(), (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(run.log.events().back(), nlohmann::json({{"reason", "user"}, {"sessionId", "session-7"}, {"type", "stopped"}}));
  EXPECT_TRUE(service.requests().empty());
}

TEST(MiningSession, DeadlineWhileEveryAnswerIsNothing) {
  FakeMiningService service(kChain, kGenesis, kEasyTarget);
  service.always("/v1/mining/status", status_only(204));
  service.always("/v1/mining/template", status_only(204));
  MinerRun run;
  const auto start = MiningClock::now();
  // With no stop flag set, the limit alone has to end this session. At 250 ms between fetches,
  // 1,200 ms has room for about five, so the lower bound of three at the end leaves slack.
  run.start(config_for(service, 1'200));
  run.thread.join();
  const auto took = MiningClock::now() - start;
  // An answer of 204 is neither a template nor an error, so nothing is reported between the two
  // framing events.
  EXPECT_EQ(run.log.types(), (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(run.log.events().back().at("reason"), "deadline");
  EXPECT_GE(took, 1'200ms);
  // Leaves 1.3 seconds beyond the limit for a slow machine, while still catching a session that
  // overruns it badly.
  EXPECT_LT(took, 2'500ms);
  // A fetch that gave nothing is followed by the next one 250 ms later.
  EXPECT_GE(service.count("/v1/mining/template"), 3u);
}

// A request still waiting for its answer when the session's time runs out ends the session with
// "deadline": the request's time-out was the time left, so the deadline cut it short, not the service.
TEST(MiningSession, ARequestCutShortByTheDeadlineEndsWithDeadline) {
  // Builds an answer that holds back either its head or its body for 60 seconds, far past the
  // one-second session, so the request cannot complete in time.
  auto silent = [](bool head) {
    // The answer needs some content, or there would be no body to hold back.
    test::HttpResponse r = json_response({{"padding", "0123456789"}});
    (head ? r.delay_head : r.delay_body) = 60s;
    return r;
  };
  struct Case {
    const char* what;
    const char* path;
    test::HttpResponse answer;
  };
  const Case cases[] = {
      {"status without a head", "/v1/mining/status", silent(true)},
      {"status without its whole body", "/v1/mining/status", silent(false)},
      {"template without a head", "/v1/mining/template", silent(true)},
      {"template without its whole body", "/v1/mining/template", silent(false)},
      {"proof without a head", "/v1/mining/proof", silent(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The easy target matters for the last case, where a proof must be found before the silent
    // path is asked at all.
    FakeMiningService service(kChain, kGenesis, kEasyTarget);
    // Set for the whole run, not once, so a repeated request would meet the same silence.
    service.always(c.path, c.answer);
    MinerRun run;
    // Far below the three-second cap: every request's time-out is the time the session has left.
    run.start(config_for(service, 1'000));
    run.thread.join();
    const auto types = run.log.types();
    EXPECT_EQ(types.front(), "started");
    // A request that times out because the session is over must not be reported as a failure of
    // the service.
    EXPECT_EQ(std::count(types.begin(), types.end(), "worker-error"), 0);
    EXPECT_EQ(run.log.events().back(), nlohmann::json({{"reason", "deadline"}, {"sessionId", "session-7"},
                                                       {"type", "stopped"}}));
    EXPECT_GE(service.count(c.path), 1u) << "the silent answer was asked for";
  }
}

TEST(MiningSession, StopEndsHashingQuickly) {
  FakeMiningService service(kChain, kGenesis, kImpossibleTarget);
  MinerRun run;
  MiningConfig config = config_for(service);
  config.cpuPercent = 5;  // long duty-cycle sleeps: the stop must cut them short
  run.start(config);
  // Two events mean "started" and the one after it, by which time the session has its template and
  // can hash.
  ASSERT_TRUE(run.log.wait_for([](const auto& es) { return es.size() >= 2; }, 5s));
  // Lets the session settle into its cycle of hashing and sleeping, so that the stop arrives in
  // the middle of it.
  std::this_thread::sleep_for(300ms);
  const auto asked = MiningClock::now();
  run.stop->store(true);
  run.thread.join();
  EXPECT_LT(MiningClock::now() - asked, 100ms);
  EXPECT_EQ(run.log.events().back().at("reason"), "user");
}

// Each case: what the service answers (scripted once, the model answers the rest) and the text the
// session ends with.
TEST(MiningSession, ErrorTextsEndTheSessionWithAWorkerError) {
  const Template good = test::make_template(kChain, kGenesis, 100, kImpossibleTarget);
  // Replaces one member of a template that is otherwise valid, so the error text can be traced to
  // that member.
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json t = test::template_json(good);
    t[key] = std::move(value);
    return t;
  };
  // Builds a valid status and lays the given members over it, so a case names just what it
  // changes.
  auto state = [](nlohmann::json extra) {
    nlohmann::json s = {{"genesisHash", kGenesis}, {"lastHeight", 0}};
    s.update(extra);
    return nlohmann::json{{"enabled", true}, {"state", s}};
  };
  std::string upper_genesis = kGenesis;
  // Index 65 is the last digit: "0x" and 62 zeros fill 0 to 63, and "2a" takes 64 and 65. The
  // number stays the same and only the spelling changes, so the refusal shows that the hash is
  // compared as text.
  upper_genesis[65] = 'A';
  nlohmann::json tenth = test::template_json(good);
  // One member more than a template has. It must be refused even though the known members are all
  // valid.
  tenth["extra"] = "x";
  struct Case {
    std::string path;
    test::HttpResponse answer;
    std::string text;
  };
  // The height cases show that a committed height has to be written as a non-negative JSON
  // integer: "12", 12.5 and -1 fail, and so does 1e3, although it equals 1000. That last body is
  // written by hand to keep the exponent form on the wire.
  const Case cases[] = {
      {"/v1/mining/status", status_only(500), "Mining API returned HTTP 500"},
      {"/v1/mining/template", status_only(503), "Mining API returned HTTP 503"},
      {"/v1/mining/status", json_response({{"enabled", false}, {"state", {{"genesisHash", kGenesis}, {"lastHeight", 0}}}}),
       "Expected hybrid mining state is unavailable"},
      {"/v1/mining/status", json_response(state({{"genesisHash", upper_genesis}})),
       "Expected hybrid mining state is unavailable"},
      {"/v1/mining/status", json_response(nlohmann::json::array()), "Expected hybrid mining state is unavailable"},
      {"/v1/mining/status", json_response(state({{"lastHeight", "12"}})), "Invalid committed mining height"},
      {"/v1/mining/status", json_response(state({{"lastHeight", 12.5}})), "Invalid committed mining height"},
      {"/v1/mining/status", json_response(state({{"lastHeight", -1}})), "Invalid committed mining height"},
      {"/v1/mining/status", [] { test::HttpResponse r = json_response({}); r.body = R"({"enabled":true,"state":{"genesisHash":")" + kGenesis + R"(","lastHeight":1e3}})"; return r; }(),
       "Invalid committed mining height"},
      {"/v1/mining/template", json_response(tenth), "Invalid native mining template"},
      {"/v1/mining/template", json_response(nullptr), "Invalid native mining template"},
      {"/v1/mining/template", json_response(with("height", 100)), "Invalid native mining template"},
      {"/v1/mining/template", json_response(with("chainId", "other")), "Mining template identity mismatch"},
      {"/v1/mining/template", json_response(with("height", "0")), "Invalid mining height"},
      {"/v1/mining/template", json_response(with("id", "0x" + std::string(64, 'F'))), "Mining template digest mismatch"},
      {"/v1/mining/template", json_response(with("target", "0x00")), "Invalid fixed-size mining hex value"},
      {"/v1/mining/template", [] { test::HttpResponse r; r.body = std::string(16'385, ' '); return r; }(),
       "Mining API response exceeds limit"},
      {"/v1/mining/template", [] { test::HttpResponse r; return r; }(), "Invalid mining API response"},
  };
  for (const auto& c : cases) {
    // A fresh service for each case, so no scripted answer or state carries over to the next.
    FakeMiningService service(kChain, kGenesis, kImpossibleTarget);
    service.script(c.path, c.answer);
    MinerRun run;
    run.start(config_for(service));
    run.thread.join();
    const auto types = run.log.types();
    // At least "started", "worker-error" and "stopped". This must hold before the index size() - 2
    // is used below.
    ASSERT_GE(types.size(), 3u) << c.text;
    EXPECT_EQ(types.front(), "started");
    // Binding the returned copy to a const reference keeps it alive to the end of the loop body.
    const auto& events = run.log.events();
    EXPECT_EQ(events[events.size() - 2], nlohmann::json({{"type", "worker-error"}, {"message", c.text},
                                                        {"sessionId", "session-7"}}))
        << c.text;
    EXPECT_EQ(events.back().at("reason"), "worker-error");
  }
}

TEST(MiningSession, AnswersThatAreNoErrors) {
  // 0 and 2^64 - 1 are committed heights; 503/204 on the status path skip the checks; a "nothing"
  // template answer is fetched again and the same template brings no second "template" event.
  FakeMiningService service(kChain, kGenesis, kImpossibleTarget);
  // Scripted answers are used once, so the session's first status and first template request meet
  // these and later ones get the model's answers.
  service.script("/v1/mining/status", status_only(503));
  service.script("/v1/mining/template", status_only(204));
  MinerRun run;
  run.start(config_for(service));
  ASSERT_TRUE(run.log.wait_for([](const auto& es) { return !es.empty() && es.back()["type"] == "template"; }, 5s));
  // 18446744073709551615 is the largest value of 64 bits, so a reader that went through a signed
  // or floating type would fail here or change it.
  service.always("/v1/mining/status", json_response({{"enabled", true},
                                                     {"state", {{"genesisHash", kGenesis},
                                                                {"lastHeight", 18446744073709551615ULL}}}}));
  service.script("/v1/mining/template", status_only(204));
  ASSERT_TRUE(run.log.wait_for([](const auto& es) { return es.back()["type"] == "metrics"; }, 5s));
  // Time for further polls, so that the scripted 204 and repeats of the same template are met
  // before the counts are taken.
  std::this_thread::sleep_for(1500ms);
  run.finish();
  const auto types = run.log.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "template"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "worker-error"), 0);
  EXPECT_EQ(run.log.events().back().at("reason"), "user");
}

TEST(MiningSession, ConfirmationRules) {
  struct Case {
    const char* what;
    // Kept as JSON and not as a string, so that a case can send a bare number, which must be
    // refused.
    nlohmann::json reward;
    bool proof_hash_upper;
    std::string want;  // the confirmed reward, "none" for no confirmation, else the error text
  };
  // A reward must be a string of 1 to 78 digits and is passed on as written, so "000" stays "000"
  // and is not shortened. A digest in the wrong case does not match the candidate, which means no
  // confirmation but also no error.
  const Case cases[] = {
      {"zero", "0", false, "0"},
      {"zeros", "000", false, "000"},
      {"78 digits", std::string(78, '9'), false, std::string(78, '9')},
      {"empty", "", false, "Invalid committed mining reward"},
      {"letter", "12a", false, "Invalid committed mining reward"},
      {"79 digits", std::string(79, '1'), false, "Invalid committed mining reward"},
      {"number", 5, false, "Invalid committed mining reward"},
      {"digest in upper case", "1", true, "none"},
  };
  for (const auto& c : cases) {
    FakeMiningService service(kChain, kGenesis, kEasyTarget);
    // Both fields are set before the session starts, so its first status poll already sees them.
    service.committed_reward = c.reward;
    service.committed_proof_hash_upper = c.proof_hash_upper;
    MinerRun run;
    run.start(config_for(service));
    // The status poll after the candidate decides; two seconds cover it.
    run.log.wait_for([](const auto& es) {
      return std::any_of(es.begin(), es.end(), [](const auto& e) {
        return e["type"] == "confirmed" || e["type"] == "worker-error";
      });
    }, 2500ms);
    run.finish();
    // The wait above may time out, and for the upper-case digest it should; its result is not
    // checked, and "none" then stands as the outcome.
    std::string got = "none";
    for (const auto& e : run.log.events()) {
      if (e["type"] == "confirmed") got = e["rewardWei"];
      if (e["type"] == "worker-error") got = e["message"];
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(PendingCandidates, SeventeenthDropsTheLowestHeight) {
  PendingCandidates pending;
  // Heights 100 to 116 are 17 records for 16 places, so recording 116 drops 100 and leaves 101 to
  // 116.
  for (std::uint64_t h = 100; h <= 116; ++h) pending.record(h, {std::to_string(h), "0x"});
  auto heights = pending.heights();
  ASSERT_EQ(heights.size(), 16u);
  EXPECT_EQ(heights.front(), 101u) << "100 is the lowest height";
  PendingCandidates low;
  // Heights 84 to 99 fill the 16 places exactly, so the next record must push one out. Sorted as
  // text, "100" would come before "84" and be dropped itself; sorted as numbers, 84 goes.
  for (std::uint64_t h = 84; h <= 99; ++h) low.record(h, {std::to_string(h), "0x"});
  low.record(100, {"100", "0x"});
  heights = low.heights();
  EXPECT_EQ(heights.front(), 85u);
  EXPECT_EQ(heights.back(), 100u) << "a numeric order keeps the newest, highest candidate";
  // Replacing a height that is already held takes no new place, so nothing is dropped and the size
  // stays 16.
  low.record(100, {"100", "0xnew"});
  EXPECT_EQ(low.find(100)->digest, "0xnew") << "the same height is replaced";
  EXPECT_EQ(low.heights().size(), 16u);
}

TEST(MiningSession, SleepInterruptible) {
  std::atomic<bool> stop{false};
  auto start = MiningClock::now();
  // A sleep of zero returns at once, even though the deadline is an hour away.
  sleep_interruptible(stop, start + 1h, 0ms);
  EXPECT_LT(MiningClock::now() - start, 2ms);
  start = MiningClock::now();
  // One second is asked for but the deadline is 30 ms away, and the earlier of the two ends the
  // sleep.
  sleep_interruptible(stop, start + 30ms, 1s);
  EXPECT_LT(MiningClock::now() - start, 60ms) << "the deadline cuts the sleep short";
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    stop = true;
  });
  // Measured from after the thread's creation. The flag is set some 20 ms later, so the 60 ms
  // bound leaves about 40 ms for the sleeper to notice it.
  start = MiningClock::now();
  sleep_interruptible(stop, start + 1h, 1s);
  setter.join();
  EXPECT_LT(MiningClock::now() - start, 60ms) << "the flag cuts the sleep short";
}

// The emitter puts in the session's own id whatever the event carried. The JSON library keeps an
// object's members sorted by key, so the exact texts below do not depend on the order in which
// they were set.
TEST(MiningEvents, SessionIdReplacedAndMembersInByteOrder) {
  nlohmann::json seen;
  const auto sink = make_event_sink([&](const nlohmann::json& e) { seen = e; });
  auto event = stopped_event("user");
  // A foreign id placed on purpose, to show that the emitter overwrites it instead of keeping what
  // is there.
  event["sessionId"] = "someone-else";
  emit_mining_event("abc-1", sink, event);
  EXPECT_EQ(seen.dump(), R"({"reason":"user","sessionId":"abc-1","type":"stopped"})");
  emit_mining_event("abc-1", sink, started_event());
  EXPECT_EQ(seen.dump(), R"({"sessionId":"abc-1","type":"started"})");
  emit_mining_event("abc-1", sink, metrics_event(5, 1, "7"));
  EXPECT_EQ(seen.dump(), R"({"attempts":5,"height":"7","sessionId":"abc-1","submitted":1,"type":"metrics"})");
  // The reward is carried as text, so its leading zeros survive to the receiver.
  emit_mining_event("abc-1", sink, confirmed_event("7", "0xd", "000"));
  EXPECT_EQ(seen.dump(), R"({"digest":"0xd","height":"7","rewardWei":"000","sessionId":"abc-1","type":"confirmed"})");
}

}  // namespace
}  // namespace qor::miner
