// The shell in a real window: the bridge from the page, the grant check before any handler, events from
// native to the page, the asset scheme's answers, and main-thread calls after the loop has ended.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_assets.h"
#include "qor/shell/app.h"
#include "qor/shell/bridge_message.h"
#include "qor/shell/grants.h"
#include "qor/shell/navigation_policy.h"
#include "window_policy.h"

#include <webkit2/webkit2.h>

// Last: Xlib defines words (None, Status, Bool, True, False) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef Bool
#undef True
#undef False

namespace qor::shell {
namespace {

using nlohmann::json;

// The base policy. Scripts and missing files are expected to carry it word for word, while a page
// gets what page_policy makes of it. It allows no inline scripts, so the test pages load theirs
// from the table.
constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; connect-src 'self'";

// The page's side of the first test. Each step is awaited, so the reports arrive in order, and
// anything thrown is reported as "failure", which ends the loop as "done" does instead of leaving
// it to the deadline. `refusal` gives the rejection's value, or "resolved" if the call went
// through. The call sent from inside the frame has no one to await it, hence the 300 ms pause in
// which it could show up.
const char* kProbe = R"JS(
(async () => {
  const report = (name, value) => invokeCommand("report", { name, value });
  const refusal = async (command) => { try { await invokeCommand(command); return "resolved"; } catch (e) { return e; } };
  try {
    await report("flag", isDesktopShell());
    await report("echo", await invokeCommand("echo", { text: "ä \"q\" \\ " }));
    await report("refused_by_handler", await refusal("refuse_me"));
    await report("not_granted", await refusal("not_granted"));
    await report("granted_unknown", await refusal("granted_unknown"));
    await report("plugin_default", await refusal("plugin:probe|anything"));
    const payload = await new Promise((resolve, reject) => {
      listenEvent("qor-probe", (event) => resolve(event.payload))
        .then((unlisten) => { window.unlistenProbe = unlisten; return invokeCommand("emit"); })
        .catch(reject);
    });
    await report("event", payload);
    await window.unlistenProbe();
    await invokeCommand("emit");
    await new Promise((r) => setTimeout(r, 200));

    const frame = document.createElement("iframe");
    frame.src = "/frame.html";
    const loaded = new Promise((r) => { frame.onload = r; });
    document.body.appendChild(frame);
    await loaded;
    const w = frame.contentWindow;
    await report("frame", {
      invoke: typeof w.invokeCommand, flag: typeof w.isDesktopShell,
      frameHandler: typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qor),
      topHandler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qor),
    });
    w.document.dispatchEvent(new w.CustomEvent("qor-bridge:call", {
      detail: JSON.stringify({ id: 999, command: "report", args: { name: "from_frame", value: true } }) }));
    await new Promise((r) => setTimeout(r, 300));

    const head = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy") };
    };
    await report("assets", { page: await head("/index.html"), script: await head("/probe.js"), missing: await head("/missing.js") });
    await report("done", true);
  } catch (error) {
    await report("failure", String(error) + " " + String(error && error.stack));
  }
})();
)JS";

// Runs the window's loop; a page that has not ended it within 40 s ends it with code 3. The watch stops
// with the loop, so no test leaves it behind to end a later test's loop.
int run_until_done(App& app) {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::thread deadline([&] {
    std::unique_lock lock(mutex);
    // wait_for gives the predicate's value at the end, so it is false only when the loop still
    // runs after 40 s. A spurious wake just goes back to waiting.
    if (!ended_cv.wait_for(lock, std::chrono::seconds(40), [&] { return ended; })) app.exit(3);
  });
  // Blocks until someone calls `exit` on the app, and gives the code passed there: the tests use 0
  // for a finished page, so 3 can only come from the watch above.
  const int code = app.parts()->run_loop(app, [](const App&, const RunEvent&) {});
  {
    // Set under the mutex, so the change cannot slip in between the watch's check of `ended` and
    // its going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex);
    ended = true;
  }
  ended_cv.notify_one();
  // The thread refers to locals of this function and to `app`, so it has to be gone before the
  // return.
  deadline.join();
  return code;
}

// Gives each test an asset table and a context for one window, "main". A test changes the table
// first, then builds its own app from `context()` and runs it; the page's script and the test's
// handlers work together until one of them calls `exit`.
class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start page does nothing but load /probe.js, so most tests change what the page does by
    // replacing that one entry.
    assets_.files["/index.html"] = "<!doctype html><html><head><script src=\"/probe.js\"></script></head><body></body></html>";
    assets_.files["/frame.html"] = "<!doctype html><html><body>frame</body></html>";
    assets_.files["/probe.js"] = kProbe;
    // Exists so that a drop which did navigate would find a real page to land on.
    assets_.files["/dropped.html"] = "<!doctype html><html><body>dropped</body></html>";
    // The table hands these out only for keys ending in ".html", so they can bear on the policy of
    // a page but not on that of a script.
    assets_.digests = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};
  }

  Context context() {
    Context ctx;
    ctx.identity.product_name = "QOR Wallet";
    ctx.identity.package_name = "qor-wallet";
    ctx.window.label = "main";
    ctx.window.url = "index.html";
    ctx.window.title = "QOR Wallet";
    ctx.window.width = 980;
    ctx.window.height = 800;
    ctx.window.min_width = 360;
    ctx.window.min_height = 640;
    ctx.csp = kPolicy;
    // A pointer to the fixture's own table: it outlives any app built in a test body, and later
    // changes to the table are made in the same object.
    ctx.assets = &assets_;
    // Applies to local pages in the window "main". The one grant is reused for each command listed
    // below.
    Grant main_local{true, {"main"}, {}, std::nullopt};
    // "not_granted" is missing here, so the grant check refuses it. "granted_unknown" is listed
    // but no handler takes it, and "plugin:probe|anything" goes to a plugin built without a
    // handler: both pass the check and must still be refused.
    for (const char* command : {"report", "echo", "refuse_me", "emit", "hold", "granted_unknown", "plugin:probe|anything",
                                "plugin:event|listen", "plugin:event|unlisten"}) {
      ctx.grants.push_back({command, {main_local}, {}});
    }
    return ctx;
  }

  testing::FakeAssets assets_;
};

TEST_F(ShellWindow, PageCallsPassTheGrantCheckReachTheHandlerAndEventsReachListeners) {
  // Guards `reports` and `handled`, in the handler and again in the checks after the loop.
  std::mutex mutex;
  json reports = json::object();
  std::vector<std::string> handled;
  int emits = 0;

  auto builder = Builder::with_defaults();
  builder.plugin(PluginBuilder("probe").build());
  builder.invoke_handler([&](const App& app, Invoke& call) {
    std::lock_guard lock(mutex);
    handled.push_back(call.command);
    if (call.command == "report") {
      reports[call.args.value("name", "")] = call.args.value("value", json());
      call.responder.resolve("null");
      // The answer goes out before `exit`. A "failure" also ends with code 0, so the test has to
      // look for that report separately.
      if (call.args["name"] == "done" || call.args["name"] == "failure") app.exit(0);
    } else if (call.command == "echo") {
      // `resolve` takes JSON text, so a string has to be dumped with its quotes and escapes;
      // "null" is JSON too. `reject` takes plain text, which reaches the page as it is.
      call.responder.resolve(json(call.args["text"]).dump());
    } else if (call.command == "refuse_me") {
      // Answered from another thread, as a command task does.
      std::thread([responder = call.responder] { responder.reject("Keine Berechtigung für ä"); }).detach();
    } else if (call.command == "emit") {
      ++emits;
      // Emitted from another thread with a copy of `app`, since the handler's reference may be
      // gone by then. The event can arrive before or after this call's answer, so the page waits
      // for the event itself.
      std::thread([app] { app.emit("qor-probe", json{{"n", 1}, {"text", "ü"}}); }).detach();
      call.responder.resolve("null");
    } else {
      // False means that no handler knows the command; the shell then refuses the call with a text
      // that names it. "granted_unknown" ends here.
      return false;
    }
    return true;
  });
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  int code = run_until_done(app);
  ASSERT_EQ(code, 0) << "the page did not finish: " << reports.dump();

  std::lock_guard lock(mutex);
  // Checked before the values, since a page that threw midway leaves later reports out.
  ASSERT_FALSE(reports.contains("failure")) << reports["failure"];
  EXPECT_EQ(reports["flag"], true);
  EXPECT_EQ(reports["echo"], "ä \"q\" \\ ");
  EXPECT_EQ(reports["refused_by_handler"], "Keine Berechtigung für ä");
  // Only the command's name is looked for, so the refusals may be reworded without breaking this
  // test.
  EXPECT_NE(reports["not_granted"].get<std::string>().find("not_granted"), std::string::npos);
  EXPECT_NE(reports["granted_unknown"].get<std::string>().find("granted_unknown"), std::string::npos);
  EXPECT_NE(reports["plugin_default"].get<std::string>().find("plugin:probe|anything"), std::string::npos);
  EXPECT_EQ(reports["event"], (json{{"n", 1}, {"text", "ü"}}));
  EXPECT_EQ(emits, 2) << "the second emit went to no listener";
  // The frame gets neither the bridge functions nor the native handler. The top page does not see
  // the handler either: it lives in a script world of its own, the one named "qor-bridge" in the
  // test of held calls below.
  EXPECT_EQ(reports["frame"],
            (json{{"invoke", "undefined"}, {"flag", "undefined"}, {"frameHandler", "undefined"}, {"topHandler", "undefined"}}));
  // The frame dispatched a well-formed "report" call on its own document; had anything relayed it,
  // this entry would exist.
  EXPECT_FALSE(reports.contains("from_frame"));
  // `handled` holds what got as far as the test's handler, so a call that was checked too late or
  // passed on by mistake shows here even if the page was refused in the end.
  for (const auto& name : handled) {
    EXPECT_NE(name, "not_granted") << "an ungranted call reached the handler";
    EXPECT_NE(name, "plugin:event|listen") << "the shell answers its own commands";
  }

  const auto& served = reports["assets"];
  EXPECT_EQ(served["page"]["status"], 200);
  EXPECT_EQ(served["page"]["type"], "text/html; charset=utf-8");
  // Worked out from a fresh context for the same key, since a page's policy depends on the page
  // and is not simply the base policy.
  EXPECT_EQ(served["page"]["csp"], page_policy(context(), "/index.html"));
  EXPECT_EQ(served["script"]["type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(served["script"]["csp"], kPolicy);
  EXPECT_EQ(served["missing"]["status"], 404);
  // An answer without a file still carries the policy.
  EXPECT_EQ(served["missing"]["csp"], kPolicy);
}

// Posted straight to the native handler from the bridge's own world, past the relay's count: five calls
// of 2 MB sent without waiting while the handler holds them unanswered. Four fit the window's bound on
// held call data, the fifth is refused at once with its own text, and once the four are answered a call
// of the same size is taken again.
constexpr const char* kHeldCalls = R"JS(
(async () => {
  const post = (id, command, args) => window.webkit.messageHandlers.qor
    .postMessage(JSON.stringify({ origin: location.origin, call: JSON.stringify({ id, command, args }) }))
    .then(() => "posted", (error) => JSON.parse(String(error.message || error)));
  const pad = "x".repeat(2000000);
  const held = [1, 2, 3, 4, 5].map((id) => post(id, "hold", { pad }));
  await post(10, "report", { name: "fifth", value: await held[4] });
  await post(11, "report", { name: "release", value: true });
  await post(12, "report", { name: "held", value: await Promise.all(held.slice(0, 4)) });
  await post(13, "report", { name: "again", value: await post(6, "hold", { pad }) });
  await post(14, "report", { name: "done", value: true });
})();
)JS";

TEST_F(ShellWindow, TheShellHoldsAtMostItsBoundOfUnansweredCallData) {
  // Only signals that the page and its bridge are up; the calls under test are started from the
  // native side once this report arrives.
  assets_.files["/probe.js"] = R"JS(invokeCommand("report", { name: "ready", value: true });)JS";
  json reports = json::object();
  // Copies of the responders keep the calls open: a call stays unanswered, and its data counted,
  // until `resolve` is called on one of them.
  std::vector<Responder> held;
  bool released = false;
  auto builder = Builder::with_defaults();
  builder.invoke_handler([&](const App& app, Invoke& call) {  // on the main thread
    if (call.command == "hold") {
      // Once "release" has come, a held command is answered at once. That is what lets call 6
      // finish without a second release.
      if (released) call.responder.resolve("null");
      else held.push_back(call.responder);
      return true;
    }
    if (call.command != "report") return false;
    const std::string name = call.args.value("name", "");
    reports[name] = call.args.value("value", json());
    call.responder.resolve("null");
    if (name == "ready") {
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app.window("main")->native_window())));
      // Run in the world "qor-bridge", because the native handler is not visible from the page's
      // own world.
      webkit_web_view_evaluate_javascript(view, kHeldCalls, -1, "qor-bridge", nullptr, nullptr, nullptr, nullptr);
    } else if (name == "release") {
      released = true;
      // Frees all four at a time. The script posted "release" without awaiting any of them, so
      // this is the only way they get answered.
      for (auto& responder : held) responder.resolve("null");
    } else if (name == "done") {
      app.exit(0);
    }
    return true;
  });
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  ASSERT_EQ(run_until_done(app), 0) << reports.dump();

  // The script gives "posted" for a fulfilled post and parses the text of a rejected one. These
  // objects are therefore read from rejections: an answer travels that way even when its `ok` is
  // true.
  const auto answered = [](int id) { return json{{"kind", "answer"}, {"id", id}, {"ok", true}, {"text", "null"}}; };
  const json four = {answered(1), answered(2), answered(3), answered(4)};
  // Four calls carry about 8 MB together, the fifth would make it about 10 MB. Its refusal has a
  // null id, so it cannot be matched by id; the script knows it by the promise of its own post.
  EXPECT_EQ(reports["fifth"], (json{{"kind", "answer"}, {"id", nullptr}, {"ok", false}, {"text", kCallDataWaiting}}));
  EXPECT_EQ(reports["held"], four);
  // The same size is taken again after the release, so answered calls no longer count towards the
  // bound.
  EXPECT_EQ(reports["again"], answered(6));
}

TEST_F(ShellWindow, MainThreadCallsFailOnceTheLoopHasEnded) {
  auto builder = Builder::with_defaults();
  std::vector<WindowEventKind> events;
  builder.on_window_event([&](const App&, const Window& window, const WindowEvent& event) {
    EXPECT_EQ(window.label(), "main");
    events.push_back(event.kind);
  });
  // The second hook gets the built app, and here it closes the window straight away, so the loop
  // ends by itself without any page taking part.
  builder.hooks({std::nullopt, [](const App& app) { app.window("main")->close(); }, std::nullopt});
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  std::optional<Window> main_window;
  std::vector<RunEventKind> run_events;
  int code = app.parts()->run_loop(app, [&](const App& a, const RunEvent& event) {
    run_events.push_back(event.kind);
    // Were this call queued instead, the wait would block the very thread that has to run it, and
    // the loop would never go on.
    if (event.kind == RunEventKind::Ready) a.run_on_main([&] { return 0; }).wait();  // on the main thread: at once
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run_events, (std::vector{RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit}));
  // Only the last two events are fixed. Others may come before them, so the list is not compared
  // as a whole.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], WindowEventKind::CloseRequested);
  EXPECT_EQ(events.back(), WindowEventKind::Destroyed);
  std::optional<int> after;
  // Asked from another thread, where the call cannot simply run in place. With the loop gone
  // nothing would ever take it from a queue, so the wait has to come back empty instead of
  // blocking.
  std::thread([&] { after = app.run_on_main([] { return 1; }).wait(); }).join();
  EXPECT_FALSE(after);
}

// ---- A close that a listener keeps.

// The page holds its unload as the test tells it (`window.hold`), and replaces the DOM functions that
// the shell's question uses: they are not the ones the question runs with.
constexpr const char* kHoldingPage = R"JS(
  window.hold = "prevent";
  addEventListener("beforeunload", (event) => {
    if (window.hold === "prevent") event.preventDefault();
    if (window.hold === "return") event.returnValue = "bleib";
  });
  Document.prototype.createEvent = () => { throw new Error("not the shell's"); };
  window.dispatchEvent = () => true;
  invokeCommand("report", { name: "ready" });
)JS";

// Runs `script` in the page's own world, then `then`.
void run_in_page(WebKitWebView* view, const std::string& script, std::function<void()> then) {
  using Then = std::function<void()>;
  // The null world name means the page's own world, so the script sees the page's `window` and
  // whatever the page has replaced on it.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        // Takes back the heap copy made for the call below, so it is freed after it has run, also
        // when the script failed.
        std::unique_ptr<Then> next(static_cast<Then*>(p));
        // A failed script gives null here and is passed over: `then` runs either way. The value
        // itself is not needed, only released.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          g_object_unref(value);
        }
        (*next)();
      },
      new Then(std::move(then)));
}

// Gives a borrowed widget, or null when no message dialog is visible; with several, the last in
// GTK's list. Main thread only, as it walks GTK's windows.
GtkWidget* shown_message_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  }
  g_list_free(windows);
  return found;
}

std::string text_of(GtkWidget* dialog) {
  gchar* text = nullptr;
  // g_object_get hands out a copy of the string, which the caller frees; a missing text becomes an
  // empty string.
  g_object_get(dialog, "text", &text, nullptr);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

// A listener keeps the close: the window stays with the listener's notice (its own title, not modal,
// for the window), and the page is asked whether it holds its unload, by preventDefault or by its
// return value, until it lets go. The notice's button then ends the window and the loop with code 0.
TEST_F(ShellWindow, AKeptCloseLeavesTheWindowWithItsNoticeAndAsksThePage) {
  assets_.files["/probe.js"] = kHoldingPage;
  struct Seen {
    std::vector<WindowEventKind> events;
    std::vector<bool> answers;
    std::string title, text, changed_text;
    bool for_main = false, modal = true;
  } seen;
  // One way of holding per step, in this order. "none" matches neither test in the page's
  // listener, so the expected answers are true, true, false.
  const std::vector<std::string> holds = {"prevent", "return", "none"};
  auto view_of = [](const Window& window) {
    return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.native_window())));
  };
  // Each step sets `window.hold`, asks the page, and starts the next step from the answer, so two
  // questions are never open together. The function captures itself by reference and lives in the
  // test body, which stays until the loop has ended; `window` is captured as a copy, since the
  // event's reference does not last that long.
  std::function<void(const Window&, std::size_t)> ask = [&](const Window& window, std::size_t step) {
    run_in_page(view_of(window), "window.hold = '" + holds[step] + "';", [&, window, step] {
      window.ask_page_to_close([&, window, step](bool held) {
        seen.answers.push_back(held);
        // The notice is looked at only after the last answer, so it must have stayed up through
        // all three questions.
        if (step + 1 < holds.size()) {
          ask(window, step + 1);
          return;
        }
        GtkWidget* notice = shown_message_dialog();
        // A failed assertion only leaves this callback. The window then stays open and the
        // deadline ends the loop.
        ASSERT_NE(notice, nullptr);
        seen.title = gtk_window_get_title(GTK_WINDOW(notice));
        seen.text = text_of(notice);
        seen.for_main = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(notice))) == window.native_window();
        seen.modal = gtk_window_get_modal(GTK_WINDOW(notice));
        // Changes the notice in place: the text is read again from the same widget, so a
        // replacement dialog would not pass.
        window.set_notice_text("Die Seite lässt los");
        seen.changed_text = text_of(notice);
        // Presses the notice's button, which runs the action given to show_notice below and
        // destroys the window.
        gtk_dialog_response(GTK_DIALOG(notice), GTK_RESPONSE_ACCEPT);
      });
    });
  };
  auto builder = Builder::with_defaults();
  builder.on_window_event([&](const App&, const Window& window, const WindowEvent& event) {
    seen.events.push_back(event.kind);
    if (event.kind != WindowEventKind::CloseRequested) return;
    // Has to be called within the handler, while the close is still being decided; without it the
    // window would go on closing and leave no page to ask.
    event.close.prevent();
    window.show_notice({"Wird geschlossen", "Wartet auf ä", "Sofort", [window] { window.destroy(); }});
    ask(window, 0);
  });
  builder.invoke_handler([&](const App& app, Invoke& call) {
    if (call.command != "report") return false;
    call.responder.resolve("null");
    // Closes only after the page has reported. Its unload listener is added before that report, so
    // it is in place by now.
    app.window("main")->close();
    return true;
  });
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  ASSERT_EQ(run_until_done(app), 0);

  EXPECT_EQ(seen.answers, (std::vector{true, true, false}));
  EXPECT_EQ(seen.title, "Wird geschlossen");
  EXPECT_EQ(seen.text, "Wartet auf ä");
  EXPECT_EQ(seen.changed_text, "Die Seite lässt los");
  EXPECT_TRUE(seen.for_main);
  EXPECT_FALSE(seen.modal);
  // One request only: neither the questions to the page nor `destroy` count as a new one, which
  // would bring up the notice a second time.
  EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), WindowEventKind::CloseRequested), 1);
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events.back(), WindowEventKind::Destroyed);
}

// A real drag with the pointer (XTest) from a window of ours that offers a link to a page the shell
// would serve: with drag and drop on, the shell keeps the drop and the view stays where it is.
TEST_F(ShellWindow, ADropNeverNavigatesTheWindow) {
  std::optional<std::string> before, after;
  auto builder = Builder::with_defaults();
  builder.hooks({std::nullopt, [&](const App& app) {
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
    // With 120 by 120 at (1100, 100), the press at (1160, 160) hits the middle of this window, to
    // the right of a main window 980 wide that starts at the left edge.
    gtk_window_move(GTK_WINDOW(source), 1100, 100);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), area);
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // The drag starts from this box with button 1 held, and offers its data as a URI list, the
    // form in which links are dropped.
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    auto offer = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint) {
      const gchar* uris[] = {"qor://localhost/dropped.html", nullptr};
      gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
    };
    g_signal_connect(area, "drag-data-get", G_CALLBACK(offer), nullptr);
    gtk_widget_show_all(source);
    // The pointer is driven from a thread of its own, because the main loop has to keep running to
    // see the motion and carry the drag. `before` and `after` live in the test body, which stays
    // until this thread calls `exit`.
    std::thread([app, &before, &after] {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the page loads, the source window maps
      before = app.window("main")->url().wait();
      // A connection of its own, so GDK's, which the main thread uses, is left alone.
      Display* display = XOpenDisplay(nullptr);
      if (display != nullptr) {
        // Flushed and paused after each move, so the toolkit sees a row of separate motions and
        // not one jump: a drag begins only after the pointer has travelled some way with the
        // button down.
        auto step = [&](int x, int y) {
          XTestFakeMotionEvent(display, -1, x, y, 0);
          XFlush(display);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        };
        step(1160, 160);
        XTestFakeButtonEvent(display, 1, 1, 0);
        XFlush(display);
        // Goes left and down in even steps: i = 1 gives (1138, 168), i = 30 gives (500, 400).
        for (int i = 1; i <= 30; ++i) step(1160 - i * 22, 160 + i * 8);
        // One more small move inside the target before the release. (490, 400) is the middle of a
        // 980 by 800 window at the screen's origin.
        step(490, 400);
        XTestFakeButtonEvent(display, 1, 0, 0);
        XFlush(display);
        XCloseDisplay(display);
      }
      // Leaves time for a navigation to begin, since an address read right after the release would
      // prove nothing.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      after = app.window("main")->url().wait();
      app.exit(0);
    }).detach();
  }, std::nullopt});
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  EXPECT_EQ(run_until_done(app), 0);
  // `before` is checked on its own first: two empty values would also be equal.
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, "qor://localhost/index.html");
  EXPECT_EQ(after, before) << "the drop navigated the window";
}

// A real right click (XTest) in the window: outside a text field no menu is shown; over one the menu
// that would be shown holds editing entries only. A handler of the test connected after the shell's
// sees the menu only when the shell lets it be shown.
TEST_F(ShellWindow, TheContextMenuShowsOnlyEditingEntriesAndOnlyOverTextFields) {
  // The page policy allows no inline styles, so the layout comes from a style sheet of the table.
  assets_.files["/index.html"] =
      "<!doctype html><html><head><link rel=\"stylesheet\" href=\"/field.css\"></head>"
      "<body><input id=\"field\" value=\"text\"><p>plain</p></body></html>";
  // Puts the field at the top left, 400 by 100, so (200, 50) is inside it, and (200, 600) is in
  // the empty body far below.
  assets_.files["/field.css"] =
      "body{margin:0;height:100vh} #field{position:fixed;left:0;top:0;width:400px;height:100px} p{margin-top:300px}";
  struct Seen {
    // The phase is set by the clicking thread and read by the menu handler on the main thread.
    std::mutex mutex;
    int phase = 0;                              // 1: over plain text, 2: over the field
    std::map<int, std::vector<int>> menus;      // phase -> stock actions of the menu shown (-1: separator)
  } seen;
  auto builder = Builder::with_defaults();
  builder.hooks({std::nullopt, [&](const App& app) {
    auto* window = static_cast<GtkWidget*>(app.window("main")->native_window());
    ASSERT_NE(window, nullptr);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    auto record = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer p) -> gboolean {
      auto* s = static_cast<Seen*>(p);
      std::lock_guard lock(s->mutex);
      // Taking the entry creates it, so even an empty menu that reaches this handler counts as
      // shown in that phase.
      auto& items = s->menus[s->phase];
      for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        items.push_back(webkit_context_menu_item_is_separator(item) ? -1 : webkit_context_menu_item_get_stock_action(item));
      }
      return TRUE;  // never shown: the test only looks
    };
    g_signal_connect(view, "context-menu", G_CALLBACK(record), &seen);
    std::thread([app, &seen] {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the page loads
      // Where the view is on the screen; nothing when the window is gone.
      auto origin = app.run_on_main([&] {
        auto* w = static_cast<GtkWidget*>(app.window("main")->native_window());
        int x = 0, y = 0;
        if (w != nullptr && gtk_widget_get_window(w) != nullptr) gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
        return std::pair{x, y};
      }).wait();
      Display* display = XOpenDisplay(nullptr);
      if (display != nullptr && origin) {
        auto right_click = [&](int phase, int x, int y) {
          {
            // The phase is set before the click is sent, so the menu it brings up is filed under
            // the right number.
            std::lock_guard lock(seen.mutex);
            seen.phase = phase;
          }
          XTestFakeMotionEvent(display, -1, origin->first + x, origin->second + y, 0);
          XFlush(display);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          XTestFakeButtonEvent(display, 3, 1, 0);
          XTestFakeButtonEvent(display, 3, 0, 0);
          XFlush(display);
          // Long enough for the menu signal to arrive before the next click changes the phase.
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
        };
        right_click(1, 200, 600);
        right_click(2, 200, 50);
        XCloseDisplay(display);
      }
      app.exit(0);
    }).detach();
  }, std::nullopt});
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  EXPECT_EQ(run_until_done(app), 0);
  std::lock_guard lock(seen.mutex);
  EXPECT_FALSE(seen.menus.contains(1)) << "a menu was shown over plain text";
  ASSERT_TRUE(seen.menus.contains(2)) << "no menu over the text field";
  // What may appear, not what must: the entries offered depend on the engine and on the state of
  // the field.
  const std::vector<int> editing = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
                                    WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, -1};
  // At least Paste has to be there, otherwise an empty menu would pass the loop below.
  EXPECT_NE(std::find(seen.menus[2].begin(), seen.menus[2].end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), seen.menus[2].end());
  for (int action : seen.menus[2]) {
    EXPECT_NE(std::find(editing.begin(), editing.end(), action), editing.end()) << "entry " << action << " over the field";
  }
}

// The engine's own menu is turned off outside text fields; over one, only the editing entries stay.
TEST(ContextMenu, OnlyTheEditingEntriesStay) {
  // Needs GTK but no window: the menu is built by hand and given straight to the filter.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Besides the entries, the cases fix what happens to separators: none at the start or end, and
  // no two in a row. In the second case OPEN_LINK goes from between two separators, which become
  // one, while those next to the dropped first and last entries go entirely.
  struct Case {
    std::vector<int> offered;  // stock actions; -1 for a separator
    std::vector<int> kept;
  };
  constexpr int sep = -1;
  const Case cases[] = {
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, sep, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, sep,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {{WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, sep, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT}},
      {{sep, sep}, {}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (int action : c.offered) {
      webkit_context_menu_append(menu, action == sep ? webkit_context_menu_item_new_separator()
                                                     : webkit_context_menu_item_new_from_stock_action(
                                                           static_cast<WebKitContextMenuAction>(action)));
    }
    // The result says whether nothing is left, which has to agree with the list itself; a menu of
    // separators alone counts as empty.
    const bool empty = keep_editing_entries(menu);
    std::vector<int> kept;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
      kept.push_back(webkit_context_menu_item_is_separator(item) ? sep : webkit_context_menu_item_get_stock_action(item));
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(empty, c.kept.empty());
    // The menu took over the items when they were appended, so releasing it releases them too.
    g_object_unref(menu);
  }
}

const char* kDialogs = R"JS(
(async () => {
  const report = (name, value) => invokeCommand("report", { name, value });
  await new Promise((r) => setTimeout(r, 100));
  const answers = {
    alert: alert("Hinweis: ä") ?? null,
    confirmed: confirm("Wirklich senden?"),
    refused: confirm("Wirklich senden?"),
    defaulted: prompt("Eingabe:", "Vorgabe"),
    typed: prompt('Exakt "DELETE" eingeben:'),
    cancelled: prompt("Eingabe:", "Vorgabe"),
  };
  await report("answers", answers);
  await report("done", true);
})();
)JS";

// What a dialog showed, and how it is answered.
struct SeenDialog {
  std::string title, text, entry;
  bool for_main = false;
};
struct DialogAnswers {
  GtkWidget* main = nullptr;
  // Entry i is for the i-th dialog. The size of `seen` is the index of the next one.
  std::vector<std::pair<GtkResponseType, std::string>> plan;  // response, and the text typed first
  std::vector<SeenDialog> seen;
};

// Polls on the main thread for the shell's dialog and answers it as a user would.
gboolean answer_next_dialog(gpointer p) {
  auto* answers = static_cast<DialogAnswers*>(p);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  // Nothing to answer yet, or the plan is used up: a dialog beyond the plan is left standing, and
  // the page then never reports "done".
  if (dialog == nullptr || answers->seen.size() >= answers->plan.size()) return G_SOURCE_CONTINUE;
  SeenDialog seen;
  seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  seen.text = text != nullptr ? text : "";
  g_free(text);
  seen.for_main = answers->main != nullptr && GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(dialog))) == answers->main;
  GtkWidget* entry = nullptr;
  // Only a prompt has an entry, and it is found among the children of the message area; for alert
  // and confirm `entry` stays null.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_ENTRY(c->data)) entry = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  // Read before anything is typed, so this is the default text the page asked for.
  if (entry != nullptr) seen.entry = gtk_entry_get_text(GTK_ENTRY(entry));
  const auto& [response, typed] = answers->plan[answers->seen.size()];
  // An empty text means nothing is typed: the default stays in the field, and OK gives it back to
  // the page.
  if (entry != nullptr && !typed.empty()) gtk_entry_set_text(GTK_ENTRY(entry), typed.c_str());
  // Recorded before the response goes out, so the next dialog is already matched with the next
  // entry of the plan.
  answers->seen.push_back(seen);
  gtk_dialog_response(GTK_DIALOG(dialog), response);
  return G_SOURCE_CONTINUE;
}

// The page's alert, confirm and prompt are the shell's own dialogs for the window main, titled with the
// product name and showing the page's message; the page gets the answer that was given.
// The engine ends the view's web process (as the system would): the page comes back with a working
// bridge and listeners of its own, and a second end moments later shows the shell's notice.
TEST_F(ShellWindow, AnEndedWebProcessLoadsThePageAgainThenTheNotice) {
  assets_.files["/index.html"] = "<!doctype html><html><head><script src=\"/loaded.js\"></script></head><body></body></html>";
  // Reports "loaded" only once the listener is registered, so each such report stands for a page
  // that can already receive events.
  assets_.files["/loaded.js"] = R"JS(
    listenEvent("qor-probe", (event) => invokeCommand("report", { name: "event", value: event.payload }))
      .then(() => invokeCommand("report", { name: "loaded" }));)JS";
  struct Seen {
    int loads = 0;
    std::vector<json> events;
    std::optional<std::string> last_url;
  } seen;
  auto view_of = [](const App& app) {
    return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app.window("main")->native_window())));
  };
  auto builder = Builder::with_defaults();
  builder.invoke_handler([&](const App& app, Invoke& call) {
    if (call.command != "report") return false;
    call.responder.resolve("null");
    // Event reports are handled first and leave early: only "loaded" counts as a load and
    // schedules an end.
    if (call.args["name"] == "event") {
      seen.events.push_back(call.args["value"]);
      return true;
    }
    ++seen.loads;
    // Only the second page is sent an event. Its report shows that the bridge and the new listener
    // both work after the reload.
    if (seen.loads == 2) std::thread([app] { app.emit("qor-probe", json{{"after", "end"}}); }).detach();
    // Ended from the loop, once this answer has gone; the second end follows a moment after the event.
    auto* view = view_of(app);
    // The first end comes after 100 ms. The second waits 600 ms, so the event's report gets
    // through first, but is still well within the 10 s in which the shell shows its notice instead
    // of loading again.
    g_timeout_add(seen.loads == 1 ? 100 : 600, +[](gpointer v) -> gboolean {
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(v));
      return G_SOURCE_REMOVE;
    }, view);
    // Three seconds cover the 600 ms and the loading of the notice. That page sends no report, so
    // the address is read from outside and the loop ended here.
    if (seen.loads == 2) {
      std::thread([app, &seen] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        seen.last_url = app.window("main")->url().wait();
        app.exit(0);
      }).detach();
    }
    return true;
  });
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the loop alone, for the shell's two lines about the ended
  // process.
  int code = run_until_done(app);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, 0) << "loads: " << seen.loads << "\n" << said;
  // Exactly two: a third would mean that the wallet was loaded once more in place of the notice.
  EXPECT_EQ(seen.loads, 2);
  EXPECT_EQ(seen.events, (std::vector<json>{json{{"after", "end"}}}));
  EXPECT_EQ(seen.last_url, "qor://localhost/qor-shell/display-stopped.html");
  EXPECT_NE(said.find("QOR Wallet: the web process ended (was ended), loading the wallet again\n"), std::string::npos) << said;
  EXPECT_NE(said.find("QOR Wallet: the web process ended (was ended) again within 10 s, showing that the display stopped\n"),
            std::string::npos)
      << said;
}

TEST_F(ShellWindow, ScriptDialogsAreTheShellsOwnForTheWindowMain) {
  assets_.files["/probe.js"] = kDialogs;
  std::mutex mutex;
  json reports = json::object();
  auto builder = Builder::with_defaults();
  builder.invoke_handler([&](const App& app, Invoke& call) {
    if (call.command != "report") return false;
    std::lock_guard lock(mutex);
    reports[call.args.value("name", "")] = call.args.value("value", json());
    call.responder.resolve("null");
    if (call.args["name"] == "done") app.exit(0);
    return true;
  });
  DialogAnswers answers;
  // In the script's order: the alert is closed, the first confirm accepted and the second refused,
  // the first prompt accepted unchanged, "DELETE" typed into the next, and the last closed by its
  // window button, which the page must see as a cancel.
  answers.plan = {{GTK_RESPONSE_OK, ""}, {GTK_RESPONSE_OK, ""}, {GTK_RESPONSE_CANCEL, ""},
                  {GTK_RESPONSE_OK, ""}, {GTK_RESPONSE_OK, "DELETE"}, {GTK_RESPONSE_DELETE_EVENT, ""}};
  builder.hooks({std::nullopt, [&](const App& app) {
    // Set before the timer starts, so the first dialog can already be compared with its parent
    // window.
    answers.main = static_cast<GtkWidget*>(app.window("main")->native_window());
    g_timeout_add(50, answer_next_dialog, &answers);
  }, std::nullopt});
  auto built = builder.build(context());
  ASSERT_TRUE(built.app) << built.error;
  App app = *built.app;
  ASSERT_EQ(run_until_done(app), 0) << "the page did not finish";

  std::lock_guard lock(mutex);
  EXPECT_EQ(reports["answers"], (json{{"alert", nullptr}, {"confirmed", true}, {"refused", false},
                                      {"defaulted", "Vorgabe"}, {"typed", "DELETE"}, {"cancelled", nullptr}}));
  // Has to hold before the loop below, which indexes `seen` by the expected dialogs.
  ASSERT_EQ(answers.seen.size(), 6u);
  // Message and the entry's text as first shown. The fifth is empty because that prompt has no
  // default; the typed word shows only in the page's answer.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"Hinweis: ä", ""}, {"Wirklich senden?", ""}, {"Wirklich senden?", ""},
      {"Eingabe:", "Vorgabe"}, {"Exakt \"DELETE\" eingeben:", ""}, {"Eingabe:", "Vorgabe"}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(answers.seen[i].title, "QOR Wallet") << i;
    EXPECT_TRUE(answers.seen[i].for_main) << i;
    EXPECT_EQ(answers.seen[i].text, shown[i].first) << i;
    EXPECT_EQ(answers.seen[i].entry, shown[i].second) << i;
  }
}

// ---- A web address that no browser takes.

const char* kHandoffs = R"JS(
(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  await pause(100);
  location.href = "FIRST_ADDRESS";
  await pause(300);
  location.href = "https://example.invalid/second";
  await pause(300);
  await invokeCommand("report", { name: "asked", value: true });
})();
)JS";

// A desktop without a default browser: the system's data folders without their applications, so the
// launcher finds no handler for web addresses (and no browser can start from this test).
void forget_every_application(const std::filesystem::path& dir) {
  const auto share = dir / "share";
  std::filesystem::create_directories(share);
  // Links the rest of /usr/share into the new folder, so GTK still finds the shared data it looks
  // up there, such as icons and themes.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share")) {
    const auto name = entry.path().filename();
    if (name != "applications") std::filesystem::create_directory_symlink(entry.path(), share / name);
  }
  // An empty folder for the user's own data and settings, so no handler registered there is found
  // either.
  std::filesystem::create_directories(dir / "home");
  ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "home").c_str(), 1);
}

// Filled by the timer below on the main thread and read after the loop; the command handler only
// sets `asked`.
struct HandoffWatch {
  GtkWidget* main = nullptr;
  std::atomic<bool> asked{false};
  int most_shown = 0;  // message dialogs visible at one time
  bool seen = false, answered = false;
  std::string title, text, detail;
  bool for_main = false, detail_selectable = false;
  GtkWidget* dialog = nullptr;  // weak: cleared once destroyed
};

// Runs every 50 ms and does two separate things: it records the first dialog it sees, and later
// answers it. It never ends itself, so whoever starts it has to remove it.
gboolean watch_handoff_dialogs(gpointer p) {
  auto* w = static_cast<HandoffWatch*>(p);
  GList* windows = gtk_window_list_toplevels();
  int shown = 0;
  GtkWidget* dialog = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      dialog = GTK_WIDGET(it->data);
      ++shown;
    }
  }
  g_list_free(windows);
  // Keeps the highest count over all polls, so a second dialog that is up for a short while is not
  // forgotten once it closes.
  w->most_shown = std::max(w->most_shown, shown);
  if (dialog != nullptr && !w->seen) {
    w->seen = true;
    w->title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* text = nullptr;
    gchar* detail = nullptr;
    // Both texts are copies to be freed; either may be null, which is stored as empty.
    g_object_get(dialog, "text", &text, "secondary-text", &detail, nullptr);
    w->text = text != nullptr ? text : "";
    w->detail = detail != nullptr ? detail : "";
    g_free(text);
    g_free(detail);
    w->for_main = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(dialog))) == w->main;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c != nullptr; c = c->next) {
      // The label with the address is known by its text, since the message area holds the main
      // message as a label too.
      if (GTK_IS_LABEL(c->data) && w->detail == gtk_label_get_text(GTK_LABEL(c->data))) {
        w->detail_selectable = gtk_label_get_selectable(GTK_LABEL(c->data));
      }
    }
    g_list_free(children);
  }
  // Answered only once the page has asked twice, so a second dialog would have shown by then.
  if (dialog != nullptr && w->asked && !w->answered) {
    w->answered = true;
    w->dialog = dialog;
    // GObject sets `dialog` back to null when the widget is destroyed. The exit timer in the test
    // waits for that.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&w->dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  return G_SOURCE_CONTINUE;
}

// The desktop's launcher finds no browser: the window tells the user so in a dialog of its own, with
// the launcher's reason and the address to copy, once however often the page asks meanwhile. An
// address too long to copy usefully is shown cut and cannot be selected; one over the hand-off bound is
// handed to no launcher at all, and the dialog says why.
TEST_F(ShellWindow, AHandOffThatNoBrowserTakesIsToldInADialogForTheWindowMain) {
  const std::string lead = "Der Link konnte nicht im Standardbrowser geöffnet werden: ";
  const std::string web = "https://example.invalid/pay?memo=";
  // Fills up with "a" to exactly `size` bytes, so a case can sit right on a bound or one past it.
  const auto padded = [&](std::size_t size) { return web + std::string(size - web.size(), 'a'); };
  const auto cut = [&](std::size_t size) { return padded(size).substr(0, kMaxShownAddress) + "\u2026"; };
  // The cases walk across both bounds: at the one for showing the address is whole and selectable,
  // one byte more and it is cut; one byte over the hand-off bound the reason is the shell's own as
  // well.
  struct Case {
    std::string address;
    std::string reason;  // empty: the launcher's own
    std::string detail;
    bool selectable;
  };
  const Case cases[] = {
      {"https://example.invalid/pay?to=0x01&amount=1", "", "https://example.invalid/pay?to=0x01&amount=1", true},
      {padded(kMaxShownAddress), "", padded(kMaxShownAddress), true},
      {padded(kMaxShownAddress + 1), "", cut(kMaxShownAddress + 1), false},
      {padded(kMaxHandedAddress + 1), "die Adresse ist länger als 32768 Zeichen", cut(kMaxHandedAddress + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.size());
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/qor-no-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    forget_every_application(dir);
    std::string probe = kHandoffs;
    // Puts the case's address into the script. The second address stays the same in each case and
    // must not open a dialog of its own.
    probe.replace(probe.find("FIRST_ADDRESS"), std::strlen("FIRST_ADDRESS"), c.address);
    assets_.files["/probe.js"] = probe;
    HandoffWatch watch;
    auto builder = Builder::with_defaults();
    builder.invoke_handler([&](const App&, Invoke& call) {
      if (call.command != "report") return false;
      call.responder.resolve("null");
      if (call.args["name"] == "asked") watch.asked = true;
      return true;
    });
    builder.hooks({std::nullopt, [&](const App& app) {
      watch.main = static_cast<GtkWidget*>(app.window("main")->native_window());
      g_timeout_add(50, watch_handoff_dialogs, &watch);
      // Ends the loop only once the dialog has been answered and is really destroyed. One that
      // never shows, or stays after its answer, leaves the loop to the 40 s deadline and its code
      // 3.
      g_timeout_add(100, +[](gpointer p) -> gboolean {
        auto* both = static_cast<std::pair<HandoffWatch*, App>*>(p);
        if (!both->first->answered || both->first->dialog != nullptr) return G_SOURCE_CONTINUE;
        // `exit` comes before the delete, since the app it is called on is part of the pair.
        both->second.exit(0);
        delete both;
        return G_SOURCE_REMOVE;
      }, new std::pair<HandoffWatch*, App>(&watch, app));
    }, std::nullopt});
    auto built = builder.build(context());
    ASSERT_TRUE(built.app) << built.error;
    App app = *built.app;
    const int code = run_until_done(app);
    // The watching timer goes on by itself and points to this round's `watch`, so it has to be
    // removed before the next round. The exit timer has other user data and is not touched by
    // this.
    g_source_remove_by_user_data(&watch);
    // Removes the links themselves and does not follow them, so /usr/share stays as it is.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(code, 0) << "the dialog was not shown, or stayed after it was answered";

    EXPECT_EQ(watch.title, "QOR Wallet");
    EXPECT_TRUE(watch.for_main);
    EXPECT_EQ(watch.text.substr(0, lead.size()), lead);
    // The launcher's wording depends on the system, so only its presence is checked; the shell's
    // own reason is compared in full.
    if (c.reason.empty()) {
      EXPECT_GT(watch.text.size(), lead.size()) << "the launcher's reason follows";
    } else {
      EXPECT_EQ(watch.text, lead + c.reason);
    }
    EXPECT_EQ(watch.detail, c.detail);
    EXPECT_EQ(watch.detail_selectable, c.selectable);
    // The page asked for two addresses before the first dialog was answered, and one dialog is all
    // that was ever up.
    EXPECT_EQ(watch.most_shown, 1);
    std::printf("[ shown ] %s | %.80s\n", watch.text.c_str(), watch.detail.c_str());
  }
}

}  // namespace
}  // namespace qor::shell
