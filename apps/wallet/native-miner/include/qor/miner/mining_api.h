// The mining service client: one blocking libcurl handle per session, and mining_api_request, the one
// way the session calls the service (time-outs bounded by the deadline, one status policy, a size cap).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"

namespace qor::miner {

using MiningClock = std::chrono::steady_clock;

inline constexpr std::string_view kCouldNotInitClient = "Could not initialize mining HTTP client";
inline constexpr std::string_view kApiRequestFailed = "Mining API request failed";
inline constexpr std::string_view kApiReturnedHttp = "Mining API returned HTTP ";
inline constexpr std::string_view kApiResponseFailed = "Mining API response failed";
inline constexpr std::string_view kApiResponseExceedsLimit = "Mining API response exceeds limit";
inline constexpr std::string_view kInvalidApiResponse = "Invalid mining API response";

inline constexpr std::size_t kMaxResponseBytes = 16'384;
inline constexpr std::chrono::milliseconds kRequestTimeoutCap{3'000};
inline constexpr std::chrono::milliseconds kClientTimeout{30'000};

inline constexpr std::string_view kStatusPath = "/v1/mining/status";
inline constexpr std::string_view kTemplatePath = "/v1/mining/template";
inline constexpr std::string_view kProofPath = "/v1/mining/proof";

class MiningHttpClient {
 public:
  // Redirects off, every proxy off (the environment's too), TLS verified against the system store.
  static std::unique_ptr<MiningHttpClient> create();
  ~MiningHttpClient();
  MiningHttpClient(const MiningHttpClient&) = delete;
  MiningHttpClient& operator=(const MiningHttpClient&) = delete;

  void* handle() const { return handle_; }

 private:
  explicit MiningHttpClient(void* handle) : handle_(handle) {}
  void* handle_;
};

// Nothing (204, 409, 503 on the status path, or no time left), the parsed JSON value, or an error text.
Result<std::optional<nlohmann::json>> mining_api_request(MiningHttpClient& client, std::string_view api_url,
                                                         std::string_view path, const nlohmann::json* body,
                                                         MiningClock::time_point deadline);

// An answer's body as one JSON value with only white space around it; nothing for any other text, one
// holding a NUL byte included.
std::optional<nlohmann::json> read_mining_api_answer(std::string_view body);

// The base address with every trailing "/" removed, followed by the path.
std::string mining_request_url(std::string_view api_url, std::string_view path);

// The time-out of a request made now: the time left, at most 3 s; zero once the deadline has passed.
std::chrono::milliseconds mining_request_timeout(MiningClock::time_point now, MiningClock::time_point deadline);

}  // namespace qor::miner
