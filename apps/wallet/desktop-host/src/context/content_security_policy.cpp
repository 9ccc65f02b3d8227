#include "content_security_policy.h"

#include <array>
#include <string_view>

namespace qor::host {
namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;  // separated by one blank
};

// The shell's bridge is no fetch channel, so connect-src names no command-channel source. The reward
// feed (8788) and relayer (8789) loopback ports sit beside the other loopback services.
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
              "http://127.0.0.1:8788 http://localhost:8788 "
              "http://127.0.0.1:8789 http://localhost:8789 "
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
