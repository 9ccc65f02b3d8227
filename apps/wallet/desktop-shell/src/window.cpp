#include "window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "bridge.h"
#include "guarded.h"
#include "script_dialogs.h"
#include "qor/shell/local_origin.h"
#include "qor/shell/web_process_end.h"
#include "shell.h"
#include "window_policy.h"

namespace qor::shell {

std::optional<std::string> WindowEntry::current_url() {
  if (view == nullptr) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return std::nullopt;
  return std::string(uri);
}

std::optional<bool> WindowEntry::visible() {
  if (window == nullptr) return std::nullopt;
  return gtk_widget_get_visible(window) != FALSE;
}

std::optional<bool> WindowEntry::minimized() {
  if (window == nullptr) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr) return std::nullopt;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<std::uint64_t> WindowEntry::shown_document() {
  if (view == nullptr) return std::nullopt;
  return document;
}

void* WindowEntry::native_window() { return window; }

void WindowEntry::close() {
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
}

std::optional<std::uint64_t> WindowEntry::tie_to_document(std::uint64_t page, std::function<void()> close) {
  if (view == nullptr || page != document) return std::nullopt;
  const auto tie = next_tie++;
  ties.emplace(tie, std::move(close));
  return tie;
}

void WindowEntry::untie(std::uint64_t tie) { ties.erase(tie); }

void WindowEntry::destroy() {
  if (window != nullptr) gtk_widget_destroy(window);
}

namespace {

struct NoticeButton {
  std::function<void()> pressed;
};

// Dispatched from a script world of the shell's: the page's listeners run as for a real unload, and
// nothing the page put in place of the DOM's functions can answer for them.
constexpr const char* kAskThePage = R"JS(
(() => {
  const event = document.createEvent("BeforeUnloadEvent");
  event.initEvent("beforeunload", false, true);
  window.dispatchEvent(event);
  return event.defaultPrevented || event.returnValue !== "";
})())JS";
constexpr const char* kAskingWorld = "qor-shell";

struct PageAnswer {
  std::function<void(bool holds)> answer;
};

}  // namespace

void WindowEntry::show_notice(WindowNotice shown) {
  if (window == nullptr) return;
  if (notice != nullptr) gtk_widget_destroy(notice);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", shown.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), shown.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), shown.button.c_str(), GTK_RESPONSE_ACCEPT);
  // Any other answer (Escape, the dialog's own close) only puts the notice away.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                          if (response != GTK_RESPONSE_ACCEPT) {
                            gtk_widget_destroy(GTK_WIDGET(d));
                            return;
                          }
                          guarded([&] { static_cast<NoticeButton*>(p)->pressed(); });
                        }),
                        new NoticeButton{std::move(shown.pressed)},
                        [](gpointer p, GClosure*) { delete static_cast<NoticeButton*>(p); }, GConnectFlags(0));
  notice = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&notice));
  gtk_widget_show_all(dialog);
}

void WindowEntry::set_notice_text(const std::string& text) {
  if (notice != nullptr) g_object_set(notice, "text", text.c_str(), nullptr);
}

// Not through webkit_web_view_try_close: the engine closes the page anyway once it has waited 50 ms
// for its answer, so a page busy for a moment would lose what it holds (and it takes no hold at all
// from a page the user has not touched yet).
void WindowEntry::ask_page_to_close(std::function<void(bool holds)> answer) {
  if (view == nullptr || native_notice != nullptr) {
    answer(false);  // no page is shown that could hold anything
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, kAskThePage, -1, kAskingWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<PageAnswer> asked(static_cast<PageAnswer*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A document that is gone, or that cannot run the question, holds nothing.
        const bool holds = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        guarded([&] { asked->answer(holds); });
      },
      new PageAnswer{std::move(answer)});
}

void WindowEntry::document_gone() {
  listeners.clear();
  ++document;
  // Taken out first: a close unties itself.
  auto closing = std::move(ties);
  ties.clear();
  for (auto& [tie, close] : closing) close();
}

namespace {

struct Signals {
  Shell* shell;
  std::shared_ptr<WindowEntry> entry;
};

void set_icon(GtkWindow* window, const RgbaImage& icon) {
  if (icon.width <= 0 || icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  GBytes* pixels = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

// With drag and drop on, the shell takes every drop itself: no Part asks for dropped data, so the
// shell refuses it, and the webview never sees a drop (WebKit would navigate to a dropped link or file).
void keep_drops_in_the_shell(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time) -> gboolean {
                     gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time) -> gboolean {
                     gtk_drag_finish(context, FALSE, FALSE, time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint) {
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                   }),
                   nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, gint, gint,
                                                                GtkSelectionData*, guint, guint) {
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                   }),
                   nullptr);
}

// Dialogs belong to the window that asked for them: the page's script dialogs are the shell's own, and
// the window's role (its label) lets the backup file dialogs find their owner.
void own_the_dialogs(Shell& shell, const WindowEntry& entry) {
  gtk_window_set_role(GTK_WINDOW(entry.window), entry.label.c_str());
  show_script_dialogs_in_the_shell(entry.view, GTK_WINDOW(entry.window), shell.context.identity.product_name);
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    default:
      return "was ended";
  }
}

// The notice in the window's own widgets, in the view's place: no web process is needed to show it or
// to take its button, F5 or Ctrl+R, which put the view back and load the start page.
void leave_native_notice(WindowEntry& entry) {
  if (entry.native_notice == nullptr || entry.window == nullptr) return;
  gtk_widget_destroy(entry.native_notice);
  entry.native_notice = nullptr;
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  g_object_unref(entry.view);  // held aside while the notice was shown; the window owns it again
  gtk_widget_show(GTK_WIDGET(entry.view));
  gtk_widget_grab_focus(GTK_WIDGET(entry.view));
  webkit_web_view_load_uri(entry.view, entry.start_address.c_str());
}

void show_native_notice(WindowEntry& entry) {
  if (entry.native_notice != nullptr || entry.window == nullptr || entry.view == nullptr) return;
  g_object_ref(entry.view);
  gtk_container_remove(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box, 360, -1);
  GtkWidget* title = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>",
                                          std::string(kDisplayStoppedTitle).c_str());
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  GtkWidget* text = gtk_label_new(std::string(kDisplayStoppedAgainText).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
  GtkWidget* retry = gtk_button_new_with_label(std::string(kDisplayRetry).c_str());
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  gtk_widget_set_name(retry, "display-retry");
  g_signal_connect(retry, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     guarded([&] { leave_native_notice(*static_cast<WindowEntry*>(p)); });
                   }),
                   &entry);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), retry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(entry.window), box);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(retry);  // Return or the space bar takes it at once
  entry.native_notice = box;
}

// Without an answer here the view keeps its last picture and ignores every click. Nothing of the wallet
// is lost with the process: the keystore lives in the secret store, so the start page is loaded again.
void on_web_process_terminated(Shell& shell, const std::shared_ptr<WindowEntry>& shared,
                               WebKitWebProcessTerminationReason reason) {
  WindowEntry& entry = *shared;
  entry.document_gone();
  // Told before anything is loaded again, so that what the page started ends before a new page can start.
  shell.window_event(shared, {WindowEventKind::DocumentReplaced, false, 0, 0, DocumentEnd::WebProcessEnded});
  if (entry.view == nullptr || shell.exiting) return;  // the window is closing: nothing to show again
  const auto now = std::chrono::steady_clock::now();
  const auto shown = parse_url(entry.current_url().value_or(""));
  const bool stopped_shown = shown && is_local_address(*shown) && shown->pathname() == kDisplayStoppedPath;
  const AfterWebProcessEnd step = after_web_process_end(entry.web_process_ended, now, stopped_shown);
  entry.web_process_ended = now;
  std::fprintf(stderr, "%s\n",
               web_process_end_line(shell.context.identity.product_name, termination_reason(reason), step).c_str());
  if (step == AfterWebProcessEnd::kLoadStartPage) {
    webkit_web_view_load_uri(entry.view, entry.start_address.c_str());
  } else if (step == AfterWebProcessEnd::kShowDisplayStopped) {
    webkit_web_view_load_uri(entry.view, (std::string(kStartUrlPrefix) + std::string(kDisplayStoppedPath.substr(1))).c_str());
  } else {
    show_native_notice(entry);
  }
}

void connect_window_events(Shell& shell, const std::shared_ptr<WindowEntry>& entry) {
  auto* signals = new Signals{&shell, entry};
  auto destroy_signals = [](gpointer p, GClosure*) { delete static_cast<Signals*>(p); };
  GtkWidget* window = entry->window;
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* s = static_cast<Signals*>(p);
                     s->entry->document_gone();
                     s->shell->window_event(s->entry, {WindowEventKind::DocumentReplaced, false, 0, 0, DocumentEnd::NewLoad});
                   }),
                   signals);
  g_signal_connect(entry->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
                     auto* s = static_cast<Signals*>(p);
                     guarded([&] { on_web_process_terminated(*s->shell, s->entry, reason); });
                   }),
                   signals);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     WindowEvent requested{WindowEventKind::CloseRequested};
                     s->shell->window_event(s->entry, requested);
                     return requested.close.prevented() ? TRUE : FALSE;  // unless a listener kept it, the close goes on
                   }),
                   signals);
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     auto& entry = *s->entry;
                     if (e->width != entry.last_width || e->height != entry.last_height) {
                       entry.last_width = e->width;
                       entry.last_height = e->height;
                       s->shell->window_event(s->entry, {WindowEventKind::Resized, false, e->width, e->height});
                     }
                     if (e->x != entry.last_x || e->y != entry.last_y) {
                       entry.last_x = e->x;
                       entry.last_y = e->y;
                       s->shell->window_event(s->entry, {WindowEventKind::Moved});
                     }
                     return FALSE;
                   }),
                   signals);
  // Minimising changes no size under X11; it is reported as a resize so that handlers look again.
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                       s->shell->window_event(s->entry, {WindowEventKind::Resized, false, s->entry->last_width,
                                                         s->entry->last_height});
                     }
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
                     auto& entry = *static_cast<Signals*>(p)->entry;
                     if (entry.native_notice == nullptr) return FALSE;
                     const bool reload = e->keyval == GDK_KEY_F5 ||
                                         ((e->state & GDK_CONTROL_MASK) && (e->keyval == GDK_KEY_r || e->keyval == GDK_KEY_R));
                     if (!reload) return FALSE;
                     guarded([&] { leave_native_notice(entry); });
                     return TRUE;
                   }),
                   signals);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     s->shell->window_event(s->entry, {WindowEventKind::Focused, true});
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     s->shell->window_event(s->entry, {WindowEventKind::Focused, false});
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                     auto* s = static_cast<Signals*>(p);
                     s->shell->window_event(s->entry, {WindowEventKind::ScaleFactorChanged});
                   }),
                   signals);
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                          auto* s = static_cast<Signals*>(p);
                          auto entry = s->entry;
                          s->shell->window_event(entry, {WindowEventKind::Destroyed});
                          if (entry->native_notice != nullptr && entry->view != nullptr) {
                            // The view was held aside, outside the window that is going.
                            gtk_widget_destroy(GTK_WIDGET(entry->view));
                            g_object_unref(entry->view);
                          }
                          entry->native_notice = nullptr;
                          entry->window = nullptr;
                          entry->view = nullptr;
                          bool last = false;
                          {
                            std::lock_guard lock(s->shell->windows_mutex);
                            s->shell->windows.erase(entry->label);
                            last = s->shell->windows.empty();
                          }
                          if (last) s->shell->request_exit(std::nullopt);
                        }),
                        signals, destroy_signals, GConnectFlags(0));
}

}  // namespace

void create_window(Shell& shell, const WindowConfig& config) {
  auto entry = std::make_shared<WindowEntry>();
  entry->shell = &shell;
  entry->label = config.label;
  entry->start_address = std::string(kStartUrlPrefix) + config.url;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  set_icon(GTK_WINDOW(window), shell.context.window_icon);

  WebKitUserContentManager* content = make_bridge_content(shell, entry);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager",
                                            content, "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!config.zoom_hotkeys) webkit_settings_set_zoom_text_only(settings, FALSE);
  if (config.drag_drop_enabled) keep_drops_in_the_shell(view);

  entry->window = window;
  entry->view = view;
  {
    std::lock_guard lock(shell.windows_mutex);
    shell.windows[entry->label] = entry;
  }
  connect_window_events(shell, entry);
  connect_window_policy(shell, entry);
  own_the_dialogs(shell, *entry);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (config.visible) gtk_widget_show_all(window);
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  // Under automation the WebDriver session decides what the view loads.
  if (!shell.automation) webkit_web_view_load_uri(view, entry->start_address.c_str());
}

}  // namespace qor::shell
