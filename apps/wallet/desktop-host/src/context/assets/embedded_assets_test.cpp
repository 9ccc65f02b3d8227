/*
 * Compares the asset table compiled into the program with the front end's build directory on disk.
 * The helpers list the built files, load their bytes and compute script digests without using the
 * table, so the tests hold two independent results against each other. The directory has to come
 * from the same build as the table, because file names, contents and digests are compared exactly.
 */
#include "qor/assets/embedded_assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = QOR_WALLET_DIST;

// The leading slash of the key is cut off before joining, since appending a rooted path would
// replace kDist instead of extending it. A file that cannot be opened yields an empty vector, not
// an error.
std::vector<std::uint8_t> dist_bytes(std::string_view key) {
  std::ifstream in(kDist / fs::path(std::string(key.substr(1))), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The front end's files, walked apart from the tool.
std::vector<std::string> dist_keys() {
  std::vector<std::string> keys;
  // generic_string() writes forward slashes on Windows too, which is the form the table's keys
  // have.
  for (const auto& e : fs::recursive_directory_iterator(kDist))
    if (e.is_regular_file()) keys.push_back("/" + fs::relative(e.path(), kDist).generic_string());
  // Directory iteration has no fixed order. Sorting gives the byte order in which keys() and the
  // script digests are expected.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Drops a carriage return only when a line feed follows: "a\r\nb" is hashed as "a\nb", while a
// lone "\r" stays part of the text. The result is a quoted source expression as a content security
// policy writes it.
std::string lf_digest(std::vector<std::uint8_t> text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += static_cast<char>(text[i]);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), digest);
  // A 32-byte digest becomes 44 Base64 characters and a terminating zero, which fits the 64 bytes
  // and lets the buffer be read as a C string.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(EmbeddedAssets, EveryKeyDecodesToTheBuiltFile) {
  const auto& assets = embedded_assets();
  auto keys = assets.keys();
  ASSERT_EQ(std::vector<std::string>(keys.begin(), keys.end()), dist_keys());
  for (std::string_view key : keys) {
    auto bytes = assets.read(key);
    // Stops the test before the optional is dereferenced on the next line.
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, dist_bytes(key)) << key;
  }
}

// "/assets/<name>-<8-character tag><ext>" for module files, the plain key for the rest.
bool has_shape(std::string_view key, std::string_view prefix, std::string_view ext, bool tagged) {
  if (!tagged) return key == std::string(prefix) + std::string(ext);
  // The 9 stands for the dash and the eight tag characters: "/assets/wallet" with ".js" needs 14 +
  // 9 + 3 = 26 characters. The exact length keeps "/assets/marketplace" from matching a
  // marketplace-destination file, and it makes the index and substring below valid.
  if (key.size() != prefix.size() + 9 + ext.size() || !key.starts_with(prefix) || !key.ends_with(ext)) return false;
  if (key[prefix.size()] != '-') return false;
  std::string_view tag = key.substr(prefix.size() + 1, 8);
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

TEST(EmbeddedAssets, HoldsExactlyTheFrontEndFiles) {
  struct Shape {
    std::string_view prefix, ext;
    bool tagged;
  } shapes[] = {
      {"/assets/contributor-worker", ".js", true}, {"/assets/marketplace", ".js", true},
      {"/assets/marketplace-destination", ".css", true}, {"/assets/marketplace-destination", ".js", true},
      {"/assets/mining-controller", ".js", true}, {"/assets/mining-worker", ".js", true},
      {"/assets/modulepreload-polyfill", ".js", true}, {"/assets/personalMining", ".css", true},
      {"/assets/personalMining", ".js", true}, {"/assets/wallet", ".js", true},
      {"/client-build", ".json", false}, {"/index", ".html", false}, {"/manifest", ".webmanifest", false},
      {"/marketplace", ".html", false}, {"/mining", ".html", false}, {"/qor-icon", ".svg", false},
      {"/sw", ".js", false}, {"/update", ".css", false}, {"/update", ".html", false}, {"/update", ".js", false},
  };
  auto keys = embedded_assets().keys();
  ASSERT_EQ(keys.size(), 20u);
  ASSERT_EQ(embedded_assets_size().entries, 20u);
  for (const Shape& shape : shapes) {
    // Twenty keys and twenty shapes that are each matched once leave no room for an unexpected
    // file.
    auto matches = std::count_if(keys.begin(), keys.end(),
                                 [&](std::string_view k) { return has_shape(k, shape.prefix, shape.ext, shape.tagged); });
    EXPECT_EQ(matches, 1) << shape.prefix << shape.ext;
  }
}

TEST(EmbeddedAssets, UnknownKeysFindNothing) {
  const auto& assets = embedded_assets();
  // The lookup hashes an unknown key to some slot as well, so only the full key comparison rejects
  // these near misses in case, slashes or ending.
  for (std::string_view key : {"/nope.html", "", "/", "index.html", "/index.html/", "/INDEX.html", "/index.htm",
                               "//index.html", "/assets/"}) {
    EXPECT_FALSE(assets.read(key)) << key;
    EXPECT_TRUE(assets.page_digests(key).empty()) << key;
  }
  // The explicit length of 13 covers the 11 characters of the path, the zero byte and the "x".
  // Without it the view would end at the zero byte and name the existing page.
  EXPECT_FALSE(assets.read(std::string_view("/index.html\0x", 13)));
}

TEST(EmbeddedAssets, PagesCarryOneLfDigestPerScriptFile) {
  const auto& assets = embedded_assets();
  std::vector<std::string> want;
  for (const std::string& key : dist_keys())
    if (key.ends_with(".js")) want.push_back(lf_digest(dist_bytes(key)));
  ASSERT_EQ(want.size(), 10u);
  for (std::string_view page : {"/index.html", "/marketplace.html", "/mining.html", "/update.html"}) {
    auto got = assets.page_digests(page);
    // page_digests() puts a page's inline digests after the script digests, so equality also shows
    // that these pages have no inline ones.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want) << page;
  }
  // Files that are no page get no digests.
  EXPECT_TRUE(assets.page_digests("/sw.js").empty());
  EXPECT_TRUE(assets.page_digests("/client-build.json").empty());
}

TEST(EmbeddedAssets, ReadsGiveIndependentBuffers) {
  const auto& assets = embedded_assets();
  auto a = assets.read("/index.html");
  ASSERT_TRUE(a && !a->empty());
  (*a)[0] ^= 0xff;
  // A second read after changing the first buffer must still return the built file.
  EXPECT_EQ(*assets.read("/index.html"), dist_bytes("/index.html"));
}

}  // namespace
}  // namespace qor::assets
