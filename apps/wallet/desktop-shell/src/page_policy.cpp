// A page's Content-Security-Policy header: the configured policy with the page's digests in script-src.
#include <string>
#include <string_view>

#include "qor/shell/context.h"

namespace qor::shell {

std::string page_policy(const Context& ctx, std::string_view key) {
  if (!key.ends_with(".html") || ctx.assets == nullptr) return ctx.csp;
  auto digests = ctx.assets->page_digests(key);
  if (digests.empty()) return ctx.csp;

  // The digests follow 'self' of script-src; a policy without that directive is served unchanged.
  constexpr std::string_view kAnchor = "script-src 'self'";
  std::size_t at = std::string_view(ctx.csp).find(kAnchor);
  if (at == std::string_view::npos || (at != 0 && ctx.csp.compare(at - 2, 2, "; ") != 0)) return ctx.csp;
  std::size_t insert = at + kAnchor.size();

  std::string out;
  out.reserve(ctx.csp.size() + digests.size() * 54);
  out.append(ctx.csp, 0, insert);
  for (std::string_view d : digests) {
    out += ' ';
    out += d;
  }
  out.append(ctx.csp, insert, std::string::npos);
  return out;
}

}  // namespace qor::shell
