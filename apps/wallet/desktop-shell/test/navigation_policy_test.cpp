#include "qor/shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

TEST(NavigationPolicy, TheWindowShowsLocalContentHandsWebAddressesOnAndDropsTheRest) {
  struct Case {
    const char* address;
    NavigationStep navigation;
    NavigationStep new_window;
    const char* handed;  // the address given to the browser
  };
  using enum NavigationStep;
  const Case cases[] = {
      {"qor://localhost/index.html#wallet-settings", kShow, kDrop, ""},
      {"qor://localhost/marketplace.html", kShow, kDrop, ""},
      {"https://marketplace.qorvane.network/", kOpenInBrowser, kOpenInBrowser, "https://marketplace.qorvane.network/"},
      {"HTTP://Example.COM:80/a b", kOpenInBrowser, kOpenInBrowser, "http://example.com/a%20b"},
      {"http://qor.localhost:18480/", kOpenInBrowser, kOpenInBrowser, "http://qor.localhost:18480/"},
      {"qor://qor.localhost/index.html", kDrop, kDrop, ""},
      {"javascript:alert(1)", kDrop, kDrop, ""},
      {"file:///etc/passwd", kDrop, kDrop, ""},
      {"data:text/html,<script>1</script>", kDrop, kDrop, ""},
      {"about:blank", kDrop, kDrop, ""},
      {"blob:qor://localhost/0b5e", kDrop, kDrop, ""},
      {"mailto:someone@example.com", kDrop, kDrop, ""},
      {"ftp://example.com/", kDrop, kDrop, ""},
      {"http://[::1/", kDrop, kDrop, ""},
      {"", kDrop, kDrop, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto navigation = navigation_verdict(c.address);
    EXPECT_EQ(navigation.step, c.navigation);
    const auto new_window = new_window_verdict(c.address);
    EXPECT_EQ(new_window.step, c.new_window);
    const std::string expected = c.new_window == kOpenInBrowser ? c.handed : "";
    EXPECT_EQ(new_window.address, expected);
    EXPECT_EQ(navigation.address, c.navigation == kOpenInBrowser ? c.handed : "");
  }
}

TEST(NavigationPolicy, AnOriginMatchesOnlyItsOwnSchemeHostAndPort) {
  struct Case {
    const char* address;
    bool of_origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4321/bench.html", true},
      {"http://127.0.0.1:4321/", true},
      {"HTTP://127.0.0.1:4321/x?y#z", true},
      {"http://user@127.0.0.1:4321/", true},
      {"http://127.0.0.1:4322/bench.html", false},
      {"http://127.0.0.1/bench.html", false},
      {"https://127.0.0.1:4321/bench.html", false},
      {"http://127.0.0.1:4321.evil.example/", false},
      {"http://localhost:4321/", false},
      {"qor://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_of_origin(c.address, "http://127.0.0.1:4321"), c.of_origin);
  }
}

}  // namespace
}  // namespace qor::shell
