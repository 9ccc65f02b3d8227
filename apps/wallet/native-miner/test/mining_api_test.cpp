// The mining service client against the fake service: addresses, time-outs, the status policy, the
// size cap, proxies and redirects off, and every error text.
#include "qor/miner/mining_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_mining_service.h"

namespace qor::miner {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

// Folds the three possible outcomes into one string, so a test can compare a whole result at once.
// The error check must come first, since the optional exists only in a successful result. A JSON
// null body gives "null" while an absent answer gives "nothing", so the two stay distinct.
std::string outcome_text(const Result<std::optional<nlohmann::json>>& r) {
  if (!r) return "error: " + r.error();
  if (!r->has_value()) return "nothing";
  return (*r)->dump();
}

// The handler reads response through this and returns a copy for each request, so a test sets
// response before it sends anything. Members are destroyed in reverse order, so response, declared
// first, outlives the server whose handler uses it.
struct Served {
  HttpResponse response;
  FakeHttpServer server{[this](const HttpRequest&) { return response; }};
};

// Sends one request with a client of its own, so no connection carries over between calls. The
// time left becomes an absolute deadline here: a negative value gives one already past, and the
// default 10s lies beyond the three-second cap, so the cap decides.
std::string request(Served& s, std::string_view path, const nlohmann::json* body = nullptr,
                    MiningClock::duration left = 10s) {
  auto client = MiningHttpClient::create();
  return outcome_text(mining_api_request(*client, s.server.base_url(), path, body, MiningClock::now() + left));
}

// Takes the body as a std::string with its own length, so NUL bytes inside it survive. Delays and
// headers keep their defaults until a test sets them.
HttpResponse body_of(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(MiningApiClient, RequestAddressDropsEveryTrailingSlash) {
  for (const char* base : {"https://pool.example", "https://pool.example/", "https://pool.example///"}) {
    EXPECT_EQ(mining_request_url(base, "/v1/mining/status"), "https://pool.example/v1/mining/status");
  }
}

// The address that reaches libcurl is the one the configuration check read, not the raw text.
TEST(MiningApiClient, RequestAddressIsTheCheckedUrlSerialized) {
  // Each row needs a different normalisation: outer whitespace trimmed, scheme and host lowered,
  // backslashes read as slashes and 127.1 expanded, the default port 443 dropped, and a newline
  // inside the scheme removed.
  const struct {
    const char* api_url;
    const char* sent;
  } cases[] = {
      {"  http://127.0.0.1:8791/\t", "http://127.0.0.1:8791/v1/mining/status"},
      {"HTTP://LOCALHOST:8791/", "http://localhost:8791/v1/mining/status"},
      {"http:\\\\127.1:8791\\", "http://127.0.0.1:8791/v1/mining/status"},
      {"https://pool.example:443/", "https://pool.example/v1/mining/status"},
      {"ht\ntps://pool.example/", "https://pool.example/v1/mining/status"},
  };
  for (const auto& c : cases) EXPECT_EQ(mining_request_url(c.api_url, "/v1/mining/status"), c.sent) << c.api_url;

  Served s;
  s.response = body_of(200, R"({"ok":true})");
  auto client = MiningHttpClient::create();
  // base_url() already ends in a slash, so the raw text has leading spaces, two trailing slashes
  // and a tab. Served answers any path, so this request shows that the padded address reaches the
  // server, while the table above pins the exact text.
  const std::string raw = "  " + s.server.base_url() + "/\t";
  EXPECT_EQ(outcome_text(mining_api_request(*client, raw, "/v1/mining/status", nullptr, MiningClock::now() + 10s)),
            R"({"ok":true})");
}

TEST(MiningApiClient, SendsNoHeaderTheMinerDoesNotSet) {
  Served s;
  s.response = body_of(200, R"({"ok":true})");
  nlohmann::json body = nlohmann::json::object();
  request(s, "/v1/mining/status");
  request(s, kProofPath, &body);
  const auto reqs = s.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    // libcurl adds an Accept header by itself unless told not to, so its absence has to be
    // checked.
    EXPECT_EQ(r.headers.count("accept"), 0u) << r.method;
    for (const auto& [name, value] : r.headers) {
      // A GET may carry just host. The POST may add the type and length of its body, and any other
      // name fails with the method and header printed.
      EXPECT_TRUE(name == "host" || (r.method == "POST" && (name == "content-type" || name == "content-length")))
          << r.method << " " << name << ": " << value;
    }
  }
}

TEST(MiningApiClient, TimeoutIsTheTimeLeftCappedAtThreeSeconds) {
  const auto now = MiningClock::now();
  EXPECT_EQ(mining_request_timeout(now, now + 2500ms), 2500ms);
  EXPECT_EQ(mining_request_timeout(now, now + 10s), 3000ms);
  EXPECT_EQ(mining_request_timeout(now, now), 0ms);
  EXPECT_EQ(mining_request_timeout(now, now - 1s), 0ms);
  // Rounding 100us down to milliseconds would give 0, which libcurl takes as no time-out at all,
  // so a positive remainder has to round up to 1ms.
  EXPECT_EQ(mining_request_timeout(now, now + 100us), 1ms) << "never zero while time is left";
}

TEST(MiningApiClient, StatusPolicyAndBodiesTable) {
  // The two quotes count towards the size: exact is kMaxResponseBytes long and must pass, over is
  // one byte longer and must fail. Both are valid JSON, so size alone separates them.
  const std::string exact = "\"" + std::string(kMaxResponseBytes - 2, 'a') + "\"";
  const std::string over = "\"" + std::string(kMaxResponseBytes - 1, 'a') + "\"";
  // The Location points back at the same server, so a followed redirect would show up in its
  // request log, which the loop below searches.
  HttpResponse redirect = body_of(302, "{}");
  redirect.headers.emplace_back("Location", "/v1/mining/elsewhere");
  struct Case {
    HttpResponse response;
    std::string path;
    std::string want;
  };
  // The same status can mean different things by path: 503 is "nothing" for the status path but an
  // error for the template. A 200 with an empty body is invalid, unlike a 204. A repeated key
  // keeps its last value. The rows with NUL bytes pass explicit lengths, as a plain literal would
  // end at the first NUL and hide the bytes after it. The 100,000 spaces must report the size
  // limit, not a parse error.
  const Case cases[] = {
      {body_of(200, R"({"a":1})"), "/v1/mining/status", R"({"a":1})"},
      {body_of(202, R"([1,2])"), "/v1/mining/template", "[1,2]"},
      {body_of(206, "  true \n"), "/v1/mining/template", "true"},
      {body_of(200, "null"), "/v1/mining/template", "null"},
      {body_of(200, R"({"a":1,"a":2})"), "/v1/mining/template", R"({"a":2})"},
      {body_of(204, ""), "/v1/mining/template", "nothing"},
      {body_of(409, "{}"), "/v1/mining/proof", "nothing"},
      {body_of(503, "{}"), "/v1/mining/status", "nothing"},
      {body_of(503, "{}"), "/v1/mining/template", "error: Mining API returned HTTP 503"},
      {body_of(500, "{}"), "/v1/mining/status", "error: Mining API returned HTTP 500"},
      {body_of(404, ""), "/v1/mining/proof", "error: Mining API returned HTTP 404"},
      {redirect, "/v1/mining/template", "error: Mining API returned HTTP 302"},
      {body_of(200, ""), "/v1/mining/template", "error: Invalid mining API response"},
      {body_of(200, "{} x"), "/v1/mining/template", "error: Invalid mining API response"},
      {body_of(200, "{"), "/v1/mining/template", "error: Invalid mining API response"},
      {body_of(200, std::string("{}\0 x {", 7)), "/v1/mining/template", "error: Invalid mining API response"},
      {body_of(200, std::string("\0{}", 3)), "/v1/mining/status", "error: Invalid mining API response"},
      {body_of(200, exact), "/v1/mining/template", exact},
      {body_of(200, over), "/v1/mining/template", "error: Mining API response exceeds limit"},
      {body_of(200, std::string(100'000, ' ')), "/v1/mining/template", "error: Mining API response exceeds limit"},
  };
  for (const auto& c : cases) {
    // A new server for each row keeps the request logs apart.
    Served s;
    s.response = c.response;
    EXPECT_EQ(request(s, c.path), c.want) << c.response.status << " " << c.path << " " << c.response.body.substr(0, 40);
    for (const auto& r : s.server.requests()) EXPECT_NE(r.path, "/v1/mining/elsewhere") << "redirect followed";
  }
}

TEST(MiningApiClient, ProofBodyIsCompactWithItsContentType) {
  Served s;
  s.response = body_of(200, R"({"status":"candidate-submitted"})");
  nlohmann::json body = nlohmann::json::object();
  body["id"] = "0xab";
  body["proof"] = "0xcd";
  EXPECT_EQ(request(s, kProofPath, &body), R"({"status":"candidate-submitted"})");
  const auto reqs = s.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/mining/proof");
  // nlohmann::json keeps object keys sorted, so id comes before proof whatever the order of
  // assignment, and the exact text can be compared.
  EXPECT_EQ(reqs[0].body, R"({"id":"0xab","proof":"0xcd"})");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
}

TEST(MiningApiClient, NoRequestAfterTheDeadline) {
  Served s;
  s.response = body_of(200, "{}");
  // A deadline already past counts as "nothing" rather than an error, and the empty log below
  // shows that the server received no request.
  EXPECT_EQ(request(s, kStatusPath, nullptr, -1ms), "nothing");
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(MiningApiClient, TransportFailuresAndSlowAnswers) {
  {
    // Nothing listens on the port once the server is gone.
    std::string url;
    {
      Served s;
      url = s.server.base_url();
    }
    auto client = MiningHttpClient::create();
    EXPECT_EQ(outcome_text(mining_api_request(*client, url, kStatusPath, nullptr, MiningClock::now() + 5s)),
              "error: Mining API request failed");
    // An address that cannot be parsed ends with the same text as a refused connection.
    EXPECT_EQ(outcome_text(mining_api_request(*client, "http://[", kStatusPath, nullptr, MiningClock::now() + 5s)),
              "error: Mining API request failed");
  }
  {
    // Cut short by the session's deadline, which set its time-out: no time is left, so nothing.
    Served s;
    s.response = body_of(200, "{}");
    s.response.delay_head = 1500ms;
    const auto start = MiningClock::now();
    EXPECT_EQ(request(s, kStatusPath, nullptr, 500ms), "nothing");
    // The limit lies below the 1500ms head delay, so a client that waited for the head would fail
    // here.
    EXPECT_LT(MiningClock::now() - start, 1400ms) << "the deadline bounds the request";
  }
  {
    // Here the 200 head and half the body arrive before the deadline. The unfinished body still
    // gives "nothing", in contrast to the 500 below, whose status alone settles the outcome.
    Served s;
    s.response = body_of(200, R"({"padding":"0123456789"})");
    s.response.delay_body = 1500ms;
    EXPECT_EQ(request(s, kTemplatePath, nullptr, 500ms), "nothing");
  }
  {
    // A refused status read before the deadline stays an error, even when its body would come later.
    Served s;
    s.response = body_of(500, R"({"padding":"0123456789"})");
    s.response.delay_body = 1500ms;
    EXPECT_EQ(request(s, kTemplatePath, nullptr, 500ms), "error: Mining API returned HTTP 500");
  }
}

// With 60s left the cap sets the time-out, and time remains when it fires, so the result is an
// error and not "nothing". The upper bound stays under the 4500ms delay, which proves that the
// client did not wait for the head.
TEST(MiningApiClient, ThreeSecondCapPerRequest) {
  Served s;
  s.response = body_of(200, "{}");
  s.response.delay_head = 4500ms;
  const auto start = MiningClock::now();
  EXPECT_EQ(request(s, kStatusPath, nullptr, 60s), "error: Mining API request failed");
  const auto took = MiningClock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4400ms);
}

// An answer that keeps arriving, a byte at a time, is cut at the three seconds like a silent one.
TEST(MiningApiClient, ADrippingAnswerEndsAtTheCap) {
  // The error text depends on how far the answer got: an unfinished head is a failed request,
  // while a finished head with an unfinished body is a failed response.
  const struct {
    bool drip_head;
    const char* want;
  } cases[] = {{true, "error: Mining API request failed"}, {false, "error: Mining API response failed"}};
  for (const auto& c : cases) {
    Served s;
    s.response = body_of(200, "\"" + std::string(kMaxResponseBytes - 2, 'a') + "\"");
    // At 20ms a byte, about 150 bytes arrive in three seconds. These 2000 bytes alone would take
    // 40s, so the dripped head cannot finish before the cap. When the head is sent whole, the long
    // body plays that part.
    s.response.headers.emplace_back("X-Padding", std::string(2000, 'p'));
    s.response.drip = 20ms;
    s.response.drip_head = c.drip_head;
    const auto start = MiningClock::now();
    EXPECT_EQ(request(s, kTemplatePath, nullptr, 60s), c.want);
    const auto took = MiningClock::now() - start;
    EXPECT_GE(took, 2900ms) << c.want;
    EXPECT_LT(took, 4400ms) << c.want;
  }
}

TEST(MiningApiClient, EnvironmentProxiesAreIgnored) {
  Served s;
  s.response = body_of(200, "{}");
  // A proxy that does not exist: the request only succeeds when it is ignored.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // libcurl reads http_proxy in lower case only, so that spelling matters for this plain http
  // request. The check is an EXPECT, so a failure still reaches the unsetenv calls and later tests
  // in the process do not inherit the proxies.
  EXPECT_EQ(request(s, kStatusPath), "{}");
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
}

TEST(MiningApiClient, HttpsToAPlainServerFails) {
  // A plain HTTP server spoken to over https fails the handshake: no silent downgrade. The server gives
  // up on the hello after 2 s, within the request's 3 s, so the session's deadline plays no part.
  Served s;
  s.response = body_of(200, "{}");
  auto client = MiningHttpClient::create();
  // Built from the port by hand, because base_url() returns an http address.
  const std::string url = "https://127.0.0.1:" + std::to_string(s.server.port()) + "/";
  EXPECT_EQ(outcome_text(mining_api_request(*client, url, kStatusPath, nullptr, MiningClock::now() + 10s)),
            "error: Mining API request failed");
}

}  // namespace
}  // namespace qor::miner
