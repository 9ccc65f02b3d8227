// The platform's native open and save dialogs (GtkFileChooserNative, portal-aware), shown on the GTK
// main thread and awaited from the calling (blocking-pool) thread.
#pragma once

#include <memory>

#include "qor/platform/file_dialogs.h"

namespace qor::shell {

// The main loop must be running on the main thread; a call made on the main thread itself gives
// nothing, since it would wait for the loop it blocks.
std::unique_ptr<platform::FileDialogs> make_gtk_file_dialogs();

}  // namespace qor::shell
