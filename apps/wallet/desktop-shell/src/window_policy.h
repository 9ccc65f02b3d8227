// The window's rules over its view: it stays on the shell's local content (navigations and new-window
// requests elsewhere go to the default browser or nowhere), and the engine's own context menu is off
// except for the editing entries over text fields.
#pragma once

#include <memory>

typedef struct _WebKitContextMenu WebKitContextMenu;

namespace qor::shell {

struct Shell;
struct WindowEntry;

void connect_window_policy(Shell& shell, const std::shared_ptr<WindowEntry>& entry);

// Keeps only the editing entries (cut, copy, paste, delete, select all) with single separators between
// them; true when the menu is left empty and should not be shown.
bool keep_editing_entries(WebKitContextMenu* menu);

}  // namespace qor::shell
