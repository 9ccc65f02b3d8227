// A fake mining service of our own on 127.0.0.1: a small in-process HTTP/1.1 server speaking the exact
// records of the mining service, with a real target (proofs are really found and checked) and scripted
// answers (204/409/503, oversized bodies, redirects, slow heads and bodies) that take precedence.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/base/hex.h"
#include "qor/miner/template.h"

namespace qor::miner::test {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay_head{0};  // before anything is written
  std::chrono::milliseconds delay_body{0};  // after the head and half the body
  // One byte every interval, from the head on (drip_head) or after a whole head: an answer that keeps
  // arriving and never ends within any request's time.
  std::chrono::milliseconds drip{0};
  bool drip_head = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Port 0 takes a free port.
  explicit FakeHttpServer(Handler handler, std::uint16_t port = 0);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<HttpRequest> requests() const;
  // Keeps each connection open for the client's next request, as a real service does; off by default,
  // where every answer closes its connection.
  void keep_alive(bool on) { keep_alive_ = on; }

 private:
  void serve();
  // Whether the connection stays open for another request.
  bool answer(int fd);
  bool wait_or_stop(std::chrono::milliseconds d);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_alive_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<HttpRequest> log_;
  std::thread thread_;
};

// The work bytes of a template, built independently of encode_template_work.
std::vector<std::uint8_t> template_work_bytes(const Template& tpl);
// A template with its id set from its work bytes.
Template make_template(const std::string& chain_id, const std::string& genesis_hash, std::uint64_t height,
                       const std::string& target);
nlohmann::json template_json(const Template& tpl);

// The mining service model behind the fake server. It answers browsers too: every answer allows any
// origin, and a CORS preflight gets 204 with the methods and the header that the web miner sends.
class FakeMiningService {
 public:
  FakeMiningService(std::string chain_id, std::string genesis_hash, std::string target, std::uint16_t port = 0);

  std::string base_url() const { return server_.base_url(); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  void keep_alive(bool on) { server_.keep_alive(on); }
  std::size_t count(const std::string& path) const;

  // Answers used once each, before the model, per path ("/v1/mining/status", ...).
  void script(const std::string& path, HttpResponse response);
  // Answers used for every request to the path until cleared.
  void always(const std::string& path, std::optional<HttpResponse> response);
  // A new template (next height) after every accepted proof.
  void advance_on_proof(bool on) { std::lock_guard lock(mutex_); advance_on_proof_ = on; }
  void set_height(std::uint64_t height);
  Template current_template() const;
  // How the status reports an accepted proof (set before the session starts).
  bool committed_payout_upper = true;
  bool committed_proof_hash_upper = false;
  nlohmann::json committed_reward = "2000000000000000000";

 private:
  HttpResponse handle(const HttpRequest& req);
  HttpResponse model(const HttpRequest& req);

  mutable std::mutex mutex_;
  std::string chain_id_, genesis_hash_, target_;
  std::uint64_t height_ = 100;
  Template current_;
  bool advance_on_proof_ = false;
  std::map<std::string, std::deque<HttpResponse>> scripted_;
  std::map<std::string, HttpResponse> always_;
  nlohmann::json committed_ = nullptr;  // state of the last accepted proof
  FakeHttpServer server_;
};

inline HttpResponse json_response(const nlohmann::json& value, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = value.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

inline HttpResponse status_only(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

}  // namespace qor::miner::test
