// The fake mining service as a process of its own, for end-to-end tests of the desktop window: serves
// templates with an easy real target on 127.0.0.1, checks and confirms proofs (a new template after each),
// prints one JSON line with its port and chain identity, and ends on SIGTERM or SIGINT.
// Options: --port N (default: a free port; browser pages may reach only 8791), --target HEX,
// --keep-alive (connections stay open between requests, as with a real service; the benchmarks use it).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_mining_service.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  // About one attempt in 4096 solves: proofs are really searched for and found within milliseconds.
  std::string target = "0x000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
  bool keep_alive = false;
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--keep-alive") == 0) {
      keep_alive = true;
      --i;
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s [--port N] [--target 0x...] [--keep-alive]\n", argv[0]);
      return 2;
    } else if (std::strcmp(argv[i], "--port") == 0) {
      port = static_cast<std::uint16_t>(std::stoul(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--target") == 0) {
      target = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--target 0x...] [--keep-alive]\n", argv[0]);
      return 2;
    }
  }

  // Blocked before the server thread starts, so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string chain_id = "qor-devnet-1";
  const std::string genesis_hash = "0x" + std::string(62, '0') + "2a";
  qor::miner::test::FakeMiningService service(chain_id, genesis_hash, target, port);
  service.advance_on_proof(true);
  service.keep_alive(keep_alive);

  const std::string url = service.base_url();
  const nlohmann::json ready = {{"apiUrl", url},
                                {"port", std::stoi(url.substr(url.rfind(':') + 1))},
                                {"chainId", chain_id},
                                {"genesisHash", genesis_hash}};
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
