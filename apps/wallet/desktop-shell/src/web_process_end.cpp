/*
 * Chooses what the user sees after a web process has ended, and produces the texts that go with
 * that choice. The steps escalate: the start page is loaded again first, a quick repeat leads to a
 * static page, and a further quick end while that page is shown leads to a notice that needs no
 * web process. Nothing here keeps state or touches a window; the caller passes in the time of the
 * previous end and what was on display, and carries out the step that comes back.
 */
#include "qor/shell/web_process_end.h"

namespace qor::shell {

namespace {

// The page's only style; its digest is in the policy below (checked by the unit test).
constexpr std::string_view kStyle =
    ":root{color-scheme:dark;color:#eef2f3;background:#0b1114;font-family:system-ui,sans-serif;line-height:1.5}"
    "main{max-width:32rem;margin:18vh auto 0;padding:0 1.5rem}"
    "h1{font-size:1.4rem}p{color:#9fadb6}"
    "button{font:inherit;padding:.6rem 1.2rem;border:0;border-radius:.5rem;background:#c5a052;color:#0b1114;cursor:pointer}"
    "button:hover{background:#d3b06a}";

// Everything not named is refused, scripts included; form-action is what still lets the retry
// button submit. A change of even one byte in kStyle alters its digest, and the browser then drops
// the style until the digest here is updated too.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'sha256-VpdKSTk4Xo2UNKnYb2EEPXSnKuT2OOYrZ3mk1dqRbuM='; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Goes through the input once, so the ampersands it writes are not escaped again. Single quotes
// pass unchanged, so the result belongs in a double-quoted attribute or in text.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

AfterWebProcessEnd after_web_process_end(std::optional<std::chrono::steady_clock::time_point> previous_end,
                                         std::chrono::steady_clock::time_point now, bool display_stopped_shown) {
  // The first end, or one at least kQuickRepeat after the last, counts as a single event; a gap of
  // exactly kQuickRepeat is already long enough.
  if (!previous_end || now - *previous_end >= kQuickRepeat) return AfterWebProcessEnd::kLoadStartPage;
  // If the static page was on display when the process ended, another page would depend on the
  // same kind of process, so the native notice takes over.
  return display_stopped_shown ? AfterWebProcessEnd::kShowNativeNotice : AfterWebProcessEnd::kShowDisplayStopped;
}

std::string display_stopped_page(std::string_view start_key) {
  // A form, not a script, loads the wallet again: the page needs no script at all.
  std::string page =
      "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>QOR Wallet</title>\n<style>";
  page += kStyle;
  page +=
      "</style>\n</head>\n<body>\n<main>\n"
      "<h1 id=\"display-stopped\">";
  page += kDisplayStoppedTitle;
  page += "</h1>\n<p>";
  page += kDisplayStoppedText;
  page += "</p>\n<form method=\"get\" action=\"";
  // Only the key is escaped; the title, text and button label go in as they are and must already
  // be valid HTML.
  page += escaped(start_key);
  page += "\"><button id=\"display-retry\" type=\"submit\">";
  page += kDisplayRetry;
  page += "</button></form>\n</main>\n</body>\n</html>\n";
  return page;
}

std::string_view display_stopped_policy() { return kPolicy; }

// Each case closes the bracket opened before the reason. With the product P and the reason
// crashed, the first case gives: P: the web process ended (crashed), loading the wallet again. The
// line has no newline; the caller adds it.
std::string web_process_end_line(std::string_view product, std::string_view reason, AfterWebProcessEnd step) {
  std::string line(product);
  line += ": the web process ended (";
  line += reason;
  switch (step) {
    case AfterWebProcessEnd::kLoadStartPage:
      line += "), loading the wallet again";
      break;
    case AfterWebProcessEnd::kShowDisplayStopped:
      line += ") again within ";
      line += std::to_string(kQuickRepeat.count());
      line += " s, showing that the display stopped";
      break;
    case AfterWebProcessEnd::kShowNativeNotice:
      line += ") again while the notice was shown; the window shows the notice itself, its button loads the wallet again";
      break;
  }
  return line;
}

}  // namespace qor::shell
