#include "content_security_policy.h"

#include <array>
#include <string_view>

namespace qor::host {
namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;  // separated by one blank
};

// The shell's bridge is no fetch channel, so connect-src names no command-channel source. Plain HTTP
// reaches only the loopback node, computing-job, mining and catalog ports; the reward feed's and relayer's
// loopback defaults (8788, 8789) stay unreachable from the window.
constexpr std::array kDirectives = {
    Directive{"default-src", "'self'"},
    Directive{"script-src", "'self'"},
    Directive{"style-src", "'self'"},
    Directive{"img-src", "'self' data: blob:"},
    Directive{"connect-src",
              "'self' "
              "http://127.0.0.1:8545 http://localhost:8545 "
              "http://127.0.0.1:8790 http://localhost:8790 "
              "http://127.0.0.1:8791 http://localhost:8791 "
              "http://127.0.0.1:8800 http://localhost:8800 "
              "https:"},
    Directive{"worker-src", "'self' blob:"},
    Directive{"object-src", "'none'"},
    Directive{"base-uri", "'none'"},
    Directive{"form-action", "'self'"},
};

}  // namespace

std::string configured_policy() {
  std::string out;
  for (const Directive& d : kDirectives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

}  // namespace qor::host
