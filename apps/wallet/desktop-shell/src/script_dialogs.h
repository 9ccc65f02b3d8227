// The page's script dialogs (alert, confirm, prompt) as the shell's own GTK dialogs: transient for the
// page's window and titled with the product's name, where the engine's own would be titled
// "JavaScript - <address>". A view under WebDriver automation keeps the engine's dialogs, the only ones
// that WebDriver's alert commands can answer.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qor::shell {

void show_script_dialogs_in_the_shell(WebKitWebView* view, GtkWindow* window, const std::string& title);

}  // namespace qor::shell
