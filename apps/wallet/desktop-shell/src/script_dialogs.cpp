#include "script_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qor::shell {
namespace {

struct DialogOwner {
  GtkWindow* window;
  std::string title;
};

// One open dialog: the page waits for its answer until the dialog is answered or destroyed with its window.
struct OpenDialog {
  WebKitScriptDialog* script;
  GtkWidget* entry;  // prompt only
  bool answered = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer p) {
  auto* open = static_cast<OpenDialog*>(p);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A cancelled prompt leaves the text unset: the page gets null.
      if (ok) webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  open->answered = true;
  webkit_script_dialog_close(open->script);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer p) {
  auto* owner = static_cast<DialogOwner*>(p);
  const auto type = webkit_script_dialog_get_dialog_type(script);
  // WebDriver answers only the engine's own dialogs (it reads the text of ours but cannot close them),
  // so a view under automation keeps them; so does a page that asks before it is left.
  if (webkit_web_view_is_controlled_by_automation(view) || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(owner->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                             webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), owner->title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* open = new OpenDialog{webkit_script_dialog_ref(script), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), open->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  // Destroyed unanswered (its window closed): the page's call returns as if cancelled.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* open = static_cast<OpenDialog*>(p);
                     if (!open->answered) webkit_script_dialog_close(open->script);
                     webkit_script_dialog_unref(open->script);
                     delete open;
                   }),
                   open);
  gtk_widget_show_all(dialog);
  if (open->entry != nullptr) gtk_widget_grab_focus(open->entry);
  return TRUE;
}

}  // namespace

void show_script_dialogs_in_the_shell(WebKitWebView* view, GtkWindow* window, const std::string& title) {
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new DialogOwner{window, title},
                        [](gpointer p, GClosure*) { delete static_cast<DialogOwner*>(p); }, GConnectFlags(0));
}

}  // namespace qor::shell
