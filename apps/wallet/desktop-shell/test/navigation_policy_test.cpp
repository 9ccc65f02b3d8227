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

// A web address over the hand-off bound is refused whole, however it is asked for; its length is that of
// the address as written (a blank becomes %20), and only a cut of it is kept for the dialog.
TEST(NavigationPolicy, AWebAddressOverTheHandOffBoundIsHandedToNobody) {
  const std::string lead = "https://example.com/?q=";
  const auto filled = [&](std::size_t size, std::string_view unit) {
    std::string out = lead;
    while (out.size() < size) out += unit;
    return out;
  };
  struct Case {
    std::string address;
    std::string written;  // as the URL parser writes it
    NavigationStep step;
  };
  using enum NavigationStep;
  const Case cases[] = {
      {filled(kMaxHandedAddress, "a"), filled(kMaxHandedAddress, "a"), kOpenInBrowser},
      {filled(kMaxHandedAddress + 1, "a"), filled(kMaxHandedAddress + 1, "a"), kRefuseLong},
      // Short as given, over the bound once every "<" is written as %3C.
      {filled(kMaxHandedAddress / 2, "<"), filled(lead.size() + 3 * (kMaxHandedAddress / 2 - lead.size()), "%3C"),
       kRefuseLong},
      {filled(8 * 1024 * 1024, "a"), filled(8 * 1024 * 1024, "a"), kRefuseLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.size());
    for (const auto& verdict : {navigation_verdict(c.address), new_window_verdict(c.address)}) {
      EXPECT_EQ(verdict.step, c.step);
      EXPECT_EQ(verdict.length, c.written.size());
      // Refused, only the dialog's cut of it is kept.
      EXPECT_EQ(verdict.address, c.step == kRefuseLong ? c.written.substr(0, kMaxShownAddress) + "\u2026" : c.written);
    }
  }
  // The window's own content is shown at any length; only what leaves it is bounded.
  EXPECT_EQ(navigation_verdict("qor://localhost/index.html#" + std::string(kMaxHandedAddress, 'a')).step, kShow);
}

TEST(NavigationPolicy, ADialogShowsAnAddressWholeOnlyUpToItsBound) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const std::string at_bound(kMaxShownAddress, 'a');
  const std::string umlaut = "\u00e4";  // two bytes; the bound falls inside the last one
  const Case cases[] = {
      {"", ""},
      {"https://example.com/", "https://example.com/"},
      {at_bound, at_bound},
      {at_bound + "b", at_bound + "\u2026"},
      {std::string(kMaxShownAddress - 1, 'a') + umlaut, std::string(kMaxShownAddress - 1, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.size());
    EXPECT_EQ(shown_address(c.address), c.shown);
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
