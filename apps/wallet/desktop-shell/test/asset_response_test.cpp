/*
 * Sends a table of addresses through answer_asset_request, backed by an in-memory set of files,
 * and checks the status, content type, policy and body of the answers. A served page must carry
 * the policy that page_policy gives for its key; other files and refusals carry the context's
 * policy unchanged. The context only points at the fake, so the fake is declared before it and
 * outlives it.
 */
#include "qor/shell/asset_response.h"

#include <gtest/gtest.h>

#include <map>

namespace qor::shell {
namespace {

class FakeAssets : public AssetSource {
 public:
  // The transparent std::less<> lets read look up a string_view without building a std::string
  // first.
  std::map<std::string, std::string, std::less<>> files{
      {"/index.html", "<!doctype html>"}, {"/assets/wallet-abcdefgh.js", "export {}"}, {"/sw.js", "self"},
      {"/manifest.webmanifest", "{}"}, {"/qor-icon.svg", "<svg/>"}, {"/client-build.json", "{}"}};
  // A key must match whole, leading slash included. An empty file would give an empty vector,
  // which stays distinct from nullopt for a missing one.
  std::optional<std::vector<std::uint8_t>> read(std::string_view key) const override {
    auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  // The key is ignored: whichever page is asked about gets this one digest.
  std::vector<std::string_view> page_digests(std::string_view) const override { return {"'sha256-AAAA'"}; }
  std::vector<std::string_view> keys() const override { return {}; }
};

TEST(AssetResponse, ServesTableFilesWithTypesAndThePolicyOnEveryAnswer) {
  FakeAssets assets;
  Context context;
  // Holds no digest, so one found in an answer's policy was added for the page.
  context.csp = "default-src 'self'; script-src 'self'; worker-src 'self' blob:";
  context.assets = &assets;
  struct Case {
    const char* address;
    const char* key;  // the table key it names, when served
    int status;
    const char* type;
    bool page;
  };
  // Query, fragment and port play no part in the lookup: "/index.html?x=1#send" is served as
  // "/index.html". A bare host or "/" is refused, not mapped to the index page.
  const Case cases[] = {
      {"qor://localhost/index.html", "/index.html", 200, "text/html; charset=utf-8", true},
      {"qor://localhost/index.html?x=1#send", "/index.html", 200, "text/html; charset=utf-8", true},
      {"qor://localhost:7/index.html", "/index.html", 200, "text/html; charset=utf-8", true},
      {"qor://localhost/assets/wallet-abcdefgh.js", "/assets/wallet-abcdefgh.js", 200, "text/javascript; charset=utf-8", false},
      {"qor://localhost/sw.js", "/sw.js", 200, "text/javascript; charset=utf-8", false},
      {"qor://localhost/manifest.webmanifest", "/manifest.webmanifest", 200, "application/manifest+json", false},
      {"qor://localhost/qor-icon.svg", "/qor-icon.svg", 200, "image/svg+xml", false},
      {"qor://localhost/client-build.json", "/client-build.json", 200, "application/json", false},
      // The parser resolves dot segments before the key is looked up.
      {"qor://localhost/assets/../index.html", "/index.html", 200, "text/html; charset=utf-8", true},
      {"qor://localhost/missing.js", "", 404, "text/plain; charset=utf-8", false},
      {"qor://localhost/", "", 404, "text/plain; charset=utf-8", false},
      {"qor://localhost", "", 404, "text/plain; charset=utf-8", false},
      {"qor://localhost/%69ndex.html", "", 404, "text/plain; charset=utf-8", false},
      // Only the local host: not the old host name, not another spelling of localhost.
      {"qor://qor.localhost/index.html", "", 404, "text/plain; charset=utf-8", false},
      {"qor://LOCALHOST/index.html", "", 404, "text/plain; charset=utf-8", false},
      {"qor://%6Cocalhost/index.html", "", 404, "text/plain; charset=utf-8", false},
      {"qor:///index.html", "", 404, "text/plain; charset=utf-8", false},
      {"index.html", "", 404, "text/plain; charset=utf-8", false},
      {"", "", 404, "text/plain; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto answer = answer_asset_request(context, c.address);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_EQ(answer.content_security_policy, c.page ? page_policy(context, c.key) : context.csp);
    // Refused rows have an empty key, for which at() would throw.
    if (c.status == 200) {
      const auto& expected = assets.files.at(c.key);
      EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), expected);
    }
  }
  // The loop compares against page_policy itself and would pass even if that added nothing; this
  // pins the digest right after 'self'.
  EXPECT_NE(answer_asset_request(context, "qor://localhost/index.html").content_security_policy.find("'self' 'sha256-AAAA'"),
            std::string::npos);
}

}  // namespace
}  // namespace qor::shell
