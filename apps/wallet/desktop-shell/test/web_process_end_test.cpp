/*
 * Pins what follows the end of a web process: the choice of next step, the notice page with its
 * policy, and the log line for each step. The page is fetched through answer_asset_request and
 * compared with the functions that build it, so both routes must agree.
 */
#include "qor/shell/web_process_end.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "qor/shell/asset_response.h"

namespace qor::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WebProcessEnd, ReloadsUnlessTheLastEndWasMomentsAgo) {
  const auto now = Clock::now();
  struct Case {
    std::optional<Clock::duration> since_last;
    bool stopped_shown;
    AfterWebProcessEnd step;
  };
  // The limit is pinned from both sides: 9999 ms after the last end still counts as a repeat,
  // exactly 10 s counts as a one-off. No earlier end also loads the start page.
  const Case cases[] = {
      {std::nullopt, false, AfterWebProcessEnd::kLoadStartPage},
      {2s, false, AfterWebProcessEnd::kShowDisplayStopped},
      {9999ms, false, AfterWebProcessEnd::kShowDisplayStopped},
      {10s, false, AfterWebProcessEnd::kLoadStartPage},
      {2s, true, AfterWebProcessEnd::kShowNativeNotice},
      // The user tried again long after the notice: a one-off end again.
      {60s, true, AfterWebProcessEnd::kLoadStartPage},
  };
  for (const auto& c : cases) {
    // Earlier ends are computed back from one fixed now, so the cases need no waiting and the
    // limit is hit exactly.
    const auto previous = c.since_last ? std::optional(now - *c.since_last) : std::nullopt;
    EXPECT_EQ(after_web_process_end(previous, now, c.stopped_shown), c.step)
        << (c.since_last ? c.since_last->count() : -1) << " shown=" << c.stopped_shown;
  }
}

// Gives the digest in the form a CSP hash source uses. The 32 bytes become 44 characters and a
// closing NUL, which fit in out; n leaves the NUL out.
std::string base64_sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST(WebProcessEnd, TheNoticeIsTheShellsOwnPageUnderAStrictPolicy) {
  Context context;
  // Differs from the notice's policy on purpose, so the check below shows that the page does not
  // take over the context's policy.
  context.csp = "default-src 'self'";
  context.window.url = "index.html";
  // Served with no asset table at all, and only on the local origin.
  const auto answer = answer_asset_request(context, "qor://localhost/qor-shell/display-stopped.html");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(answer.content_security_policy, display_stopped_policy());
  EXPECT_EQ(answer_asset_request(context, "qor://qor.localhost/qor-shell/display-stopped.html").status, 404);

  const std::string page(answer.body.begin(), answer.body.end());
  EXPECT_EQ(page, display_stopped_page("/index.html"));
  EXPECT_NE(page.find("Die Anzeige der Wallet wurde beendet"), std::string::npos);
  EXPECT_NE(page.find("<form method=\"get\" action=\"/index.html\"><button id=\"display-retry\" type=\"submit\">Erneut versuchen</button>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The path goes into a quoted attribute, so quotes, angle brackets and ampersands must come out
  // as entities or they would end the attribute.
  EXPECT_NE(display_stopped_page("/a\"b<c>&.html").find("action=\"/a&quot;b&lt;c&gt;&amp;.html\""), std::string::npos);

  // The one inline style is allowed by its digest; nothing else may load or run.
  const auto open = page.find("<style>") + 7;
  // A browser hashes the exact text between the tags, whitespace included, so the slice starts 7
  // characters in, after the opening tag.
  const std::string style = page.substr(open, page.find("</style>") - open);
  // Comparing the whole policy makes an edit to the style fail here until the digest follows.
  EXPECT_EQ(std::string(display_stopped_policy()),
            "default-src 'none'; style-src 'sha256-" + base64_sha256(style) +
                "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
}

TEST(WebProcessEnd, SaysWhatEndedAndWhatTheWindowDoes) {
  EXPECT_EQ(web_process_end_line("QOR Wallet", "crashed", AfterWebProcessEnd::kLoadStartPage),
            "QOR Wallet: the web process ended (crashed), loading the wallet again");
  EXPECT_EQ(web_process_end_line("QOR Wallet", "exceeded its memory limit", AfterWebProcessEnd::kShowDisplayStopped),
            "QOR Wallet: the web process ended (exceeded its memory limit) again within 10 s, showing that the display stopped");
  EXPECT_EQ(web_process_end_line("QOR Wallet", "was ended", AfterWebProcessEnd::kShowNativeNotice),
            "QOR Wallet: the web process ended (was ended) again while the notice was shown; the window shows the notice "
            "itself, its button loads the wallet again");
}

}  // namespace
}  // namespace qor::shell
