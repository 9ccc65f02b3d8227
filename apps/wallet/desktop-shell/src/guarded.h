// Runs a callback of the event loop: an exception must not unwind through GTK's C frames, so a failure
// inside a handler is a fatal error of the shell, which ends the process with 101.
#pragma once

#include <exception>

#include "qor/shell/app.h"

namespace qor::shell {

template <typename F>
void guarded(F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& error) {
    fatal(error.what());
  } catch (...) {
    fatal("unknown failure inside the event loop");
  }
}

}  // namespace qor::shell
