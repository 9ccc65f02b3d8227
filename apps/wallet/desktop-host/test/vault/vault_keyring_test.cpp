// The vault against a real Secret Service. The in-process cases use the gnome-keyring of
// scripts/with-services (and are skipped outside it, so a run never touches the user's own keyring);
// the no-service cases start private buses of their own and run each operation in a probe process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qor/platform/libsecret_store.h"
#include "vault/keystore_rules.h"
#include "vault/vault.h"

extern char** environ;

namespace qor::vault {
namespace {

using namespace std::chrono_literals;

const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Blanks, a line break and members out of order: what comes back must be these bytes.
const std::string kKeystore = "{ \"crypto\":{\"cipher\":\"aes-128-ctr\",\"ciphertext\":\"" + kHex64 +
                              "\",\"cipherparams\":{\"iv\":\"00112233445566778899aabbccddeeff\"},\"kdf\":\"scrypt\","
                              "\"kdfparams\":{\"n\":131072},\"mac\":\"" + kHex64 +
                              "\"},\n  \"version\":3, \"address\":\"0x0123456789ABCDEF0123456789abcdef01234567\" }";

std::string random_nonce() {
  std::random_device rd;
  static const char digits[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 64; ++i) nonce += digits[rd() % 16];
  return nonce;
}

bool with_services() { return std::getenv("QOR_WITH_SERVICES") != nullptr; }

// ---- In-process cases against the keyring of the private test session.

class VaultKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!with_services()) GTEST_SKIP() << "needs scripts/with-services";
    nonce_ = random_nonce();
    ::setenv(kAcceptanceNonceVariable, nonce_.c_str(), 1);
  }
  void TearDown() override {
    if (!with_services()) return;
    ::setenv(kAcceptanceNonceVariable, nonce_.c_str(), 1);
    (void)clear_keystore(credentials_);
    ::unsetenv(kAcceptanceNonceVariable);
  }
  platform::Entry entry() const { return credential_entry_names(nonce_).value(); }

  std::string nonce_;
  CredentialStore credentials_{[] { return platform::make_libsecret_store(); }};
};

TEST_F(VaultKeyringTest, SaveLoadClearRoundTripByteForByte) {
  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  auto loaded = load_keystore(credentials_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded.value().has_value());
  EXPECT_EQ(*loaded.value(), kKeystore);

  const std::string second = kKeystore + "\n";
  ASSERT_TRUE(save_keystore(credentials_, second).ok());
  EXPECT_EQ(*load_keystore(credentials_).value(), second);
  EXPECT_EQ(save_keystore(credentials_, R"({"version":3,"mnemonic":"abandon"})").error(), kKeystoreNotV3);
  EXPECT_EQ(*load_keystore(credentials_).value(), second);

  ASSERT_TRUE(clear_keystore(credentials_).ok());
  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
  EXPECT_TRUE(clear_keystore(credentials_).ok());
}

TEST_F(VaultKeyringTest, EveryBadNonceFormIsRefusedByAllThreeOperations) {
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  const std::string bad[] = {"",
                             nonce_.substr(1),
                             nonce_ + "0",
                             std::string(63, '0') + "A",
                             std::string(63, '0') + " ",
                             " " + std::string(63, '0'),
                             std::string(63, '0') + "\xC3"};
  for (const auto& nonce : bad) {
    SCOPED_TRACE(nonce);
    ::setenv(kAcceptanceNonceVariable, nonce.c_str(), 1);
    EXPECT_EQ(load_keystore(credentials_).error(), kInvalidNonce);
    EXPECT_EQ(save_keystore(credentials_, kKeystore + " ").error(), kInvalidNonce);
    EXPECT_EQ(clear_keystore(credentials_).error(), kInvalidNonce);
  }
  ::setenv(kAcceptanceNonceVariable, nonce_.c_str(), 1);
  EXPECT_EQ(*load_keystore(credentials_).value(), kKeystore) << "nothing was written or deleted";
}

// The default entry exists only in the private keyring of the test session.
TEST_F(VaultKeyringTest, UnderANonceTheDefaultEntryIsLeftAlone) {
  auto store = platform::make_libsecret_store();
  const auto plain = credential_entry_names(std::nullopt).value();
  const std::string marker = kKeystore + "  ";
  ASSERT_TRUE(store->set(plain, {reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()}).ok());

  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  ASSERT_TRUE(clear_keystore(credentials_).ok());

  auto still = store->get(plain);
  ASSERT_TRUE(still.ok());
  ASSERT_TRUE(still.value().has_value());
  EXPECT_EQ(std::string(still.value()->begin(), still.value()->end()), marker);
  ASSERT_TRUE(store->remove(plain).ok());
}

TEST_F(VaultKeyringTest, StoredBytesThatAreNotUtf8AreRefusedButCanBeCleared) {
  auto store = platform::make_libsecret_store();
  const platform::Bytes latin1 = {'{', '"', 'i', 'd', '"', ':', '"', 0xE4, '"', '}'};
  ASSERT_TRUE(store->set(entry(), latin1).ok());
  EXPECT_EQ(load_keystore(credentials_).error(), kStoreCorrupt);
  EXPECT_EQ(load_keystore(credentials_).error(), kStoreCorrupt) << "a failed load repairs nothing";
  ASSERT_TRUE(clear_keystore(credentials_).ok());
  EXPECT_FALSE(load_keystore(credentials_).value().has_value());
}

// Whatever the item holds, a load answers the first broken rule's text and leaves the item as it was.
TEST_F(VaultKeyringTest, HostileStoredItemsAreRefusedAndKeptByteForByte) {
  auto store = platform::make_libsecret_store();
  auto bytes = [](const std::string& text) { return platform::Bytes(text.begin(), text.end()); };
  const struct {
    const char* row;
    platform::Bytes item;
    std::string_view answer;
  } cases[] = {
      {"empty", {}, kKeystoreTooLarge},
      {"not JSON", bytes("not a keystore"), kKeystoreInvalidJson},
      {"cut short", bytes(kKeystore.substr(0, kKeystore.size() / 2)), kKeystoreInvalidJson},
      {"byte-order mark", bytes("\xEF\xBB\xBF" + kKeystore), kKeystoreInvalidJson},
      {"NUL inside", bytes(std::string(kKeystore).insert(10, 1, '\0')), kKeystoreInvalidJson},
      {"lone surrogate escape", bytes("{\"id\":\"\\ud800\"}"), kKeystoreInvalidJson},
      {"deep", bytes(std::string(1000, '[') + std::string(1000, ']')), kKeystoreInvalidJson},
      {"JSON but no keystore", bytes("[3]"), kKeystoreNotObject},
      {"one byte over", bytes(kKeystore + std::string(kMaxKeystoreBytes + 1 - kKeystore.size(), ' ')), kKeystoreTooLarge},
      {"4 MiB", platform::Bytes(4 << 20, '{'), kKeystoreTooLarge},
      {"not UTF-8", platform::Bytes{0xFF, 0xFE, '{', '}'}, kStoreCorrupt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->set(entry(), c.item).ok()) << c.row;
    EXPECT_EQ(load_keystore(credentials_).error(), c.answer) << c.row;
    auto kept = store->get(entry());
    ASSERT_TRUE(kept.ok() && kept.value().has_value()) << c.row;
    EXPECT_TRUE(*kept.value() == c.item) << c.row << ": the failed load changed the item";
  }
  // A keystore saved over the broken item loads again.
  ASSERT_TRUE(save_keystore(credentials_, kKeystore).ok());
  EXPECT_EQ(load_keystore(credentials_).value(), std::optional<std::string>(kKeystore));
}

// ---- Cases without a usable Secret Service, each on buses of their own.

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  // Starts argv with env; stdin gets `input` (then end of file), stdout goes to `out_fd` or nowhere.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input = "",
             int out_fd = -1) {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    ASSERT_EQ(rc, 0) << argv[0];
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct ProbeAnswer {
  std::string output;
  std::chrono::milliseconds took;
};

class NoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qor-vault-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* sub : {"home", "home/.local/share", "run"}) std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    nonce_ = random_nonce();
  }
  void TearDown() override {
    // Under strace the daemon is strace's child and strace ends with it: the daemon goes first.
    if (daemon_pid_ > 0) {
      ::kill(daemon_pid_, SIGCONT);
      ::kill(daemon_pid_, SIGTERM);
    }
    keyring_.stop();
    bus_.stop();
    std::filesystem::remove_all(dir_);
  }

  // The parent's environment (sanitizer options included) without any bus, display or keyring of it.
  std::vector<std::string> environment(const std::string& bus_address) const {
    static const char* dropped[] = {"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=",
                                    "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "GNOME_KEYRING_CONTROL=",
                                    "QOR_NATIVE_VAULT_ACCEPTANCE_NONCE="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool keep = true;
      for (const char* d : dropped) keep = keep && !entry.starts_with(d);
      if (keep) env.push_back(entry);
    }
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (dir_ / "home/.local/share").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env.push_back("QOR_NATIVE_VAULT_ACCEPTANCE_NONCE=" + nonce_);
    if (!bus_address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    return env;
  }

  // A session bus with no service files: nothing can be started on demand.
  std::string start_bare_bus() { return start_bus(""); }

  // A session bus that starts gnome-keyring on demand, as a desktop session's does: a keyring that
  // ended comes back on the next call, with its login keyring on disk and locked.
  std::string start_bus_with_keyring_on_demand() {
    const auto services = dir_ / "services";
    std::filesystem::create_directories(services);
    std::ofstream(services / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\n"
           "Exec=/usr/bin/env gnome-keyring-daemon --start --foreground --components=secrets\n";
    return start_bus("<servicedir>" + services.string() + "</servicedir>");
  }

  std::string start_bus(const std::string& extra_config) {
    const auto socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string() << "</listen>" << extra_config
        << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    bus_.start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()},
               environment(""));
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(socket));
    return "unix:path=" + socket.string();
  }

  // A gnome-keyring of its own on that bus, unlocked with a throwaway password. Without the password
  // and with no keyring on disk it has no login keyring, so its default alias names no collection.
  void start_keyring(const std::string& bus, bool login = true) {
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (login) argv.push_back("--unlock");
    keyring_.start(argv, environment(bus), login ? "qor-test-password" : "");
    // On a bus that starts a keyring on demand, waiting for the service would start a second one.
    EXPECT_GT(wait_for_owner(bus, true), 0);
    EXPECT_EQ(probe({"wait-ready"}, bus).output.substr(0, 5), "ready");
  }

  // Waits until some process owns the Secret Service's name, or none does; gives its pid (0 for none).
  // Asking who owns it never starts one.
  int wait_for_owner(const std::string& bus, bool owned) {
    int pid = 0;
    for (int i = 0; i < 200; ++i) {
      pid = std::stoi(probe({"owner-pid"}, bus).output);
      if ((pid > 0) == owned) break;
      std::this_thread::sleep_for(10ms);
    }
    return pid;
  }

  // The same keyring on a slow disk: each fsync after the first (which makes the login keyring)
  // waits `delay`, so every write it answers takes longer than a store call may.
  void start_slow_keyring(const std::string& bus, const std::string& delay) {
    keyring_.start({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
                    "inject=fsync:delay_enter=" + delay + ":when=2+", "-e", "inject=fdatasync:delay_enter=" + delay,
                    "gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                   environment(bus), "qor-test-password");
    ASSERT_EQ(probe({"wait-ready"}, bus).output.substr(0, 5), "ready");
    daemon_pid_ = std::stoi(probe({"owner-pid"}, bus).output);
    ASSERT_GT(daemon_pid_, 0);
  }

  // Runs "ops" in one probe process: each answer, and how long it took.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> ops(const std::string& bus,
                                                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ops"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = probe(argv, bus).output;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> answers;
    std::size_t from = 0;
    while (from < output.size()) {
      std::size_t to = output.find('|', from);
      if (to == std::string::npos) to = output.size();
      const std::string one = output.substr(from, to - from);
      const std::size_t at = one.rfind('@');
      answers.emplace_back(one.substr(0, at), std::chrono::milliseconds(std::stoll(one.substr(at + 1))));
      from = to + 1;
    }
    return answers;
  }

  static std::vector<std::string> answers_only(const std::vector<std::pair<std::string, std::chrono::milliseconds>>& all) {
    std::vector<std::string> out;
    for (const auto& [answer, took] : all) out.push_back(answer);
    return out;
  }

  ProbeAnswer probe(const std::vector<std::string>& args, const std::string& bus, const std::string& input = "") {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv = {QOR_VAULT_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    Process p;
    p.start(argv, environment(bus), input, out[1]);
    ::close(out[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    p.wait();
    return {output, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)};
  }

  // All three operations answer the unavailable text, each within the bounded time.
  void expect_unavailable(const std::string& bus) {
    const std::string expected = "error:" + std::string(kStoreUnavailable);
    for (const std::vector<std::string>& op :
         {std::vector<std::string>{"load"}, std::vector<std::string>{"save", kKeystore}, std::vector<std::string>{"clear"}}) {
      SCOPED_TRACE(op[0]);
      const auto answer = probe(op, bus);
      EXPECT_EQ(answer.output, expected);
      // Not a speed goal: the bound shows the call gave up instead of waiting out the bus time-outs.
      EXPECT_LT(answer.took, 10s);
      std::printf("[ figure ] %s answered in %lld ms\n", op[0].c_str(), static_cast<long long>(answer.took.count()));
    }
  }

  std::filesystem::path dir_;
  std::string nonce_;
  Process bus_, keyring_;
  pid_t daemon_pid_ = -1;
};

TEST_F(NoServiceTest, NoSessionBus) {
  expect_unavailable("unix:path=" + (dir_ / "no-such-bus").string());
  expect_unavailable("");
}

TEST_F(NoServiceTest, NoSecretServiceProvider) { expect_unavailable(start_bare_bus()); }

TEST_F(NoServiceTest, LockedCollection) {
  const auto bus = start_bare_bus();
  start_keyring(bus);
  ASSERT_EQ(probe({"save", kKeystore}, bus).output, "null");
  ASSERT_EQ(probe({"load"}, bus).output, "text:" + kKeystore);
  ASSERT_EQ(probe({"lock"}, bus).output.substr(0, 6), "locked");
  expect_unavailable(bus);
}

// The keyring ended (a crash, a session restart) and the bus started it again: its login keyring is
// locked, and its search finds nothing although the keystore is on disk. That is no "no wallet": every
// operation is unavailable, and once the keyring is unlocked the keystore is back byte for byte.
TEST_F(NoServiceTest, KeyringStartedAgainByTheBusIsUnavailableUntilUnlocked) {
  const auto bus = start_bus_with_keyring_on_demand();
  start_keyring(bus);
  ASSERT_EQ(probe({"save", kKeystore}, bus).output, "null");
  const int first = wait_for_owner(bus, true);
  keyring_.stop();
  ASSERT_EQ(wait_for_owner(bus, false), 0) << "the keyring did not end";

  expect_unavailable(bus);
  daemon_pid_ = wait_for_owner(bus, true);
  ASSERT_GT(daemon_pid_, 0) << "the bus started no keyring";
  EXPECT_NE(daemon_pid_, first);
  // The fixture's own check: the keyring the bus started had its login keyring locked.
  ASSERT_EQ(probe({"unlock"}, bus, "qor-test-password").output, "unlocked\n");

  EXPECT_EQ(probe({"load"}, bus).output, "text:" + kKeystore);
  EXPECT_EQ(probe({"clear"}, bus).output, "null");
  EXPECT_EQ(probe({"load"}, bus).output, "null") << "an unlocked keyring's empty search is no wallet";
}

// A keyring started again over its data with the login keyring locked shows none of its items: with
// the entry or without, every operation answers the unavailable text, never "no wallet".
TEST_F(NoServiceTest, StartedAgainWithItsLoginKeyringLocked) {
  const auto bus = start_bare_bus();
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "the entry stored" : "no entry stored");
    start_keyring(bus);
    ASSERT_EQ(probe(saved ? std::vector<std::string>{"save", kKeystore} : std::vector<std::string>{"clear"}, bus).output,
              "null");
    keyring_.stop();
    start_keyring(bus, false);
    expect_unavailable(bus);
    keyring_.stop();
  }
}

// A service that runs but has no default collection: nothing could ever be saved, so a load must not
// answer "no wallet" either.
TEST_F(NoServiceTest, NoDefaultCollection) {
  const auto bus = start_bare_bus();
  start_keyring(bus, false);
  expect_unavailable(bus);
}

// The store keeps its connection between calls: a lock that comes after it was opened still makes
// every operation answer the unavailable text.
TEST_F(NoServiceTest, LockedAfterTheConnectionWasOpened) {
  const auto bus = start_bare_bus();
  start_keyring(bus);
  const std::string unavailable = "error:" + std::string(kStoreUnavailable);
  EXPECT_EQ(probe({"save-lock-all", kKeystore}, bus).output,
            "null|locked|" + unavailable + "|" + unavailable + "|" + unavailable);
}

// A keyring that hangs after the store opened its connection: each call still gives up at its
// deadline with the unavailable text.
TEST_F(NoServiceTest, HangingAfterTheConnectionWasOpened) {
  const auto bus = start_bare_bus();
  start_keyring(bus);
  const std::string unavailable = "error:" + std::string(kStoreUnavailable);
  const auto answer = probe({"save-stop-all", kKeystore}, bus);
  EXPECT_EQ(answer.output, "null|stopped|" + unavailable + "|" + unavailable + "|" + unavailable);
  // Not a speed goal: three bounded calls, not the bus's own 25-second time-outs.
  EXPECT_LT(answer.took, 30s);
  std::printf("[ figure ] three calls to a hung keyring answered in %lld ms\n", static_cast<long long>(answer.took.count()));
}

TEST_F(NoServiceTest, HangingProvider) {
  const auto bus = start_bare_bus();
  start_keyring(bus);
  keyring_.signal(SIGSTOP);
  expect_unavailable(bus);
}

// ---- A keyring whose writes end after the 5 s a store call may take: what a save or clear is told
// is what is stored, then and later.

const std::string kOther = kKeystore + "\n";
const std::string kUnknown = "error:" + std::string(kStoreOutcomeUnknown);

// A save waits in two fsyncs, a clear in one: each past the call deadline, within the change bound.
TEST_F(NoServiceTest, OnASlowDiskASaveOrClearIsAnsweredWhenTheKeyringHasDoneIt) {
  const auto bus = start_bare_bus();
  start_slow_keyring(bus, "5500ms");
  const auto answers = ops(bus, {"60000", "save:" + kKeystore, "save:" + kOther, "load", "clear", "load"});
  EXPECT_EQ(answers_only(answers),
            (std::vector<std::string>{"null", "null", "text:" + kOther, "null", "null"}));
  for (std::size_t i : {0u, 1u, 3u}) {
    ASSERT_LT(i, answers.size());
    // The fixture's own check: the keyring really took longer than one store call may.
    EXPECT_GT(answers[i].second, platform::kSecretStoreDeadline) << "write " << i << " was not slow";
    std::printf("[ figure ] write %zu on the slow keyring answered ok after %lld ms\n", i,
                static_cast<long long>(answers[i].second.count()));
  }
  // Nothing lands later than it was told.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(probe({"load"}, bus).output, "null");
}

// Past even the change bound (here 2 s) the outcome is unknown, and reads say so until the keyring
// has answered that change; then they give what it did.
TEST_F(NoServiceTest, AChangeUnansweredWithinItsBoundIsUnknownUntilTheKeyringAnswersIt) {
  const auto bus = start_bare_bus();
  start_slow_keyring(bus, "3s");
  ASSERT_EQ(answers_only(ops(bus, {"60000", "save:" + kKeystore})), std::vector<std::string>{"null"});
  EXPECT_EQ(answers_only(ops(bus, {"2000", "save:" + kOther, "load-until-known"})),
            (std::vector<std::string>{kUnknown, "text:" + kOther}));
  EXPECT_EQ(answers_only(ops(bus, {"2000", "clear", "load-until-known"})), (std::vector<std::string>{kUnknown, "null"}));
}

// A keyring that hangs before the change is sent: told failed, and it stays unchanged once it goes on.
TEST_F(NoServiceTest, AChangeToldFailedNeverLandsLater) {
  const auto bus = start_bare_bus();
  start_keyring(bus);
  daemon_pid_ = std::stoi(probe({"owner-pid"}, bus).output);
  const std::string unavailable = "error:" + std::string(kStoreUnavailable);
  EXPECT_EQ(answers_only(ops(bus, {"60000", "save:" + kKeystore, "stop", "save:" + kOther, "clear", "cont",
                                   "sleep:2000", "load"})),
            (std::vector<std::string>{"null", "stop", unavailable, unavailable, "cont", "slept", "text:" + kKeystore}));
}

}  // namespace
}  // namespace qor::vault
