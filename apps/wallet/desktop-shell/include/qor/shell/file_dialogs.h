// The platform's native open and save dialogs (GtkFileChooserNative, portal-aware), shown on the GTK
// main thread and awaited from the calling (blocking-pool) thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qor/platform/file_dialogs.h"
#include "qor/shell/app.h"

namespace qor::shell {

// The page a dialog is shown for: the calling window and the number of its calling document.
struct DialogPage {
  Window window;
  std::uint64_t document = 0;
};

// The main loop must be running on the main thread; a call made on the main thread itself gives
// nothing, since it would wait for the loop it blocks. With a page, a dialog goes with it: once that
// document is gone the dialog closes as if cancelled, and one not yet shown is never shown.
std::unique_ptr<platform::FileDialogs> make_gtk_file_dialogs(std::optional<DialogPage> page = std::nullopt);

}  // namespace qor::shell
