#include "qor/shell/local_origin.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

// Scheme and host as the WHATWG URL parser gives them decide, and nothing else. `qor` is no special
// scheme, so its host is opaque: kept as written, neither lower-cased nor percent-decoded.
TEST(LocalOrigin, TheAssetSchemeOnLocalhostIsLocalAndNothingElse) {
  struct Case {
    const char* url;
    const char* scheme;  // nullptr: no absolute URL
    const char* host;    // nullptr: the URL has no host
    bool local;
    const char* why;
  };
  const Case cases[] = {
      {"qor://localhost/x", "qor", "localhost", true, "asset scheme, host exactly localhost"},
      {"qor://localhost/index.html?x=1#send", "qor", "localhost", true, "query and fragment are not looked at"},
      {"qor://localhost:1/", "qor", "localhost", true, "the port is not looked at"},
      {"qor://user:pw@localhost/", "qor", "localhost", true, "nor the user name and password"},
      {"qor://qor.localhost/", "qor", "qor.localhost", false, "the asset scheme on the local host name"},
      {"qor:///qor.localhost/", "qor", "", false, "empty host; the name is the path"},
      {"qor://%6Cocalhost/", "qor", "%6Cocalhost", false, "an opaque host is not percent-decoded"},
      {"QOR://LOCALHOST/", "qor", "LOCALHOST", false, "the scheme is lower-cased, an opaque host is not"},
      {"qor://localhost.evil.example/", "qor", "localhost.evil.example", false, "another host"},
      {"http://qor.localhost/", "http", "qor.localhost", false, "not served by this shell: loopback answers it"},
      {"https://qor.localhost:8443/", "https", "qor.localhost", false, "not served by this shell: loopback answers it"},
      {"http://localhost/", "http", "localhost", false, "http on localhost"},
      {"https://127.0.0.1/", "https", "127.0.0.1", false, "https on loopback"},
      {"about:blank", "about", nullptr, false, "no host"},
      {"data:text/html,<p>hi", "data", nullptr, false, "no host"},
      {"data:///localhost", "data", "", false, "an empty host, the name is the path"},
      {"file:///index.html", "file", "", false, "file scheme"},
      {"file://localhost/index.html", "file", "", false, "file scheme; localhost is dropped by the parser"},
      {"javascript:location='qor://localhost/'", "javascript", nullptr, false, "no host"},
      {"index.html", nullptr, nullptr, false, "no absolute URL"},
      {"", nullptr, nullptr, false, "no absolute URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " (" + c.why + ")");
    const auto url = parse_url(c.url);
    ASSERT_EQ(url.has_value(), c.scheme != nullptr);
    if (url) {
      EXPECT_EQ(url->scheme, c.scheme);
      ASSERT_EQ(url->host.has_value(), c.host != nullptr);
      if (c.host) {
        EXPECT_EQ(*url->host, c.host);
      }
      EXPECT_EQ(is_local_address(*url), c.local);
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
      {"qor://localhost", "qor://localhost/index.html#send", true},
      {"qor://localhost:1", "qor://localhost:1/mining.html", true},
      // A foreign document whose navigation to the local page has begun: the view already shows the page.
      {"http://127.0.0.1:4173", "qor://localhost/index.html", false},
      {"http://qor.localhost:18480", "qor://localhost/index.html", false},
      {"http://qor.localhost", "http://qor.localhost/index.html", false},
      {"null", "qor://localhost/index.html", false},
      {"", "qor://localhost/index.html", false},
      // A local document whose view is on its way elsewhere, or to another port.
      {"qor://localhost", "https://evil.example/", false},
      {"qor://localhost", "qor://qor.localhost/index.html", false},
      {"qor://localhost", "qor://localhost:1/index.html", false},
      {"qor://localhost", std::nullopt, false},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(is_local_call(c.document, c.view), c.local) << c.document << " in " << c.view.value_or("(none)");
  }
}

}  // namespace
}  // namespace qor::shell
