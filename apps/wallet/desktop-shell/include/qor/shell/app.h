// The desktop application shell as the host sees it: a builder with managed state by type, plugins,
// the command-handler slot and window-event listeners; the application handle with its event loop,
// main-thread calls, events to every webview and the async runtime. Only the shell's sources touch
// GTK or WebKit; nothing here includes them.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/shell/context.h"
#include "qor/shell/runtime.h"
#include "qor/shell/task.h"
#include "qor/shell/uri_launcher.h"

namespace qor::shell {

// Writes `message` to the standard error stream and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

// Readable name of a C++ type, for the shell's own error texts.
std::string type_name(const std::type_info& type);

// The thread that runs the event loop. Work posted to it after the loop has ended is refused, and work
// still queued when the loop ends is dropped (its `dropped` callback runs instead).
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_current() const = 0;
  virtual bool post(std::function<void()> run, std::function<void()> dropped) = 0;
};

// A call answered by the main thread: awaited by a task (its worker runs other tasks meanwhile), or
// waited for by a blocking-pool thread with `wait()`. On the main thread itself it runs at once.
// Gives nothing when the loop has ended, dropped the call, or the call found nothing to answer.
template <typename T>
class MainCall {
 public:
  MainCall(std::shared_ptr<MainThread> main, Runtime* runtime, std::function<std::optional<T>()> fn)
      : main_(std::move(main)), runtime_(runtime), fn_(std::move(fn)) {}

  bool await_ready() {
    if (!main_->is_current()) return false;
    result_ = fn_();
    return true;
  }
  void await_suspend(std::coroutine_handle<> task) {
    Runtime* runtime = runtime_;
    auto posted = main_->post(
        [this, task, runtime] {
          result_ = fn_();
          runtime->spawn([task] { task.resume(); });
        },
        [task, runtime] { runtime->spawn([task] { task.resume(); }); });
    if (!posted) runtime->spawn([task] { task.resume(); });
  }
  std::optional<T> await_resume() { return std::move(result_); }

  // Blocks the calling thread until the main thread has answered. Never call it on an async worker.
  std::optional<T> wait() {
    if (main_->is_current()) return fn_();
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    auto future = answer->get_future();
    auto fn = fn_;
    if (!main_->post([answer, fn] { answer->set_value(fn()); }, [answer] { answer->set_value(std::nullopt); })) {
      return std::nullopt;
    }
    return future.get();
  }

 private:
  std::shared_ptr<MainThread> main_;
  Runtime* runtime_;
  std::function<std::optional<T>()> fn_;
  std::optional<T> result_;
};

// A message of the window's own with one button, which runs `pressed` on the main thread.
struct WindowNotice {
  std::string title;
  std::string text;
  std::string button;
  std::function<void()> pressed;
};

// What a window is on the main thread; each answer is nothing when the window or its view is gone.
class WindowCore {
 public:
  virtual ~WindowCore() = default;
  virtual std::optional<std::string> current_url() = 0;
  // Counts the documents its view has shown; a core that never replaces its document stays at 0.
  virtual std::optional<std::uint64_t> shown_document() { return std::uint64_t{0}; }
  virtual std::optional<bool> visible() = 0;
  virtual std::optional<bool> minimized() = 0;
  virtual void* native_window() = 0;  // the GtkWindow*, for native dialogs; main thread only
  virtual void close() = 0;           // as if the user closed it: close requested, then destroyed unless prevented
  // Ties what the document numbered `document` opened (a native dialog) to that document: `close` runs
  // on the main thread once the document is gone. Gives nothing and keeps nothing when it is gone
  // already. Main thread only; a core that never replaces its document keeps nothing either.
  virtual std::optional<std::uint64_t> tie_to_document(std::uint64_t document, std::function<void()> close) {
    (void)document;
    (void)close;
    return std::uint64_t{0};
  }
  // Forgets a tie whose thing has closed by itself; main thread only.
  virtual void untie(std::uint64_t tie) { (void)tie; }
  // Ends the window at once: no close request, and the page is not asked.
  virtual void destroy() {}
  // Shows `notice` in a dialog of the window's own (not modal, transient for it), in place of one shown
  // before; main thread only.
  virtual void show_notice(WindowNotice notice) { (void)notice; }
  // Changes the text of the notice shown now, if one is; main thread only.
  virtual void set_notice_text(const std::string& text) { (void)text; }
  // Asks the page whether it lets the window close: its "beforeunload" listeners run, and `answer` is
  // given true on the main thread when one of them held the unload. Main thread only.
  virtual void ask_page_to_close(std::function<void(bool holds)> answer) { answer(false); }
};

// A window of the application (each window has one webview under the same label).
class Window {
 public:
  Window(std::string label, std::shared_ptr<WindowCore> core, std::shared_ptr<MainThread> main, Runtime* runtime)
      : label_(std::move(label)), core_(std::move(core)), main_(std::move(main)), runtime_(runtime) {}

  const std::string& label() const { return label_; }
  // The address its webview shows now.
  MainCall<std::string> url() const { return call<std::string>([core = core_] { return core->current_url(); }); }
  MainCall<bool> is_visible() const { return call<bool>([core = core_] { return core->visible(); }); }
  MainCall<bool> is_minimized() const { return call<bool>([core = core_] { return core->minimized(); }); }
  // The number of the document its view shows now (see Invoke::document).
  MainCall<std::uint64_t> document() const { return call<std::uint64_t>([core = core_] { return core->shown_document(); }); }
  // The native window for a dialog's parent; only valid on the main thread.
  void* native_window() const { return core_->native_window(); }
  // See WindowCore::tie_to_document; main thread only.
  std::optional<std::uint64_t> tie_to_document(std::uint64_t document, std::function<void()> close) const {
    return core_->tie_to_document(document, std::move(close));
  }
  void untie(std::uint64_t tie) const { core_->untie(tie); }
  // See WindowCore: destroy, show_notice, set_notice_text, ask_page_to_close; main thread only.
  void destroy() const { core_->destroy(); }
  void show_notice(WindowNotice notice) const { core_->show_notice(std::move(notice)); }
  void set_notice_text(const std::string& text) const { core_->set_notice_text(text); }
  void ask_page_to_close(std::function<void(bool holds)> answer) const { core_->ask_page_to_close(std::move(answer)); }
  // Closes the window from any thread.
  void close() const {
    auto core = core_;
    if (main_->is_current()) {
      core->close();
    } else {
      main_->post([core] { core->close(); }, nullptr);
    }
  }

 private:
  template <typename T, typename F>
  MainCall<T> call(F fn) const {
    return MainCall<T>(main_, runtime_, std::function<std::optional<T>()>(std::move(fn)));
  }
  std::string label_;
  std::shared_ptr<WindowCore> core_;
  std::shared_ptr<MainThread> main_;
  Runtime* runtime_;
};

// DocumentReplaced: the view's document is gone, with whatever its page started; the view shows, or
// is about to load, another one.
enum class WindowEventKind { CloseRequested, Destroyed, Resized, Moved, Focused, ScaleFactorChanged, ThemeChanged, DocumentReplaced };
enum class DocumentEnd { NewLoad, WebProcessEnded };
// A close request that a listener may keep from happening: the window then stays as it is. Copies
// share the answer.
class CloseRequest {
 public:
  void prevent() const { *prevented_ = true; }
  bool prevented() const { return *prevented_; }

 private:
  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;      // for Focused: gained (true) or lost (false)
  int width = 0, height = 0; // for Resized
  DocumentEnd document_end = DocumentEnd::NewLoad;  // for DocumentReplaced: a load committed, or the web process ended
  CloseRequest close{};      // for CloseRequested
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // the requested exit code, or the loop's code on Exit
};

// The one answer of a page call. Copies share the answer; the first one given wins, from any thread.
// A call whose every copy is dropped unanswered is rejected with `dropped_text`.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string text)>;
  Responder(Deliver deliver, std::string dropped_text);
  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject(std::string error_text) const { answer(false, std::move(error_text)); }
  bool answered() const;

 private:
  struct Slot;
  void answer(bool ok, std::string text) const;
  std::shared_ptr<Slot> slot_;
};

// A call from a page: the command name, the calling window, the JSON arguments, the answer, and the
// number of the calling document (a window counts its documents; see Window::document).
struct Invoke {
  std::string command;
  Window window;
  nlohmann::json args;
  Responder responder;
  std::uint64_t document = 0;
};

class App;
// Takes the call (true: it will be answered by the handler) or declines it (false).
using CommandHandler = std::function<bool(const App&, Invoke&)>;
using WindowEventListener = std::function<void(const App&, const Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const App&, const RunEvent&)>;

// Managed state: one object per type, found by type from any thread.
class StateMap {
 public:
  template <typename T>
  void manage(T value) {
    auto [slot, added] = objects_.try_emplace(std::type_index(typeid(T)));
    if (!added) fatal("state of type " + type_name(typeid(T)) + " is already managed");
    slot->second = std::make_shared<T>(std::move(value));
    order_.push_back(std::type_index(typeid(T)));
  }
  template <typename T, typename... Args>
  void emplace(Args&&... args) {
    auto [slot, added] = objects_.try_emplace(std::type_index(typeid(T)));
    if (!added) fatal("state of type " + type_name(typeid(T)) + " is already managed");
    slot->second = std::make_shared<T>(std::forward<Args>(args)...);
    order_.push_back(std::type_index(typeid(T)));
  }
  template <typename T>
  T& get() const {
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end()) fatal("state of type " + type_name(typeid(T)) + " is not managed");
    return *static_cast<T*>(found->second.get());
  }
  // Drops the objects, last registered first.
  void clear();

 private:
  std::map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

// What a plugin's setup hook is given besides the application handle.
struct PluginApi {
  std::string name;
};
using PluginSetup = std::function<bool(const App&, PluginApi)>;

class Plugin {
 public:
  const std::string& name() const { return name_; }
  const PluginSetup& setup_hook() const { return setup_; }
  const CommandHandler& handler() const { return handler_; }

 private:
  friend class PluginBuilder;
  std::string name_;
  PluginSetup setup_;
  CommandHandler handler_;  // the default declines every command
};

class PluginBuilder {
 public:
  explicit PluginBuilder(std::string name);
  PluginBuilder& setup(PluginSetup hook);
  Plugin build();

 private:
  Plugin plugin_;
};

// Everything an application handle refers to; filled by the builder (or by a test with its own doubles).
struct AppParts {
  StateMap state;
  Runtime* runtime = nullptr;
  std::shared_ptr<MainThread> main;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  std::function<void(const std::string& label, std::uint64_t document, const std::string& event,
                     const nlohmann::json& payload)>
      emit_while_shown;
  std::function<std::optional<Window>(std::string_view label)> window;
  std::function<void(int code)> exit;
  std::function<void(std::chrono::milliseconds interval, std::function<bool()> tick)> repeat_on_main;
  std::function<int(const App&, RunEventHandler)> run_loop;
};

// The application handle; cheap to copy and usable from any thread.
class App {
 public:
  explicit App(std::shared_ptr<AppParts> parts) : parts_(std::move(parts)) {}

  template <typename T>
  T& state() const { return parts_->state.get<T>(); }
  Runtime& runtime() const { return *parts_->runtime; }

  // Runs `fn` on the main thread and gives its value (nothing when the loop ended first): `co_await` it in
  // a task, or `.wait()` on a blocking-pool thread, e.g. to show a native file dialog from a command's work.
  template <typename F>
  auto run_on_main(F fn) const {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      // Nothing to give back: the call's value is true once `fn` has run.
      return MainCall<bool>(parts_->main, parts_->runtime, [fn = std::move(fn)]() mutable -> std::optional<bool> {
        fn();
        return true;
      });
    } else {
      return MainCall<R>(parts_->main, parts_->runtime, [fn = std::move(fn)]() mutable -> std::optional<R> { return fn(); });
    }
  }

  // Sends an application event with a JSON payload to every webview; callable from any thread. Dropped
  // when the loop has ended.
  void emit(const std::string& event, const nlohmann::json& payload) const { parts_->emit(event, payload); }
  // As emit, but only while `window` still shows the document numbered `document`, decided on the main
  // thread: what a page started speaks to no page once that page is gone.
  void emit_while_shown(const Window& window, std::uint64_t document, const std::string& event,
                        const nlohmann::json& payload) const {
    parts_->emit_while_shown(window.label(), document, event, payload);
  }

  std::optional<Window> window(std::string_view label) const { return parts_->window(label); }
  // Asks the loop to end with `code`.
  void exit(int code) const { parts_->exit(code); }
  // Runs `tick` on the main thread every `interval` until it gives false or the loop ends; the loop
  // goes on meanwhile.
  void run_on_main_every(std::chrono::milliseconds interval, std::function<bool()> tick) const {
    parts_->repeat_on_main(interval, std::move(tick));
  }

  // Runs the event loop on the main thread and ends the process with the loop's exit code.
  [[noreturn]] void run(RunEventHandler handler) const;

  const std::shared_ptr<AppParts>& parts() const { return parts_; }

 private:
  std::shared_ptr<AppParts> parts_;
};

// Test hooks of the builder: a build that fails with a given text, a call once the window is open, and
// one more origin whose pages the window shows (a benchmark's loopback page; it gets no bridge).
struct BuilderHooks {
  std::optional<std::string> fail_build;
  std::function<void(const App&)> on_window_open;
  std::optional<std::string> shown_origin;
};

class Builder {
 public:
  static Builder with_defaults();

  template <typename T>
  Builder& manage(T value) {
    parts_->state.manage(std::move(value));
    return *this;
  }
  // For state that cannot be moved (it holds its own locks): constructed in place.
  template <typename T, typename... Args>
  Builder& manage_new(Args&&... args) {
    parts_->state.emplace<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_window_event(WindowEventListener listener);
  Builder& hooks(BuilderHooks hooks);
  // Where the window hands web addresses; the desktop's default browser unless given.
  Builder& uri_launcher(std::shared_ptr<UriLauncher> launcher);

  struct Built {
    std::optional<App> app;
    std::string error;
  };
  // Opens the display, sets up the webview context and the asset scheme and runs the plugins' setup hooks.
  Built build(Context context);

 private:
  Builder();
  std::shared_ptr<AppParts> parts_;
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  std::vector<WindowEventListener> listeners_;
  BuilderHooks hooks_;
  std::shared_ptr<UriLauncher> uri_launcher_;
};

// The process's command line, given once by the entry function before the application is built;
// `--automation` makes the window's view one that a WebDriver session controls.
void set_process_arguments(int argc, char** argv);

}  // namespace qor::shell
