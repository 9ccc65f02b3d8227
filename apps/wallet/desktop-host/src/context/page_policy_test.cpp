/*
 * Checks the policy the shell derives for each asset key from the configured one. The four HTML
 * pages must get the digest of each built script added to script-src, while other keys must get
 * the configured text unchanged. The expected digests are computed from the build directory, so it
 * has to match the assets compiled into the program.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_context.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

// One digest per built script file, computed here with OpenSSL from the LF form of the file.
std::string script_digests_of_dist() {
  std::vector<std::string> keys;
  const fs::path dist = QOR_WALLET_DIST;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file() && e.path().extension() == ".js")
      keys.push_back("/" + fs::relative(e.path(), dist).generic_string());
  // The policy is compared as text, so the digests must follow the sorted order of the keys and
  // not the order of the directory walk.
  std::sort(keys.begin(), keys.end());
  // A fatal ASSERT needs a function that returns void, so the count is only an EXPECT here.
  EXPECT_EQ(keys.size(), 10u);
  std::string out;
  for (const auto& key : keys) {
    std::ifstream in(dist / key.substr(1), std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, lf;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, sizeof digest);
    // The leading blank lets the list be placed directly after 'self', and an empty list would
    // leave the directive well-formed.
    out += " 'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  }
  return out;
}

TEST(PagePolicy, PagesGetTheTenScriptDigestsAfterSelf) {
  const shell::Context ctx = build_context();
  const std::string want =
      "default-src 'self'; script-src 'self'" + script_digests_of_dist() +
      "; style-src 'self'; img-src 'self' data: blob:; "
      "connect-src 'self' http://127.0.0.1:8545 http://localhost:8545 http://127.0.0.1:8790 "
      "http://localhost:8790 http://127.0.0.1:8791 http://localhost:8791 "
      "http://127.0.0.1:8800 "
      "http://localhost:8800 https:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
      "form-action 'self'";
  for (std::string_view page : {"/index.html", "/marketplace.html", "/mining.html", "/update.html"}) {
    std::string policy = shell::page_policy(ctx, page);
    EXPECT_EQ(policy, want) << page;
    std::size_t count = 0;
    // Moving one character past each hit keeps the search from finding the same digest again.
    for (std::size_t at = 0; (at = policy.find("'sha256-", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 10u) << page;
  }
}

TEST(PagePolicy, OtherKeysGetTheConfiguredPolicy) {
  const shell::Context ctx = build_context();
  // "/missing.html" shows that the ending alone earns no digests; the key has to be a page in the
  // table. The empty key is handled the same way.
  for (std::string_view key : {"/sw.js", "/client-build.json", "/missing.html", "/assets/x.css", ""})
    EXPECT_EQ(shell::page_policy(ctx, key), ctx.csp) << key;
}

}  // namespace
}  // namespace qor::host
