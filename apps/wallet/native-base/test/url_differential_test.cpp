// Our URL parser against Node's URL on a generated corpus: the same inputs must parse or fail alike
// and serialize to the same href.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "qor/base/whatwg_url.h"

namespace qor {
namespace {

// Compares parse_url with Node's URL over a corpus of fixed and randomly assembled texts, then
// checks userinfo encoding against written-out results. The corpus travels to a Node process as a
// JSON array and comes back as an array of hrefs or nulls in the same order, so answers are
// matched by index. The userinfo test needs no Node and still runs where the comparison is
// skipped.
std::vector<std::string> corpus() {
  const std::vector<std::string> schemes = {"http", "HTTP", "https", "hTTps", "ws", "ftp", "file", "foo",
                                            "h1+a.b-c", "1http", "", "ht tp"};
  const std::vector<std::string> separators = {"://", ":/", ":", ":\\\\", ":///", ":\\/", ":////"};
  // Repeated empty entries weight the draw: 3 of these 15 are empty, so about one generated URL in
  // five has no userinfo. Ports, queries and fragments use the same device.
  const std::vector<std::string> userinfo = {"", "", "", "user@", "user:pass@", ":@", "us er:p@ss@",
                                             "a%40b@", "@", ":pw@", "u:@", "a:b:c@", "a^b:c^d@",
                                             "[a]:b;c=d|e@", "u`{}<>\":p@"};
  const std::vector<std::string> hosts = {
      "127.0.0.1", "127.1", "0x7f.1", "0177.0.0.1", "2130706433", "127.0.0.1.", "127.0.0.2", "localhost",
      "LOCALHOST", "localhost.", "[::1]", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[1:0:0:2::3:0]", "[::]",
      "[1::2::3]", "[::1", "[0::0:1]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3]", "[::01.2.3.4]",
      "example.com", "EXAMPLE.com", "ex%41mple.com", "%31%32%37.0.0.1", "127%2e0%2e0%2e1", "a b", "a<b",
      "xn--nxasmq6b.com", "1.2.3.256", "256.0.0.1", "4294967295", "4294967296", "0x100000000", "1.2.3.4.5",
      "09.1", "0x", "1..2", "", "host_name", "ho%25st", "a.b.c.", "..", "0x7F000001", "127.0.1", "0.0.0.0",
      "1.2.3.0x4", "foo.09", "foo.0x", "[::1]x", "a^b", "a|b", "%zz", "%7f", "1.2.3.4.", "0..1"};
  const std::vector<std::string> ports = {"", "", "", ":", ":80", ":443", ":8791", ":65535", ":65536", ":0080",
                                          ":x", ":-1", ":21"};
  const std::vector<std::string> paths = {"", "", "/", "/", "/a", "/a/b", "/./", "/../", "/a/..", "/%2e/",
                                          "/%2E%2e/", "\\", "\\a", "/a b", "/\xc3\xa4", "//", "/.", "/a/./b/../c",
                                          "/{}^`", "/C:/x", "/c|/x"};
  const std::vector<std::string> queries = {"", "", "", "?", "?a=1", "?a b'\"", "?\xc3\xa4"};
  const std::vector<std::string> fragments = {"", "", "", "#", "#x", "#a b`<>"};

  // These come first and cover what the pieces above cannot build, such as embedded tabs and line
  // breaks, non-ASCII hosts and schemes like mailto.
  std::vector<std::string> out = {
      "http://127.1:8791/", "https://pool.example/", "https://pool.example", "https://pool.example/v1",
      "https://pool.example/?", "https://pool.example/#", "http://localhost./", "http://127.0.0.2/",
      "  http://127.0.0.1/\t", "ht\ntp://127.0.0.1/", "http://127.0.0.1/\r\n", "http:\\\\127.0.0.1\\",
      "http://[::1]:8080/", "http://[0:0::1]/", "https://u@h/", "https://:p@h/", "https://@h/", "http://a@@h/",
      "mailto:me@example.com", "javascript:alert(1)", "data:text/plain,a b", "foo:bar baz ?x", "foo: a #x",
      "foo://h/p", "foo://[::1]/", "foo://a b/", "foo:///x", "foo://", "file:///C:/x", "file://localhost/x",
      "file://h/x", "file:c:/x", "file:/x", "file:x", "file:", "http:", "http://", "http:///", "https:h",
      "https:/h", "", " ", "a:", "0:", "http://h:65535/", "http://h:99999/", "http://%2e/", "http://./",
      "http://../", "http://1.2.3.4.5.6/", "https://xn--/", "https://xn--a/", "https://bücher.example/",
      "https://例え.jp/", "http://127.0.0.1:0/", "HTTP://LOCALHOST:8791/", "http://127.0.0.1/%2e/",
      "http://127.0.0.1/./", "http://127.0.0.1/..", "http://0x7f.0.0.1/", "wss://h:443/", "ws://h:80/",
      "ftp://h:21/", "http://h:443/", "https://h:80/"};
  // The constant seed gives the same build the same corpus on each run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(20240607);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  // Seeding the set with the fixed inputs keeps a generated text from repeating one of them.
  // Duplicates do not count towards the 4000, which includes the fixed inputs.
  std::set<std::string> seen(out.begin(), out.end());
  while (out.size() < 4000) {
    std::string u = pick(schemes) + pick(separators) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
                    pick(queries) + pick(fragments);
    if (seen.insert(u).second) out.push_back(u);
  }
  return out;
}

TEST(UrlDifferential, MatchesNodeUrlOnGeneratedCorpus) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";
  const auto inputs = corpus();
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, not a
  // pointer to a literal.
  char dir[] = "/tmp/qor-url-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in_path = std::string(dir) + "/in.json", out_path = std::string(dir) + "/out.json";
  // The temporary stream closes at the end of the statement, so the file is complete before Node
  // opens it. dump() throws on invalid UTF-8, so corpus entries must be well formed.
  std::ofstream(in_path) << nlohmann::json(inputs).dump();
  // With node -e the first extra argument is argv[1]. The script stands inside double quotes on
  // the shell command line, so it must not contain double quotes, dollar signs or backticks.
  const std::string script =
      "const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
      "fs.writeFileSync(process.argv[2],JSON.stringify(a.map(s=>{try{return new URL(s).href}catch(e){return null}})));";
  const std::string cmd = "node -e \"" + script + "\" " + in_path + " " + out_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  nlohmann::json node;
  std::ifstream(out_path) >> node;
  // rmdir removes only an empty directory, so both files go first.
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  rmdir(dir);
  ASSERT_EQ(node.size(), inputs.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse_url(inputs[i]);
    // An href starts with its scheme, so this marker cannot equal one, and a parse that succeeds
    // on one side only counts as a mismatch.
    const std::string got = ours ? ours->href() : "<failure>";
    const std::string want = node[i].is_null() ? "<failure>" : node[i].get<std::string>();
    // The counter rises for each mismatch, but only the first 40 are printed in detail.
    if (got != want && ++mismatches <= 40) {
      ADD_FAILURE() << "input " << nlohmann::json(inputs[i]).dump() << "\n  ours: " << got << "\n  node: " << want;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << inputs.size() << " inputs";
}

// Every member of the userinfo percent-encode set that can stand in a user name or password, and the
// printable characters outside it, which stay as they are.
TEST(UrlUserinfo, TheUserinfoSetIsPercentEncoded) {
  struct Case {
    const char* input;
    const char* href;
  };
  // The first colon splits name from password and the last @ ends the userinfo, so a:b:c gives the
  // password b%3Ac and a@b@h the name a%40b. An existing %41 is neither decoded nor encoded again.
  // The backslash case uses foo because in http a backslash acts as a slash and would end the
  // authority.
  const Case cases[] = {
      {"http://a^b:c^d@h/", "http://a%5Eb:c%5Ed@h/"},
      {"https://^@h/", "https://%5E@h/"},
      {"https://:^@h/", "https://:%5E@h/"},
      {"http://u ser:p\"w<>`{}@h/", "http://u%20ser:p%22w%3C%3E%60%7B%7D@h/"},
      {"http://[a]:b;c=d|e@h/", "http://%5Ba%5D:b%3Bc%3Dd%7Ce@h/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"foo://a\\b^:c^@h/", "foo://a%5Cb%5E:c%5E@h/"},
      {"http://!$&'()*+,-._~%41:x@h/", "http://!$&'()*+,-._~%41:x@h/"},
      {"http://\xC3\xA4:\xC3\xA9@h/", "http://%C3%A4:%C3%A9@h/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    // A failed parse must end the test here, since the next line dereferences the result.
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  const auto url = parse_url("http://a^b:c^d@h/");
  // The parsed fields hold the encoded text too, not just the serialized href.
  EXPECT_EQ(url->username, "a%5Eb");
  EXPECT_EQ(url->password, "c%5Ed");
}

}  // namespace
}  // namespace qor
