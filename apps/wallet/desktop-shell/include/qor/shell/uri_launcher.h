// The desktop's URI launcher: hands a web address to the user's default browser. The window never shows
// a foreign page itself; a test host puts a recording launcher in place of the desktop's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qor::shell {

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Called on the main thread; `parent` is the GtkWindow* the hand-off comes from (may be null).
  virtual void open(const std::string& address, void* parent) = 0;
  // A web address too long to hand over (`length` bytes, `shown` as a dialog shows it) was handed to
  // nobody; the desktop's launcher tells the user, like a browser that would not open it.
  virtual void refused(const std::string& shown, std::size_t length, void* parent) {
    (void)shown, (void)length, (void)parent;
  }
};

// The desktop's own launcher (portal-aware). A failure to launch is written to the standard error stream
// and shown to the user in a dialog for the window, titled `title`.
std::shared_ptr<UriLauncher> make_desktop_uri_launcher(const std::string& title);

}  // namespace qor::shell
