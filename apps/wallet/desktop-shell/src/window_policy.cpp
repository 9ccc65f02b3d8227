#include "window_policy.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "guarded.h"
#include "qor/shell/navigation_policy.h"
#include "qor/shell/uri_launcher.h"
#include "shell.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>  // last: Xlib's macros (None, Status, Bool) would clash with the headers above
#endif

namespace qor::shell {

namespace {

struct PolicySignals {
  Shell* shell;
  std::shared_ptr<WindowEntry> entry;
};

const char* request_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void hand_off(const PolicySignals& s, const NavigationVerdict& verdict) {
  if (verdict.step == NavigationStep::kRefuseLong) {
    std::fprintf(stderr, "qor-wallet: an outside address of %zu bytes is longer than the %zu a browser is handed; "
                 "it was not handed over\n", verdict.length, kMaxHandedAddress);
    if (s.shell->uri_launcher) {
      guarded([&] { s.shell->uri_launcher->refused(verdict.address, verdict.length, s.entry->window); });
    }
    return;
  }
  if (verdict.step != NavigationStep::kOpenInBrowser || !s.shell->uri_launcher) return;
  guarded([&] { s.shell->uri_launcher->open(verdict.address, s.entry->window); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  // Responses (what a shown address answers with) are the engine's to decide.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto& s = *static_cast<PolicySignals*>(p);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = request_address(action);
  const NavigationVerdict verdict = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? navigation_verdict(address)
                                                                                          : new_window_verdict(address);
  const bool shown_by_hook = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && s.shell->hooks.shown_origin &&
                             is_of_origin(address, *s.shell->hooks.shown_origin);
  if (verdict.step == NavigationStep::kShow || shown_by_hook) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  hand_off(s, verdict);
  return TRUE;
}

// `window.open` asks for a view without a new-window decision first; the shell makes none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  hand_off(*static_cast<PolicySignals*>(p), new_window_verdict(request_address(action)));
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (hit == nullptr || !webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu at all
  return keep_editing_entries(menu) ? TRUE : FALSE;
}

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

// Hands the address to the desktop's default handler itself: GTK's own hand-off, given a window, drops
// the launcher's answer, so a desktop without a browser showed nothing at all. When no browser takes
// it, a dialog for the window gives the launcher's reason and the address in a selectable line, to copy
// into a browser by hand (a long one is shown cut, see shown_address). One dialog at a time: a page that
// keeps asking gets no stack of them.
class DesktopUriLauncher final : public UriLauncher {
 public:
  explicit DesktopUriLauncher(std::string title) : title_(std::move(title)) {}

  void open(const std::string& address, void* parent) override {
    GtkWindow* window = parent ? GTK_WINDOW(parent) : nullptr;
    GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
#ifdef GDK_WINDOWING_X11
    // A portal puts its own dialog over this window.
    GdkWindow* native = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
      char handle[32];
      std::snprintf(handle, sizeof handle, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(native)));
      g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "PARENT_WINDOW_ID", handle);
    }
#endif
    auto* pending = new Pending{this, window ? GTK_WINDOW(g_object_ref(window)) : nullptr, address};
    g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, &on_launched,
                                            pending);
    g_object_unref(context);
  }

  void refused(const std::string& shown, std::size_t, void* parent) override {
    GtkWindow* window = parent ? GTK_WINDOW(parent) : nullptr;
    if (shown_ != nullptr || (window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window)))) return;
    show_failure(window, shown, false, "die Adresse ist länger als " + std::to_string(kMaxHandedAddress) + " Zeichen");
  }

 private:
  struct Pending {
    DesktopUriLauncher* launcher;  // lives as long as the shell, that is the process
    GtkWindow* window;             // a reference of its own, or null
    std::string address;
  };

  static void on_launched(GObject*, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri_finish(result, &error);
    const std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    if (!opened) {
      std::fprintf(stderr, "qor-wallet: no browser opened the address: %s\n", reason.c_str());
      // A window closed meanwhile takes no dialog.
      const bool shown = pending->window == nullptr || gtk_widget_get_visible(GTK_WIDGET(pending->window));
      if (shown && pending->launcher->shown_ == nullptr) {
        const bool whole = pending->address.size() <= kMaxShownAddress;
        pending->launcher->show_failure(pending->window, shown_address(pending->address), whole, reason);
      }
    }
    if (pending->window) g_object_unref(pending->window);
  }

  // `shown` as shown_address gives it: a whole address can be selected to copy, a cut one cannot.
  void show_failure(GtkWindow* window, const std::string& shown, bool whole, const std::string& reason) {
    GtkWidget* dialog =
        gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                               "Der Link konnte nicht im Standardbrowser geöffnet werden: %s", reason.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shown.c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = labels; l != nullptr; l = l->next) {
      if (GTK_IS_LABEL(l->data) && shown == gtk_label_get_text(GTK_LABEL(l->data))) {
        gtk_label_set_selectable(GTK_LABEL(l->data), whole);
        gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);  // an address has no spaces
      }
    }
    g_list_free(labels);
    gtk_window_set_title(GTK_WINDOW(dialog), title_.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    shown_ = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&shown_));
    gtk_widget_show_all(dialog);
  }

  std::string title_;
  GtkWidget* shown_ = nullptr;  // main thread only; cleared when the dialog is destroyed
};

}  // namespace

bool keep_editing_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  WebKitContextMenuItem* separator = nullptr;  // kept only when an entry follows a kept one
  bool kept_any = false;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (separator != nullptr || !kept_any) {
        dropped.push_back(item);
      } else {
        separator = item;
      }
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      separator = nullptr;
      kept_any = true;
    } else {
      dropped.push_back(item);
    }
  }
  if (separator != nullptr) dropped.push_back(separator);
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

std::shared_ptr<UriLauncher> make_desktop_uri_launcher(const std::string& title) {
  return std::make_shared<DesktopUriLauncher>(title);
}

void connect_window_policy(Shell& shell, const std::shared_ptr<WindowEntry>& entry) {
  auto* signals = new PolicySignals{&shell, entry};
  g_signal_connect_data(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), signals,
                        [](gpointer p, GClosure*) { delete static_cast<PolicySignals*>(p); }, GConnectFlags(0));
  g_signal_connect(entry->view, "create", G_CALLBACK(on_create), signals);
  g_signal_connect(entry->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qor::shell
