#include "window_policy.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <vector>

#include "guarded.h"
#include "qor/shell/navigation_policy.h"
#include "qor/shell/uri_launcher.h"
#include "shell.h"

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

class DesktopUriLauncher final : public UriLauncher {
 public:
  void open(const std::string& address, void* parent) override {
    GError* error = nullptr;
    GtkWindow* window = parent ? GTK_WINDOW(parent) : nullptr;
    if (!gtk_show_uri_on_window(window, address.c_str(), GDK_CURRENT_TIME, &error)) {
      std::fprintf(stderr, "qor-wallet: no browser opened the address: %s\n", error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
  }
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

std::shared_ptr<UriLauncher> make_desktop_uri_launcher() { return std::make_shared<DesktopUriLauncher>(); }

void connect_window_policy(Shell& shell, const std::shared_ptr<WindowEntry>& entry) {
  auto* signals = new PolicySignals{&shell, entry};
  g_signal_connect_data(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), signals,
                        [](gpointer p, GClosure*) { delete static_cast<PolicySignals*>(p); }, GConnectFlags(0));
  g_signal_connect(entry->view, "create", G_CALLBACK(on_create), signals);
  g_signal_connect(entry->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qor::shell
