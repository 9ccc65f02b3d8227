// The shell over GTK 3 and WebKitGTK 4.1: the event loop, the window `main` and its webview, the asset
// scheme, the bridge's message handler with the grant check, events to the page and window events.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "bridge_scripts.h"
#include "qor/shell/app.h"
#include "qor/shell/asset_response.h"
#include "qor/shell/grants.h"
#include "qor/shell/local_origin.h"

namespace qor::shell {

namespace {

// Filled by `set_process_arguments` and read by `Builder::build`, so it must be set before the
// build for the automation switch to count.
std::vector<std::string> g_arguments;

bool automation_requested() {
  for (const auto& a : g_arguments) {
    if (a == "--automation") return true;
  }
  return false;
}

// The GLib main context of the main thread, with refusal after the loop has ended.
class GlibMainThread final : public MainThread {
 public:
  // The constructing thread is taken for the main thread, so this object must be made on the
  // thread that later runs the GTK loop.
  GlibMainThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const override { return std::this_thread::get_id() == id_; }

  // A return of false means that neither callback will run. After true at most one of them does:
  // `run` from the loop, or `dropped` when the loop has ended first.
  bool post(std::function<void()> run, std::function<void()> dropped) override {
    auto job = std::make_shared<Job>();
    job->run = std::move(run);
    job->dropped = std::move(dropped);
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      // The job is listed before its idle source exists, so an `end_loop` that comes between the
      // two steps still finds it and drops it.
      pending_.push_back(job);
    }
    // The ticket's shared pointer keeps the job alive until GLib destroys the source, and the
    // notify then deletes the ticket. The default priority puts posted work ahead of ordinary idle
    // work and redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::dispatch, new Ticket{this, job},
                    [](gpointer p) { delete static_cast<Ticket*>(p); });
    return true;
  }

  // Refuses new work and drops what is still queued.
  void end_loop() {
    std::list<std::shared_ptr<Job>> left;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      // The list is swapped out so that the callbacks below run without the lock. One that posts
      // again simply gets false; with the lock held it would block on the same mutex.
      left.swap(pending_);
    }
    for (auto& job : left) {
      // Whoever flips `claimed` first owns the job, so a job that was dropped here is not run by a
      // source that still fires.
      if (!job->claimed.exchange(true) && job->dropped) job->dropped();
    }
  }

 private:
  struct Job {
    std::function<void()> run, dropped;
    std::atomic<bool> claimed{false};
  };
  struct Ticket {
    GlibMainThread* owner;
    std::shared_ptr<Job> job;
  };

  static gboolean dispatch(gpointer p) {
    auto* ticket = static_cast<Ticket*>(p);
    {
      std::lock_guard lock(ticket->owner->mutex_);
      // The lock covers only the removal from the list. The job runs after it is released and may
      // therefore post further jobs.
      ticket->owner->pending_.remove(ticket->job);
    }
    if (!ticket->job->claimed.exchange(true)) ticket->job->run();
    return G_SOURCE_REMOVE;
  }

  std::thread::id id_;
  std::mutex mutex_;
  bool ended_ = false;
  std::list<std::shared_ptr<Job>> pending_;
};

struct Shell;

// Shared by the window map, the signal handlers and the `Window` handles, so it can outlive its
// widgets. The pointers are cleared on destruction, and the queries then give nothing.
struct WindowEntry : WindowCore {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;       // cleared once destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::map<long long, std::string> listeners;  // event listener id -> event name, for the current page
  // The geometry last reported, against which a configure event is compared to tell a resize from
  // a move.
  int last_width = 0, last_height = 0, last_x = 0, last_y = 0;

  std::optional<std::string> current_url() override {
    if (view == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  }
  std::optional<bool> visible() override {
    if (window == nullptr) return std::nullopt;
    return gtk_widget_get_visible(window) != FALSE;
  }
  std::optional<bool> minimized() override {
    if (window == nullptr) return std::nullopt;
    // The GDK window exists only once the widget is realized; before that the state is unknown,
    // which is not the same as "not minimized".
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  void* native_window() override { return window; }
  void close() override {
    // Goes through the window's delete event, as a close by the user does, so listeners get
    // `CloseRequested` before the window is destroyed.
    if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
  }
};

struct Shell {
  Context context;
  std::shared_ptr<GlibMainThread> main;
  Runtime* runtime = nullptr;
  std::shared_ptr<AppParts> parts;
  CommandHandler handler;
  std::vector<Plugin> plugins;
  std::vector<WindowEventListener> listeners;
  BuilderHooks hooks;
  bool automation = false;
  WebKitWebContext* web_context = nullptr;
  std::mutex windows_mutex;  // the map is read from any thread; entries are touched on the main thread
  std::map<std::string, std::shared_ptr<WindowEntry>> windows;
  RunEventHandler run_handler;
  bool exiting = false;
  int exit_code = 0;

  App app() const { return App(parts); }

  Window handle(const std::shared_ptr<WindowEntry>& entry) const { return Window(entry->label, entry, main, runtime); }

  void window_event(const std::shared_ptr<WindowEntry>& entry, WindowEvent event) {
    auto window = handle(entry);
    auto application = app();
    // Listeners run one after another in the order they were added, on the thread of the signal
    // and with no lock held, so they may look up windows.
    for (auto& listener : listeners) listener(application, window, event);
  }

  void run_event(RunEvent event) {
    if (run_handler) run_handler(app(), event);
  }

  // Ends the loop: exit requested first, then the remaining windows close.
  void request_exit(std::optional<int> code) {
    if (exiting) return;
    // Set before anything else happens, because the exit handler and the destruction of the last
    // window can both call back into this function. The nested call returns at once and the first
    // exit code stands.
    exiting = true;
    exit_code = code.value_or(0);
    // The event carries the code as given: nothing when the last window closed, a number when the
    // application asked. The process itself ends with 0 in the first case.
    run_event({RunEventKind::ExitRequested, code});
    // The widgets are gathered under the lock and destroyed after it. Each destroy handler takes
    // the same mutex and erases its entry from the map, which would block, or break the iteration,
    // if it ran inside the loop.
    std::vector<GtkWidget*> open;
    {
      std::lock_guard lock(windows_mutex);
      for (auto& [label, entry] : windows) {
        if (entry->window) open.push_back(entry->window);
      }
    }
    for (auto* w : open) gtk_widget_destroy(w);
    // Only tells the loop to return; `run_loop` then drops the queued jobs and reports `Exit`.
    gtk_main_quit();
  }

  void create_window(const WindowConfig& config);
  void on_message(const std::shared_ptr<WindowEntry>& entry_ptr, JSCValue* value, WebKitScriptMessageReply* reply);
  void emit(const std::string& event, const nlohmann::json& payload);
};

// --- asset scheme ---

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string host;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = answer_asset_request(shell->context, host, path ? path : "");
  // Copies the body, so the stream stays readable after `answer` has gone out of scope.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over the headers, which is why they are not released below, unlike the
  // response, the stream and the bytes.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- bridge ---

std::string answer_envelope(const nlohmann::json& id, bool ok, const std::string& text) {
  nlohmann::json envelope{{"kind", "answer"}, {"id", id}, {"ok", ok}, {"text", text}};
  // Text from a command may hold invalid UTF-8; it is replaced here, where the strict mode would
  // throw.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

void Shell::on_message(const std::shared_ptr<WindowEntry>& entry_ptr, JSCValue* value, WebKitScriptMessageReply* reply) {
  WindowEntry& entry = *entry_ptr;
  // The reply and the script context are held until the answer, which may come long after this
  // function has returned. `reply_now` gives both references back, so it must run once per message
  // and no more.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // Answers go back through the main thread, from whichever thread a command answers on.
  auto reply_now = [reply, js](const std::string& text) {
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };

  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // With exceptions turned off, a text that is no JSON gives a discarded value. That is no
    // object, so the test below refuses it, as it does the null left by a value that is no string.
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    // Reading a member of anything but an object would throw, so the id is looked up only in an
    // object and is null otherwise.
    reply_now(answer_envelope(message.is_object() ? message.value("id", nlohmann::json()) : nlohmann::json(), false,
                              "Malformed command call"));
    return;
  }
  const nlohmann::json id = message.value("id", nlohmann::json());
  const std::string command = message["command"].get<std::string>();
  nlohmann::json args = message.value("args", nlohmann::json::object());

  auto main_thread = main;
  auto shared_reply = std::make_shared<decltype(reply_now)>(reply_now);
  Responder responder(
      [main_thread, shared_reply, id](bool ok, std::string text) {
        auto deliver = [shared_reply, id, ok, text = std::move(text)] { (*shared_reply)(answer_envelope(id, ok, text)); };
        // The script context and the reply belong to the main thread. An answer given there is
        // sent at once; from another thread it is posted, and the envelope is built when the
        // posted job runs.
        if (main_thread->is_current()) {
          deliver();
        } else {
          main_thread->post(deliver, nullptr);
        }
      },
      "Command " + command + " ended without an answer");

  // The page is judged by the address the view has at the moment of the call. A view without an
  // address counts as not local.
  const auto url = entry.current_url();
  const bool local = url && is_local_page(*url);
  // Comes before any use of the command, so the shell's own event commands need a grant just as
  // plugin and application commands do.
  if (auto refusal = check_command_grant(context.grants, command, entry.label, local)) {
    responder.reject(*refusal);
    return;
  }

  if (command == kEventListen || command == kEventUnlisten) {
    const auto event = args.value("event", nlohmann::json());
    const auto listener = args.value(command == kEventListen ? "handler" : "eventId", nlohmann::json());
    // The type is tested before the name is read, because reading a string from another JSON type
    // throws. Fractions are refused as listener ids.
    if (!event.is_string() || !valid_event_name(event.get<std::string>()) || !listener.is_number_integer()) {
      responder.reject("Invalid event subscription");
      return;
    }
    if (command == kEventListen) {
      // Listening again under a used id replaces its event name. Unlistening goes by the id alone,
      // and an unknown id is answered as a success too.
      entry.listeners[listener.get<long long>()] = event.get<std::string>();
    } else {
      entry.listeners.erase(listener.get<long long>());
    }
    // The answer is the id written as JSON, so listener 12 is answered with the text 12.
    responder.resolve(nlohmann::json(listener).dump());
    return;
  }

  // The arguments are moved into the invoke and must not be read after this line. The responder is
  // copied, so the refusal at the end can still use it.
  Invoke invoke{command, handle(entry_ptr), std::move(args), responder};
  bool taken = false;
  if (command.rfind("plugin:", 0) == 0) {
    const auto bar = command.find('|');
    // In `plugin:event|listen` the bar is at position 12, so five characters from position 7 give
    // `event`. Without a bar the whole rest is the plugin's name.
    const auto plugin_name = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    for (auto& plugin : plugins) {
      if (plugin.name() == plugin_name) taken = plugin.handler()(app(), invoke);
    }
  } else if (handler) {
    taken = handler(app(), invoke);
  }
  // A handler that returns true has taken over the duty to answer, perhaps later and from another
  // thread. False means that it does not know the command.
  if (!taken) responder.reject("Command " + command + " not found");
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
  // Captures the event and payload by value, since the closure may run on the main thread after
  // the caller has returned.
  auto send = [this, event, payload] {
    // The entries are copied under the lock and used after it, so the mutex is not held while
    // messages are built and scripts are handed to WebKit. The shared pointers keep each entry
    // alive meanwhile.
    std::vector<std::shared_ptr<WindowEntry>> entries;
    {
      std::lock_guard lock(windows_mutex);
      for (auto& [label, entry] : windows) entries.push_back(entry);
    }
    for (auto& entry : entries) {
      if (entry->view == nullptr) continue;
      nlohmann::json ids = nlohmann::json::array();
      // One message serves all of a window's listeners of this event: with 3 and 8 on `a` and 5 on
      // `b`, the event `a` carries [3,8]. A window without a match gets no script at all.
      for (auto& [id, name] : entry->listeners) {
        if (name == event) ids.push_back(id);
      }
      if (ids.empty()) continue;
      nlohmann::json message{{"kind", "event"}, {"event", event}, {"payload", payload}, {"listeners", ids}};
      const auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // Dumped twice on purpose: the message becomes JSON text, and that text becomes a quoted
      // literal for the script. `{"id":1}` turns into `"{\"id\":1}"`, which the page side parses
      // back.
      const auto script = "__qorDeliver(" + nlohmann::json(text).dump() + ")";
      // Runs in the isolated world because `__qorDeliver` is defined there and not in the page's
      // own world. No callback is given, so the outcome is not awaited.
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, bridge::kWorld, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  };
  if (main->is_current()) {
    send();
  } else {
    main->post(send, nullptr);  // after the loop has ended the event is dropped
  }
}

// --- windows ---

struct Signals {
  Shell* shell;
  // A share in the entry, so that handlers still have it after the map has let it go.
  std::shared_ptr<WindowEntry> entry;
};

void Shell::create_window(const WindowConfig& config) {
  auto entry = std::make_shared<WindowEntry>();
  entry->shell = this;
  entry->label = config.label;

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
  const auto& icon = context.window_icon;
  // The icon is used only when it holds exactly four bytes per pixel: 32 by 32 needs 4096. The
  // cast makes the product a `size_t` from the first factor on.
  if (icon.width > 0 && icon.pixels.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* pixels = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so that the functions exist before the page's own scripts run.
  WebKitUserScript* page = webkit_user_script_new(bridge::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(bridge::kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kWorld,
                                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, page);
  // The content manager holds its own references to both scripts.
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  // Registered for the isolated world alone, so the page's own scripts do not see the handler. The
  // relay gives up when it finds none, so this must come before the view loads a page.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kHandler, bridge::kWorld);

  // These properties can be set only while the view is constructed, hence `g_object_new` with all
  // of them at once.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!config.zoom_hotkeys) webkit_settings_set_zoom_text_only(settings, FALSE);

  entry->window = window;
  entry->view = view;
  entry->content = content;
  {
    std::lock_guard lock(windows_mutex);
    // The entry is listed before the signals are connected and the page loads, so a listener can
    // already find the window. The label is the key, and destruction erases by it, so it must be
    // unique among open windows.
    windows[entry->label] = entry;
  }

  // One object is shared by all the handlers below. Only the destroy connection is given the
  // notify that deletes it; a second connection with that notify would free it twice.
  auto* signals = new Signals{this, entry};
  auto destroy_signals = [](gpointer p, GClosure*) { delete static_cast<Signals*>(p); };
  g_signal_connect_data(
      content, "script-message-with-reply-received::qor",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) -> gboolean {
        auto* s = static_cast<Signals*>(p);
        s->shell->on_message(s->entry, value, reply);
        // Tells WebKit that the reply is taken care of, even when the answer comes later.
        return TRUE;
      }),
      signals, nullptr, GConnectFlags(0));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     // A new document starts its listener ids from 1 again. Subscriptions left
                     // from the one before would send it events under ids that it uses for
                     // something else.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Signals*>(p)->entry->listeners.clear();
                   }),
                   signals);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     s->shell->window_event(s->entry, {WindowEventKind::CloseRequested});
                     return FALSE;  // the close goes on
                   }),
                   signals);
  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     auto& entry = *s->entry;
                     // GTK sends one event for moves and resizes alike. A window that goes from
                     // 0,0 to 40,30 at an unchanged size reports only `Moved`; a change of both
                     // reports `Resized` first.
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
                     // The mask names what changed and not the new state, so minimising and
                     // restoring both pass here. A listener has to ask the window which of the two
                     // it was.
                     if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                       s->shell->window_event(s->entry, {WindowEventKind::Resized, false, s->entry->last_width,
                                                         s->entry->last_height});
                     }
                     return FALSE;
                   }),
                   signals);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* s = static_cast<Signals*>(p);
                     // Gaining and losing the focus share one kind of event; the flag tells them
                     // apart.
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
                          // Listeners hear of the destruction while the entry is still in the map
                          // with its pointers set. Only afterwards are the pointers cleared, so
                          // that handles kept elsewhere find no window.
                          s->shell->window_event(entry, {WindowEventKind::Destroyed});
                          entry->window = nullptr;
                          entry->view = nullptr;
                          bool last = false;
                          {
                            std::lock_guard lock(s->shell->windows_mutex);
                            s->shell->windows.erase(entry->label);
                            last = s->shell->windows.empty();
                          }
                          // Called after the lock is released, because `request_exit` takes the
                          // same mutex. When an exit is already under way the call returns at
                          // once.
                          if (last) s->shell->request_exit(std::nullopt);
                        }),
                        signals, destroy_signals, GConnectFlags(0));

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (config.visible) gtk_widget_show_all(window);
  if (config.focus) gtk_window_present(GTK_WINDOW(window));
  // Under automation the WebDriver session decides what the view loads.
  if (!automation) webkit_web_view_load_uri(view, (std::string(kStartUrlPrefix) + config.url).c_str());
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  std::lock_guard lock(shell->windows_mutex);
  auto found = shell->windows.find(shell->context.window.label);
  // The session is given the application's own window and no new one; once that window is gone it
  // gets nothing.
  if (found == shell->windows.end() || found->second->view == nullptr) return nullptr;
  gtk_window_present(GTK_WINDOW(found->second->window));
  return found->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.identity.package_name.c_str());
  webkit_application_info_set_version(info, 0, 2, 20);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), shell);
}

int run_loop(Shell* shell, const App& app, RunEventHandler handler) {
  shell->run_handler = std::move(handler);
  (void)app;
  // Queued so that it runs inside the loop: an exit asked for by a handler here needs a running
  // loop to stop. `Ready` comes before the window exists, the window hook after it was created.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* shell = static_cast<Shell*>(p);
        shell->run_event({RunEventKind::Ready, std::nullopt});
        shell->create_window(shell->context.window);
        if (shell->hooks.on_window_open) shell->hooks.on_window_open(shell->app());
        return G_SOURCE_REMOVE;
      },
      shell);
  gtk_main();
  // New work is refused and queued work dropped before `Exit` is reported, so its handler can no
  // longer post to the main thread.
  shell->main->end_loop();
  shell->run_event({RunEventKind::Exit, shell->exit_code});
  return shell->exit_code;
}

}  // namespace

void set_process_arguments(int argc, char** argv) { g_arguments.assign(argv, argv + argc); }

// The parts start out empty and are shared with each `App`; `build` fills them in.
Builder::Builder() : parts_(std::make_shared<AppParts>()) {}

Builder Builder::with_defaults() { return Builder(); }

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::hooks(BuilderHooks hooks) {
  hooks_ = std::move(hooks);
  return *this;
}

Builder::Built Builder::build(Context context) {
  // The hooks are moved into the shell further down, so this must be read first.
  if (hooks_.fail_build) return {std::nullopt, *hooks_.fail_build};
  int argc = 1;
  std::string program = g_arguments.empty() ? std::string("qor-wallet") : g_arguments.front();
  // GTK is shown only the program's name, so it does not interpret the process's own options. It
  // wants a writable array that ends in null.
  char* argv_storage[] = {program.data(), nullptr};
  char** argv = argv_storage;
  if (!gtk_init_check(&argc, &argv)) return {std::nullopt, "cannot open the display"};
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());

  // The shell lives as long as the process: its threads and callbacks may outlive any scope here.
  auto* shell = new Shell();
  // From here on the context is read through the shell, as the parameter has been moved from. The
  // builder's handlers, plugins and listeners are moved as well, so a builder serves one build.
  shell->context = std::move(context);
  // Makes the thread that calls `build` the main thread; the loop must run on that same thread.
  shell->main = std::make_shared<GlibMainThread>();
  shell->runtime = new Runtime();
  shell->parts = parts_;
  shell->handler = std::move(handler_);
  shell->plugins = std::move(plugins_);
  shell->listeners = std::move(listeners_);
  shell->hooks = std::move(hooks_);
  shell->automation = automation_requested();

  parts_->runtime = shell->runtime;
  parts_->main = shell->main;
  parts_->emit = [shell](const std::string& event, const nlohmann::json& payload) { shell->emit(event, payload); };
  parts_->window = [shell](std::string_view label) -> std::optional<Window> {
    // The lock allows lookups from any thread. The handle returned shares the entry, so it stays
    // valid as an object after the window has closed.
    std::lock_guard lock(shell->windows_mutex);
    auto found = shell->windows.find(std::string(label));
    if (found == shell->windows.end()) return std::nullopt;
    return shell->handle(found->second);
  };
  parts_->exit = [shell](int code) {
    auto request = [shell, code] { shell->request_exit(code); };
    if (shell->main->is_current()) {
      request();
    } else {
      // From another thread the exit is only queued: the caller goes on before the windows close,
      // and after the loop has ended the request has no effect.
      shell->main->post(request, nullptr);
    }
  };
  parts_->run_loop = [shell](const App& app, RunEventHandler handler) { return run_loop(shell, app, std::move(handler)); };

  shell->web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context);
  const std::string scheme(kAssetScheme);
  // Registered here, before a view exists, so that the first page can already be served. The shell
  // is passed along as the data of `serve_asset`.
  webkit_web_context_register_uri_scheme(shell->web_context, scheme.c_str(), serve_asset, shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Not registered as local: WebKit gives every document of a local scheme an origin of its own, as for
  // file: pages, so the pages would lose their common origin and its storage.
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
    g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  App app(parts_);
  for (auto& plugin : shell->plugins) {
    // Setup runs in the order the plugins were added, with the parts filled in but no window open
    // yet. A plugin without a hook counts as set up; the first failure ends the build, and the
    // plugins after it are not set up.
    if (plugin.setup_hook() && !plugin.setup_hook()(app, PluginApi{plugin.name()})) {
      return {std::nullopt, "plugin " + plugin.name() + " failed to set up"};
    }
  }
  return {app, ""};
}

}  // namespace qor::shell
