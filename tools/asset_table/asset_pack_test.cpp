/*
 * Runs the packing code against independently computed expectations: digests are recomputed with
 * OpenSSL alone, packed streams are decompressed again, and each perfect-hash slot is looked up
 * from the key. The fixture tests share a temporary folder that is built before each of them and
 * removed afterwards; one packs it in process, the other runs the built tool on it as a child
 * process. Expected digests are made from plain text, so a mistake in the packer's own base64 or
 * line-end handling cannot hide in both sides.
 */
#include "asset_pack.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Digest computed apart from the tool: OpenSSL's SHA-256 and OpenSSL's base64.
std::string openssl_digest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a terminating NUL, so 45
  // of the 64 bytes are used and the string constructor finds its end.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::vector<std::uint8_t> unbrotli(const std::vector<std::uint8_t>& stored, std::size_t size) {
  // The extra byte gives an empty file a non-empty output buffer, and it lets a stream that
  // decodes one byte too long show up as a size difference in the caller's comparison.
  std::vector<std::uint8_t> out(size + 1);
  std::size_t got = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(stored.size(), stored.data(), &got, out.data()), BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(got);
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only a CR directly before an LF is dropped, in a single pass: in CR CR LF the first CR is
// followed by another CR and stays, giving CR LF, which is not reduced again. A lone or final CR
// stays too.
TEST(ScriptDigest, HashesTheLfFormOfTheText) {
  struct Case {
    std::string_view text, lf_form;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"lone\rcr", "lone\rcr"},
      {"\r\r\n", "\r\n"},
      {"end\r", "end\r"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string digest = script_digest(bytes_of(c.text));
    EXPECT_EQ(digest, openssl_digest(c.lf_form)) << c.text;
    // 8 characters of prefix with its opening quote, 44 of base64 and the closing quote make 53.
    EXPECT_EQ(digest.size(), 53u);
  }
}

// The cases cover the tag scanner's edges: upper-case names, a name that merely starts with
// "script", data-src not counting as src, and a ">" inside a quoted value not ending the tag.
// Bodies are expected in document order, scripts and styles mixed.
TEST(InlineDigests, TakesInlineScriptsAndStylesOnly) {
  struct Case {
    std::string_view html;
    std::vector<std::string_view> bodies;
  } cases[] = {
      {"<html><head><script type=\"module\" src=\"./a.js\"></script></head></html>", {}},
      {"<link rel=\"stylesheet\" href=\"x.css\"><p>script</p>", {}},
      {"<script>alert(1)</script>", {"alert(1)"}},
      {"<SCRIPT type=module>x()</SCRIPT><style>p{}</style>", {"x()", "p{}"}},
      {"<script data-src=\"a.js\">y</script>", {"y"}},
      {"<script src='a>b.js'></script><style media=\"x>y\">q{}</style>", {"q{}"}},
      {"<scripts>no</scripts>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (auto b : c.bodies) want.push_back(openssl_digest(b));
    EXPECT_EQ(inline_digests(c.html), want) << c.html;
  }
}

TEST(PerfectHash, GivesEveryKeyItsOwnSlot) {
  // Five keys share a bucket on average, rounded up, so these sizes use 1, 1, 4 and 100 buckets
  // and cover both a lone bucket and many competing ones.
  for (std::size_t n : {1u, 2u, 20u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    PerfectHash ph = build_perfect_hash(keys);
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      AssetHash h = asset_hash(keys[i], ph.hash_key);
      // Repeats the lookup from the key alone: the bucket modulo the number of displacements picks
      // the pair, which then gives the slot. It must agree with what the builder recorded in
      // slot_of.
      std::uint32_t slot = asset_slot(h, ph.displacements[h.bucket % ph.displacements.size()], n);
      EXPECT_EQ(slot, ph.slot_of[i]);
      slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), n);
    // Fixed seed order: the same keys give the same hash key.
    EXPECT_EQ(build_perfect_hash(keys).hash_key, ph.hash_key);
  }
}

// A small built front end whose scripts have CR LF line ends.
class CrLfFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal that follows clears leftovers of an earlier process with the same id.
    dir_ = fs::temp_directory_path() / ("qor-asset-fixture-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "assets");
    write("index.html", "<!doctype html>\r\n<script type=\"module\" src=\"./assets/app-AbCd_1-2.js\"></script>\r\n");
    write("page.html", "<style>b{}</style><script>go()</script>");
    write("assets/app-AbCd_1-2.js", "export const a = 1;\r\nconsole.log(a);\r\n");
    write("assets/lf-00000000.js", "self.onmessage = () => {};\n");
    write("assets/app-AbCd_1-2.css", "body{margin:0}\r\n");
    write("sw.js", "const BUILD = \"x\";\r\n");
    write("empty.txt", "");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, std::string_view text) {
    // Binary mode keeps the CR LF bytes exactly as given, and the temporary stream closes at the
    // end of the statement, so the file is complete before anything reads it.
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(CrLfFixture, PacksEveryFileWithTheLfDigestsOfItsScripts) {
  PackedTable t = pack_front_end(read_front_end(dir_));
  std::vector<std::string> keys;
  for (const auto& a : t.assets) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app-AbCd_1-2.css", "/assets/app-AbCd_1-2.js",
                                            "/assets/lf-00000000.js", "/empty.txt", "/index.html", "/page.html",
                                            "/sw.js"}));
  for (const auto& a : t.assets) {
    // The leading "/" has to go, since joining an absolute path would replace dir_ instead of
    // extending it.
    std::string original = read_text(dir_ / a.key.substr(1));
    EXPECT_EQ(a.original_size, original.size());
    EXPECT_EQ(unbrotli(a.stored, a.original_size), bytes_of(original)) << a.key;
    EXPECT_EQ(a.page, a.key.ends_with(".html"));
  }
  EXPECT_EQ(t.script_digests,
            (std::vector<std::string>{openssl_digest("export const a = 1;\nconsole.log(a);\n"),
                                      openssl_digest("self.onmessage = () => {};\n"),
                                      openssl_digest("const BUILD = \"x\";\n")}));
  // Indices follow the sorted keys above: 4 is index.html, whose only script has a src, and 5 is
  // page.html with one style and one script.
  EXPECT_TRUE(t.assets[4].inline_digests.empty());
  EXPECT_EQ(t.assets[5].inline_digests, (std::vector<std::string>{openssl_digest("b{}"), openssl_digest("go()")}));
}

TEST_F(CrLfFixture, ToolWritesTheLfDigestAndLeavesAnUnchangedOutputAlone) {
  // The output lies beside the fixture folder, not in it; inside, it would be packed as an input
  // and change the stamp of the next run. TearDown does not cover it, so the test removes it
  // itself.
  fs::path out = dir_.string() + "-table.cpp";
  std::string cmd = std::string(QOR_EMBED_ASSETS) + " '" + dir_.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string source = read_text(out);
  EXPECT_NE(source.find(openssl_digest("export const a = 1;\nconsole.log(a);\n")), std::string::npos);
  // The digest of the unconverted text must be absent. A plain search works because the literal
  // escaping leaves every character of a digest unchanged.
  EXPECT_EQ(source.find(openssl_digest("export const a = 1;\r\nconsole.log(a);\r\n")), std::string::npos);
  EXPECT_NE(source.find("\"/assets/app-AbCd_1-2.js\""), std::string::npos);

  auto written = fs::last_write_time(out);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // An equal time shows that the second run found its stamp in the old output and returned before
  // writing.
  EXPECT_EQ(fs::last_write_time(out), written);

  write("assets/new-11111111.js", "new();\n");  // a new hashed name changes the table
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(read_text(out).find("\"/assets/new-11111111.js\""), std::string::npos);
  fs::remove(out);
}

TEST(ReadFrontEnd, MissingFolderTellsHowToBuildIt) {
  try {
    read_front_end("/nonexistent/qor/dist");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("(cd wallet && npm run build)"), std::string::npos);
  }
}

}  // namespace
}  // namespace qor::assets
