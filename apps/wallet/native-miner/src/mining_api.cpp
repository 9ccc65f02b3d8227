#include "qor/miner/mining_api.h"

#include <curl/curl.h>

#include <mutex>

#include "qor/base/bounded_json.h"
#include "qor/base/whatwg_url.h"

namespace qor::miner {
namespace {

struct Exchange {
  CURL* curl = nullptr;
  std::string body;
  bool head_done = false;   // the final response's head has been received
  bool over_limit = false;  // more than the cap arrived
  bool refused = false;     // the status says not to read the body
};

bool status_reads_body(long status) { return status >= 200 && status <= 299 && status != 204; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) ex->head_done = true;  // 1xx heads are followed by the real one
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!status_reads_body(status)) {
    ex->refused = true;
    return 0;  // the body of a refused status is not read
  }
  // Keep at most one byte beyond the cap, enough to tell that the answer is too large.
  const std::size_t room = kMaxResponseBytes + 1 - ex->body.size();
  ex->body.append(data, std::min(n, room));
  if (ex->body.size() > kMaxResponseBytes) {
    ex->over_limit = true;
    return 0;
  }
  return n;
}

}  // namespace

std::unique_ptr<MiningHttpClient> MiningHttpClient::create() {
  static std::once_flag once;
  static bool global_ok = false;
  std::call_once(once, [] { global_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!global_ok) return nullptr;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // An empty proxy disables proxies, including http_proxy / https_proxy / all_proxy from the environment.
  ok = ok && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kClientTimeout.count())) == CURLE_OK;
  if (!ok) {
    curl_easy_cleanup(curl);
    return nullptr;
  }
  return std::unique_ptr<MiningHttpClient>(new MiningHttpClient(curl));
}

MiningHttpClient::~MiningHttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::optional<nlohmann::json> read_mining_api_answer(std::string_view body) {
  // No depth of its own: a body within the size cap cannot nest deeper than this.
  return read_bounded_json(body, static_cast<int>(kMaxResponseBytes));
}

std::string mining_request_url(std::string_view api_url, std::string_view path) {
  // libcurl gets the address as our URL rules serialized it when the configuration was checked, never
  // the raw text, so both read the same host.
  const auto parsed = parse_url(api_url);
  std::string base = parsed ? parsed->href() : std::string(api_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

std::chrono::milliseconds mining_request_timeout(MiningClock::time_point now, MiningClock::time_point deadline) {
  if (now >= deadline) return std::chrono::milliseconds{0};
  // Rounded up: a time-out of zero would mean none at all to libcurl.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return std::min(left, kRequestTimeoutCap);
}

Result<std::optional<nlohmann::json>> mining_api_request(MiningHttpClient& client, std::string_view api_url,
                                                         std::string_view path, const nlohmann::json* body,
                                                         MiningClock::time_point deadline) {
  using Out = Result<std::optional<nlohmann::json>>;
  const auto timeout = mining_request_timeout(MiningClock::now(), deadline);
  if (timeout.count() == 0) return Out(std::nullopt);

  CURL* curl = static_cast<CURL*>(client.handle());
  std::string payload;
  if (body != nullptr) {
    try {
      payload = body->dump();
    } catch (const nlohmann::json::exception&) {
      return fail(std::string(kApiRequestFailed));
    }
  }
  const std::string url = mining_request_url(api_url, path);
  Exchange ex;
  ex.curl = curl;
  // "Accept:" with no value stops libcurl from adding its own; the miner sends only what it sets.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  if (headers != nullptr && body != nullptr) headers = curl_slist_append(headers, "Content-Type: application/json");
  if (headers == nullptr) return fail(std::string(kApiRequestFailed));
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (body != nullptr) {
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size())) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
  const CURLcode rc = ok ? curl_easy_perform(curl) : CURLE_FAILED_INIT;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A request whose time-out was the session's time left and that ran out of it was cut short by the
  // deadline, not failed by the service: no time is left, so nothing.
  const bool out_of_session_time =
      rc == CURLE_OPERATION_TIMEDOUT && (timeout < kRequestTimeoutCap || MiningClock::now() >= deadline);
  if (rc != CURLE_OK && !ex.head_done && !ex.refused && !ex.over_limit) {
    if (out_of_session_time) return Out(std::nullopt);
    return fail(std::string(kApiRequestFailed));
  }
  if (status == 204 || status == 409) return Out(std::nullopt);
  if (status == 503 && path.size() >= 6 && path.substr(path.size() - 6) == "status") return Out(std::nullopt);
  if (status < 200 || status > 299) return fail(std::string(kApiReturnedHttp) + std::to_string(status));
  if (ex.over_limit) return fail(std::string(kApiResponseExceedsLimit));
  if (rc != CURLE_OK) return out_of_session_time ? Out(std::nullopt) : fail(std::string(kApiResponseFailed));
  auto value = read_mining_api_answer(ex.body);
  if (!value) return fail(std::string(kInvalidApiResponse));
  return Out(std::move(*value));
}

}  // namespace qor::miner
