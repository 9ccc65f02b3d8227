// The run job: the builder opens the display and sets up the webview context, the asset scheme and the
// plugins; the loop creates the window `main`, reports the application events and ends with its code.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "asset_scheme.h"
#include "guarded.h"
#include "page_events.h"
#include "shell.h"

namespace qor::shell {

namespace {

// A copy of argv, kept from set_process_arguments. While it is empty, automation counts as not
// requested and build falls back to a fixed program name.
std::vector<std::string> g_arguments;

// Only an argument that is exactly this text counts; one with anything appended, such as
// --automation=1, does not.
bool automation_requested() {
  for (const auto& a : g_arguments) {
    if (a == "--automation") return true;
  }
  return false;
}

// Returns a shared copy, so the entry stays valid after the lock is released. The result is null
// before the window is created and again once its destroy handler has erased it from the map.
std::shared_ptr<WindowEntry> main_window(Shell& shell) {
  std::lock_guard lock(shell.windows_mutex);
  auto found = shell.windows.find(shell.context.window.label);
  return found == shell.windows.end() ? nullptr : found->second;
}

// The window `main`, created here when the session asks before the loop's first idle turn has made it
// (the driver's connection is a source of higher priority than that turn).
void open_main_window(Shell& shell) {
  // Both the idle turn and the automation session come through here, so whichever is second finds
  // the window and does nothing. Once an exit has begun, no new window may open.
  if (shell.exiting || main_window(shell)) return;
  create_window(shell, shell.context.window);
  // Runs after create_window has put the entry in the map, so the hook can already look the window
  // up through the app.
  if (shell.hooks.on_window_open) guarded([&] { shell.hooks.on_window_open(shell.app()); });
}

// Answers the session with the existing main view instead of making another one. It returns null
// when there is no window to give, for instance because the shell is already exiting.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  open_main_window(*shell);
  auto entry = main_window(*shell);
  if (!entry || entry->view == nullptr) return nullptr;
  gtk_window_present(GTK_WINDOW(entry->window));
  return entry->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* shell = static_cast<Shell*>(p);
  const auto& version = shell->context.identity.semver;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.identity.package_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info, so the one made here is given back.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), shell);
}

// Blocks in gtk_main until request_exit quits it, then returns the code stored there.
int run_loop(Shell* shell, RunEventHandler handler) {
  // Stored before the idle source is added, so that the Ready event finds its handler.
  shell->run_handler = std::move(handler);
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* shell = static_cast<Shell*>(p);
        // Ready is reported before the window exists; a handler that looks for the main window at
        // this point finds it only if an automation session has already opened it.
        shell->run_event({RunEventKind::Ready, std::nullopt});
        open_main_window(*shell);
        return G_SOURCE_REMOVE;
      },
      shell);
  gtk_main();
  shell->main->end_loop();
  shell->run_event({RunEventKind::Exit, shell->exit_code});
  return shell->exit_code;
}

// Why no window can open, in words a user can act on (most often: started outside a desktop session).
std::string no_display_reason() {
  // A variable that is set but empty is treated like an unset one and yields an empty string.
  const auto named = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(name) + "=" + value : std::string();
  };
  const std::string wayland = named("WAYLAND_DISPLAY"), x11 = named("DISPLAY");
  if (wayland.empty() && x11.empty()) {
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; the window needs a graphical desktop session";
  }
  // With both set this reads, for example, (WAYLAND_DISPLAY=wayland-0, DISPLAY=:0); with only one
  // set the comma is left out.
  return "cannot open the display (" + wayland + (wayland.empty() || x11.empty() ? "" : ", ") + x11 + ")";
}

}  // namespace

void Shell::window_event(const std::shared_ptr<WindowEntry>& entry, WindowEvent event) {
  auto window = handle(entry);
  auto application = app();
  guarded([&] {
    // One guarded call spans the whole loop, so a listener that throws also ends the round for
    // those after it.
    for (auto& listener : listeners) listener(application, window, event);
  });
}

void Shell::run_event(RunEvent event) {
  if (run_handler) guarded([&] { run_handler(app(), event); });
}

void Shell::request_exit(std::optional<int> code) {
  // Destroying the last window below calls request_exit again from its destroy handler; this flag
  // makes that second call return at once and keeps the first exit code.
  if (exiting) return;
  exiting = true;
  exit_code = code.value_or(0);
  // The event carries the code as it was given: an empty one means the last window closed, which a
  // handler can tell from an explicit 0, although both end the process with 0.
  run_event({RunEventKind::ExitRequested, code});
  // Collected under the lock but destroyed after it is released: each destroy handler takes the
  // same mutex and erases its entry, which would deadlock here and invalidate the loop's iterator.
  std::vector<GtkWidget*> open;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [label, entry] : windows) {
      if (entry->window) open.push_back(entry->window);
    }
  }
  for (auto* w : open) gtk_widget_destroy(w);
  gtk_main_quit();
}

// Has to run before build, which reads the program name and the automation switch from this copy.
void set_process_arguments(int argc, char** argv) { g_arguments.assign(argv, argv + argc); }

// The parts start out empty and are filled in by build; each App made from them shares this one
// object.
Builder::Builder() : parts_(std::make_shared<AppParts>()) {}

Builder Builder::with_defaults() { return Builder(); }

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the handler, whereas plugin and on_window_event add to their lists.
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

Builder& Builder::uri_launcher(std::shared_ptr<UriLauncher> launcher) {
  uri_launcher_ = std::move(launcher);
  return *this;
}

// Moves the handler, plugins, listeners and hooks out of the builder, so a builder is good for one
// successful build. Failure is reported as an empty app with a reason.
Builder::Built Builder::build(Context context) {
  if (hooks_.fail_build) return {std::nullopt, *hooks_.fail_build};
  int argc = 1;
  // GTK is given only the program name, so it neither sees nor consumes the process's own
  // arguments.
  std::string program = g_arguments.empty() ? std::string("qor-wallet") : g_arguments.front();
  char* argv_storage[] = {program.data(), nullptr};
  char** argv = argv_storage;
  // Unlike gtk_init, the check variant returns on failure instead of ending the process, which
  // leaves room for a readable reason.
  if (!gtk_init_check(&argc, &argv)) return {std::nullopt, no_display_reason()};
  g_set_prgname(context.identity.package_name.c_str());
  g_set_application_name(context.identity.product_name.c_str());

  // The shell lives as long as the process: its threads and callbacks may outlive any scope here.
  auto* shell = new Shell();
  // From here on the identity must be read from shell->context, because the parameter has been
  // moved from.
  shell->context = std::move(context);
  shell->main = std::make_shared<GlibMainThread>();
  shell->runtime = new Runtime();
  shell->parts = parts_;
  shell->handler = std::move(handler_);
  shell->plugins = std::move(plugins_);
  shell->listeners = std::move(listeners_);
  shell->hooks = std::move(hooks_);
  shell->automation = automation_requested();
  shell->uri_launcher =
      uri_launcher_ ? std::move(uri_launcher_) : make_desktop_uri_launcher(shell->context.identity.product_name);

  // These callbacks capture the bare shell pointer, which stays valid because the shell is not
  // deleted.
  parts_->runtime = shell->runtime;
  parts_->main = shell->main;
  parts_->emit = [shell](const std::string& event, const nlohmann::json& payload) { emit_to_pages(*shell, event, payload); };
  parts_->emit_while_shown = [shell](const std::string& label, std::uint64_t document, const std::string& event,
                                     const nlohmann::json& payload) {
    emit_while_shown(*shell, label, document, event, payload);
  };
  parts_->window = [shell](std::string_view label) -> std::optional<Window> {
    std::lock_guard lock(shell->windows_mutex);
    auto found = shell->windows.find(std::string(label));
    if (found == shell->windows.end()) return std::nullopt;
    return shell->handle(found->second);
  };
  // The exit may be asked for on another thread, but request_exit destroys widgets, so it is
  // handed to the main thread.
  parts_->exit = [shell](int code) { on_main_thread(*shell->main, [shell, code] { shell->request_exit(code); }); };
  parts_->repeat_on_main = [shell](std::chrono::milliseconds interval, std::function<bool()> tick) {
    on_main_thread(*shell->main, [interval, tick = std::move(tick)]() mutable {
      using Tick = std::function<bool()>;
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
          +[](gpointer p) -> gboolean {
            // Stays false unless the tick returns true, so a tick that throws is not repeated.
            bool again = false;
            guarded([&] { again = (*static_cast<Tick*>(p))(); });
            return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          new Tick(std::move(tick)), [](gpointer p) { delete static_cast<Tick*>(p); });
    });
  };
  parts_->run_loop = [shell](const App&, RunEventHandler handler) { return run_loop(shell, std::move(handler)); };

  // The default context belongs to WebKit and is not released here; create_window gives it to each
  // view.
  shell->web_context = webkit_web_context_get_default();
  // Registered before any window exists, so the first page load already finds the scheme.
  register_asset_scheme(*shell);
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
    g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  // Plugins are set up in the order they were added, once the parts are filled but before a window
  // exists. One without a setup hook passes; the first that returns false ends the build, and
  // those after it are not set up.
  App app(parts_);
  for (auto& plugin : shell->plugins) {
    if (plugin.setup_hook() && !plugin.setup_hook()(app, PluginApi{plugin.name()})) {
      return {std::nullopt, "plugin " + plugin.name() + " failed to set up"};
    }
  }
  return {app, ""};
}

}  // namespace qor::shell
