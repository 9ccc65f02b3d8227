#include "qor/shell/local_origin.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

struct Case {
  const char* url;
  bool parses;
  const char* scheme;
  const char* host;
  bool local;
};

TEST(LocalOrigin, SchemeAndHostDecideAndNothingElse) {
  const Case cases[] = {
      {"qor://qor.localhost/index.html", true, "qor", "qor.localhost", true},
      {"qor://qor.localhost/deep/page.html?x=1#frag", true, "qor", "qor.localhost", true},
      {"http://qor.localhost:1234/index.html", true, "http", "qor.localhost", true},
      {"https://qor.localhost", true, "https", "qor.localhost", true},
      {"https://user:pw@qor.localhost:9/a?b#c", true, "https", "qor.localhost", true},
      {"http://localhost/index.html", true, "http", "localhost", false},
      {"qor://localhost/index.html", true, "qor", "localhost", false},
      {"https://127.0.0.1/", true, "https", "127.0.0.1", false},
      {"ftp://qor.localhost/", true, "ftp", "qor.localhost", false},
      {"http://qor.localhost.evil.example/", true, "http", "qor.localhost.evil.example", false},
      {"file:///etc/passwd", true, "file", "", false},
      {"about:blank", true, "about", "", false},
      {"data:text/html,hi", true, "data", "", false},
      {"", false, "", "", false},
      {"index.html", false, "", "", false},
      {"/index.html", false, "", "", false},
      {"qor://qor.localhost /x", false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto origin = parse_url_origin(c.url);
    ASSERT_EQ(origin.has_value(), c.parses);
    if (origin) {
      EXPECT_EQ(origin->scheme, c.scheme);
      EXPECT_EQ(origin->host, c.host);
    }
    EXPECT_EQ(is_local_page(c.url), c.local);
  }
}

TEST(LocalOrigin, ACallCountsAsLocalOnlyWhenItsDocumentAndTheViewShareTheLocalOrigin) {
  struct Call {
    const char* document;
    std::optional<std::string> view;
    bool local;
  };
  const Call calls[] = {
      {"qor://qor.localhost", "qor://qor.localhost/index.html#send", true},
      {"http://qor.localhost:8080", "http://qor.localhost:8080/mining.html", true},
      {"http://qor.localhost", "http://qor.localhost:80/index.html", true},
      // A foreign document whose navigation to the local page has begun: the view already shows the page.
      {"http://127.0.0.1:4173", "qor://qor.localhost/index.html", false},
      {"https://evil.example", "http://qor.localhost/index.html", false},
      {"null", "qor://qor.localhost/index.html", false},
      {"", "qor://qor.localhost/index.html", false},
      // A local document whose view is on its way elsewhere, or shows the other local form.
      {"qor://qor.localhost", "https://evil.example/", false},
      {"qor://qor.localhost", "http://qor.localhost/index.html", false},
      {"http://qor.localhost:8080", "http://qor.localhost:8081/index.html", false},
      {"qor://qor.localhost", std::nullopt, false},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(is_local_call(c.document, c.view), c.local) << c.document << " in " << c.view.value_or("(none)");
  }
}

}  // namespace
}  // namespace qor::shell
