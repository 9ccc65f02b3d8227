/*
 * A loopback HTTP server and, on top of it, a small model of the mining service for tests to talk
 * to. One thread accepts connections, reads a request, logs it, calls the handler and writes the
 * response, so a delayed response holds up the other connections too. The service's handler picks
 * a scripted response first, then a standing one, then the model's own answer. The server's mutex_
 * guards the request log and the stop signal, while the service's mutex_ guards the template, the
 * committed proof and the planned responses.
 */
#include "fake_mining_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "qor/miner/proof.h"

namespace qor::miner::test {
namespace {

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send may take just part of the data. MSG_NOSIGNAL makes a write to a closed
// connection return an error instead of raising SIGPIPE, which would end the test process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen");
  }
  // With port 0 the kernel picks a free port, so the real number has to be read back after bind.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve needs the listening socket ready.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // The flag changes under the lock so that a thread about to sleep in wait_or_stop cannot miss
    // the notification. The join comes before the close because serve polls listen_fd_ until it
    // returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  thread_.join();
  ::close(listen_fd_);
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Returns true when the full time has passed and false as soon as the server is stopping. It takes
// mutex_ itself, so a caller must not hold it.
bool FakeHttpServer::wait_or_stop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void FakeHttpServer::serve() {
  // Open connections waiting for their next request (keep-alive only), served one request at a time.
  std::vector<int> open;
  while (!stopping_) {
    // Slot 0 is the listener and the kept connections follow from slot 1. The 20 ms limit lets the
    // loop notice stopping_ when nothing arrives.
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (const int fd : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::vector<int> still;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // A hang-up also sets revents; answer then reads nothing, returns false and the descriptor
      // is closed.
      if (fds[i].revents == 0) {
        still.push_back(fds[i].fd);
      } else if (answer(fds[i].fd)) {
        still.push_back(fds[i].fd);
      } else {
        ::close(fds[i].fd);
      }
    }
    open = std::move(still);
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (answer(fd)) {
      open.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  for (const int fd : open) ::close(fd);
}

// Serves one request and returns true if the connection may stay open for another. On false the
// caller closes the descriptor, so no path in here does. A client that stays silent for 2 seconds
// while a request is being read is dropped.
bool FakeHttpServer::answer(int fd) {
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  HttpRequest req;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The path lies between the first and the last space: "GET /x HTTP/1.1" gives spaces at 3 and 6,
  // so two characters from index 4.
  const std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // line_end sits on the line break before the next header. The head was cut before its blank
  // line, so the last header finds no further break and ends the loop.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Header names are case-insensitive in HTTP; lower case lets the lookups below use one
      // spelling. A repeated header keeps its last value.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers[name] = line.substr(v);
    }
    line_end = next;
  }
  // The reads above may already have taken in part of the body, so the loop below fetches only
  // what is left.
  req.body = data.substr(head_end + 4);
  const auto cl = req.headers.find("content-length");
  const std::size_t want = cl == req.headers.end() ? 0 : std::stoul(cl->second);
  while (req.body.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    // Logged before the handler runs, so a test can see a request whose response is still delayed.
    // The lock must be released by then because wait_or_stop takes it again.
    std::lock_guard lock(mutex_);
    log_.push_back(req);
  }
  const HttpResponse res = handler_(req);
  if (res.delay_head.count() > 0 && !wait_or_stop(res.delay_head)) return false;
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_phrase(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  // A 204 response has no body, so it gets no length and its body is left out below.
  if (res.status != 204) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  const auto connection = req.headers.find("connection");
  // Dripped and half-delayed responses always end their connection, whatever the client asked for.
  const bool keep = keep_alive_ && res.drip.count() == 0 && res.delay_body.count() == 0 &&
                    (connection == req.headers.end() || connection->second != "close");
  out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (res.drip.count() > 0) {
    const std::string all = out + res.body;
    // With drip_head the status line and headers trickle out as well; otherwise they go at once
    // and the body alone follows, one byte per interval.
    std::size_t sent = res.drip_head ? 0 : out.size();
    if (!write_all(fd, all.substr(0, sent))) return false;
    // Until the client gives up (a write then fails) or the server stops.
    while (sent < all.size() && wait_or_stop(res.drip) && write_all(fd, all.substr(sent, 1))) ++sent;
    return false;
  }
  // With a delayed body the first half goes out with the headers: of 5 bytes, 2 go now and 3 after
  // the wait.
  const std::size_t first = res.delay_body.count() > 0 ? res.body.size() / 2 : res.body.size();
  if (!write_all(fd, out + (res.status == 204 ? "" : res.body.substr(0, first)))) return false;
  if (res.delay_body.count() > 0) {
    if (!wait_or_stop(res.delay_body)) return false;
    write_all(fd, res.body.substr(first));
  }
  return keep;
}

// Builds the same layout as encode_template_work but spells it out separately, so a change of
// layout has to be made in both. The hash strings must decode and the height must be a number, as
// nothing is checked here.
std::vector<std::uint8_t> template_work_bytes(const Template& tpl) {
  std::vector<std::uint8_t> w;
  const std::string tag = "QOR-BLOCK-WORK/v1";
  w.insert(w.end(), tag.begin(), tag.end());
  w.push_back(0);
  w.push_back(static_cast<std::uint8_t>(tpl.chainId.size() >> 8));
  w.push_back(static_cast<std::uint8_t>(tpl.chainId.size()));
  w.insert(w.end(), tpl.chainId.begin(), tpl.chainId.end());
  auto add_hash = [&](const std::string& h) {
    const auto bytes = *decode_hash_hex(h);
    w.insert(w.end(), bytes.begin(), bytes.end());
  };
  add_hash(tpl.genesisHash);
  const std::uint64_t height = std::stoull(tpl.height);
  for (int i = 7; i >= 0; --i) w.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
  add_hash(tpl.parentHash);
  add_hash(tpl.transactionsHash);
  add_hash(tpl.target);
  return w;
}

Template make_template(const std::string& chain_id, const std::string& genesis_hash, std::uint64_t height,
                       const std::string& target) {
  Template t;
  t.schema = "qor-mining-template/v1";
  t.algorithm = "sha256d/v1";
  t.chainId = chain_id;
  t.genesisHash = genesis_hash;
  t.height = std::to_string(height);
  const std::string seed = std::to_string(height);
  // Hashing the height's decimal text gives each height its own parent hash, the same on every
  // run.
  t.parentHash = to_prefixed_hex(sha256(std::vector<std::uint8_t>(seed.begin(), seed.end())));
  t.transactionsHash = "0x" + std::string(64, '0');
  t.target = target;
  // The id comes last because it hashes the chain id, height, hashes and target set above.
  t.id = to_prefixed_hex(sha256(template_work_bytes(t)));
  return t;
}

nlohmann::json template_json(const Template& t) {
  return {{"schema", t.schema},         {"algorithm", t.algorithm},   {"id", t.id},
          {"chainId", t.chainId},       {"genesisHash", t.genesisHash}, {"height", t.height},
          {"parentHash", t.parentHash}, {"transactionsHash", t.transactionsHash}, {"target", t.target}};
}

// Members are initialised in the order the class declares them, not the order written here.
// server_ starts a thread that calls handle, so whatever handle reads must be declared ahead of
// it.
FakeMiningService::FakeMiningService(std::string chain_id, std::string genesis_hash, std::string target,
                                     std::uint16_t port)
    : chain_id_(std::move(chain_id)),
      genesis_hash_(std::move(genesis_hash)),
      target_(std::move(target)),
      current_(make_template(chain_id_, genesis_hash_, height_, target_)),
      server_([this](const HttpRequest& r) { return handle(r); }, port) {}

// Counts every logged request with exactly this path, whatever its method, preflights included.
std::size_t FakeMiningService::count(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : requests()) n += r.path == path;
  return n;
}

// Each scripted response is used once, in the order added, before any standing response for the
// path.
void FakeMiningService::script(const std::string& path, HttpResponse response) {
  std::lock_guard lock(mutex_);
  scripted_[path].push_back(std::move(response));
}

// Sets a response that repeats for the path until replaced; an empty optional removes it and
// brings back the model's answer.
void FakeMiningService::always(const std::string& path, std::optional<HttpResponse> response) {
  std::lock_guard lock(mutex_);
  if (response) {
    always_[path] = std::move(*response);
  } else {
    always_.erase(path);
  }
}

// The new height gives a new id, so a proof sent for the earlier template is answered as stale.
void FakeMiningService::set_height(std::uint64_t height) {
  std::lock_guard lock(mutex_);
  height_ = height;
  current_ = make_template(chain_id_, genesis_hash_, height_, target_);
}

Template FakeMiningService::current_template() const {
  std::lock_guard lock(mutex_);
  return current_;
}

HttpResponse FakeMiningService::handle(const HttpRequest& req) {
  // Answered ahead of the scripts, so a browser's preflight does not use up a response meant for
  // the real request.
  if (req.method == "OPTIONS") {
    HttpResponse preflight = status_only(204);
    preflight.headers = {{"Access-Control-Allow-Origin", "*"},
                         {"Access-Control-Allow-Methods", "GET, POST"},
                         {"Access-Control-Allow-Headers", "Content-Type"}};
    return preflight;
  }
  HttpResponse r = [&] {
    // Held through the call to model, which reads and changes the shared state without locking.
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[req.path];
    if (!queue.empty()) {
      HttpResponse next = std::move(queue.front());
      queue.pop_front();
      return next;
    }
    const auto it = always_.find(req.path);
    if (it != always_.end()) return it->second;
    return model(req);
  }();
  // Added to scripted and standing responses too, so a web page from another origin can read them.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return r;
}

HttpResponse FakeMiningService::model(const HttpRequest& req) {
  if (req.method == "GET" && req.path == "/v1/mining/status") {
    // Every status names the last reward, "0" before any block; the web miner insists on it.
    nlohmann::json state = {{"genesisHash", genesis_hash_}, {"lastHeight", 0}, {"lastRewardWei", "0"}};
    // Null until a proof is accepted; after that its values replace the starting height and
    // reward.
    if (!committed_.is_null()) state.update(committed_);
    return json_response({{"enabled", true}, {"state", state}});
  }
  if (req.method == "GET" && req.path == "/v1/mining/template") return json_response(template_json(current_));
  if (req.method == "POST" && req.path == "/v1/mining/proof") {
    // Parsing without exceptions turns bad JSON into a value that is no object, so it is answered
    // as stale.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("id") || !body.contains("proof") || body["id"] != current_.id) {
      return json_response({{"status", "stale"}});
    }
    const std::string proof_hex = body["proof"].get<std::string>();
    // "0x" and 72 hex digits, which is 36 bytes.
    if (proof_hex.size() != 74 || proof_hex.rfind("0x", 0) != 0) return json_response({{"status", "malformed"}});
    Proof proof{};
    for (std::size_t i = 0; i < proof.size(); ++i) {
      proof[i] = static_cast<std::uint8_t>(std::stoul(proof_hex.substr(2 + 2 * i, 2), nullptr, 16));
    }
    const Hash32 digest = pow_hash(template_work_bytes(current_), proof);
    if (!is_solved(digest, *decode_hash_hex(current_.target))) return json_response({{"status", "rejected"}});
    // The payout address is bytes 8 to 27 of the proof.
    std::string payout = to_prefixed_hex(std::span(proof).subspan(8, 20));
    if (committed_payout_upper) {
      // Starting at 2 keeps the "0x" prefix in lower case.
      for (std::size_t i = 2; i < payout.size(); ++i) payout[i] = static_cast<char>(std::toupper(payout[i]));
    }
    std::string proof_hash = to_prefixed_hex(digest);
    if (committed_proof_hash_upper) {
      for (std::size_t i = 2; i < proof_hash.size(); ++i) proof_hash[i] = static_cast<char>(std::toupper(proof_hash[i]));
    }
    // Recorded before the template moves on, so lastHeight is the height that was solved.
    committed_ = {{"lastHeight", std::stoull(current_.height)},
                  {"lastProofHash", proof_hash},
                  {"lastPayout", payout},
                  {"lastRewardWei", committed_reward}};
    // Without the advance the same template stays current, and the same proof would be accepted
    // again.
    if (advance_on_proof_) {
      ++height_;
      current_ = make_template(chain_id_, genesis_hash_, height_, target_);
    }
    return json_response({{"status", "candidate-submitted"}});
  }
  return status_only(404);
}

}  // namespace qor::miner::test
