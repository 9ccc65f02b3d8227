// Answers a GTK file dialog on an X display that has no window manager (Xvfb), the way a person at the
// keyboard would: waits for a viewable top-level window with the given title, gives it the input focus,
// and sends real key events through XTest. "save" selects the name field's text and types the path over
// it; "open" first opens the location field with Ctrl+L; both press Return. "cancel" presses Escape;
// "dismiss" does too, but counts only a window transient for another (a message dialog of a window
// that bears the same title).
// Then waits until the window is gone, typing again in longer steps if it stays open. Exits 0 once the
// dialog was answered and closed, 1 otherwise. Prints the WM_CLASS instance of the dialog's window (the
// program that showed it) and the rounds of keys it took.
// "key" gives a top-level window of that title the focus and presses one key (an X keysym name, with
// "ctrl+" before it for Control), then exits 0 without waiting for anything to close.
// "count" prints how many viewable top-level windows bear the title now, and waits for none.
// "close" asks every viewable top-level window of the title to close, as a window manager does for its
// close button (WM_DELETE_WINDOW), prints how many it asked, and waits for none to go.
// Usage: qor-x11-dialog save|open TITLE PATH
//        qor-x11-dialog cancel|dismiss|count|close TITLE
//        qor-x11-dialog key TITLE KEY
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the host may still be loading the page or the dialog's first folder.
constexpr auto kWaitLimit = std::chrono::seconds(90);
// How long one round of keys may take to close the dialog before it is typed again.
constexpr auto kRoundLimit = std::chrono::seconds(15);
constexpr auto kPollEvery = std::chrono::milliseconds(50);

// Windows come and go between a listing of the tree and a look at one of them; Xlib's default handler
// would end the tool on the BadWindow that follows. The calls report such a failure themselves.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string window_title(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data) XFree(data);
  return title;
}

std::string class_instance(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return "";
  std::string instance = hint.res_name ? hint.res_name : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return instance;
}

bool transient(Display* display, Window window) {
  Window owner = 0;
  return XGetTransientForHint(display, window, &owner) != 0 && owner != 0;
}

// The viewable top-level windows with this title (and transient for another, if asked).
std::vector<Window> find_dialogs(Display* display, const std::string& title, bool transient_only) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return {};
  std::vector<Window> found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.override_redirect) continue;
    if (attributes.map_state == IsViewable && window_title(display, children[i]) == title &&
        (!transient_only || transient(display, children[i]))) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

std::optional<Window> find_dialog(Display* display, const std::string& title, bool transient_only) {
  const auto found = find_dialogs(display, title, transient_only);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Polls until `done` holds or the limit passes.
template <typename Check>
bool wait_until(Clock::duration limit, Check done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollEvery);
  }
  return true;
}

// With no window manager nobody hands a new window the focus. Should the dialog close between two
// keys, the focus goes to no window at all rather than to the one under the pointer.
void focus(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToNone, CurrentTime);
  XSync(display, False);
}

void key(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

bool press(Display* display, KeySym symbol, KeySym modifier = NoSymbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  const KeyCode held = modifier == NoSymbol ? 0 : XKeysymToKeycode(display, modifier);
  if (code == 0 || (modifier != NoSymbol && held == 0)) return false;
  if (held) key(display, held, true);
  key(display, code, true);
  key(display, code, false);
  if (held) key(display, held, false);
  return true;
}

// Printable ASCII only: its keysyms are the characters' own codes, on the first or the shifted level.
bool type_text(Display* display, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
    const KeySym symbol = c;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    if (XkbKeycodeToKeysym(display, code, 0, 0) == symbol) {
      if (!press(display, symbol)) return false;
    } else if (XkbKeycodeToKeysym(display, code, 0, 1) == symbol) {
      if (!press(display, symbol, XK_Shift_L)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The window manager's close request; false when the window does not take it.
bool ask_to_close(Display* display, Window window) {
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom* taken = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(display, window, &taken, &count) != 0) {
    for (int i = 0; i < count; ++i) takes = takes || taken[i] == delete_window;
    XFree(taken);
  }
  if (!takes) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc >= 2 ? argv[1] : "";
  const bool with_path = action == "save" || action == "open";
  const bool escape = action == "cancel" || action == "dismiss";
  const bool one_key = action == "key";
  const bool count = action == "count";
  const bool close = action == "close";
  if (!((with_path && argc == 4) || ((escape || count || close) && argc == 3) || (one_key && argc == 4))) {
    std::fprintf(stderr, "usage: %s save|open TITLE PATH | cancel|dismiss|count|close TITLE | key TITLE KEY\n", argv[0]);
    return 2;
  }
  const bool transient_only = action == "dismiss";
  const std::string title = argv[2];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "the display has no XTest extension\n");
    return 1;
  }
  if (count) {
    std::printf("%zu\n", find_dialogs(display, title, false).size());
    XCloseDisplay(display);
    return 0;
  }
  if (close) {
    int asked = 0;
    for (Window window : find_dialogs(display, title, false)) asked += ask_to_close(display, window) ? 1 : 0;
    XSync(display, False);
    XCloseDisplay(display);
    std::printf("%d\n", asked);
    return 0;
  }

  std::optional<Window> dialog;
  if (!wait_until(kWaitLimit, [&] { return (dialog = find_dialog(display, title, transient_only)).has_value(); })) {
    std::fprintf(stderr, "no dialog titled \"%s\" appeared\n", title.c_str());
    return 1;
  }
  const std::string owner = class_instance(display, *dialog);
  if (one_key) {
    std::string name = argv[3];
    const bool control = name.rfind("ctrl+", 0) == 0;
    if (control) name = name.substr(5);
    const KeySym symbol = XStringToKeysym(name.c_str());
    focus(display, *dialog);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (symbol == NoSymbol || !press(display, symbol, control ? XK_Control_L : NoSymbol)) {
      std::fprintf(stderr, "the key \"%s\" could not be typed on this keyboard map\n", argv[3]);
      return 1;
    }
    XCloseDisplay(display);
    std::printf("%s\n", owner.c_str());
    return 0;
  }
  Window previous_focus = None;
  int previous_revert = 0;
  XGetInputFocus(display, &previous_focus, &previous_revert);

  // GTK sets its fields up in steps it finishes later (the location field after Ctrl+L, the typed
  // folder's listing before Return takes the path): keys sent too soon are lost. Each round pauses
  // longer between the steps; a round whose keys were lost leaves the dialog open and is typed again.
  bool closed = false;
  int rounds = 0;
  for (auto settle = std::chrono::milliseconds(250); !closed && settle <= std::chrono::seconds(4); settle *= 2) {
    if (!find_dialog(display, title, transient_only)) break;  // answered by a round that took its time
    ++rounds;
    focus(display, *dialog);
    std::this_thread::sleep_for(settle);
    bool sent = true;
    if (escape) {
      sent = press(display, XK_Escape);
    } else {
      if (action == "open") {
        sent = press(display, XK_l, XK_Control_L);
        std::this_thread::sleep_for(settle);
      }
      sent = sent && press(display, XK_a, XK_Control_L) && type_text(display, argv[3]);
      std::this_thread::sleep_for(settle);
      sent = sent && press(display, XK_Return);
    }
    if (!sent) {
      std::fprintf(stderr, "a key could not be typed on this keyboard map\n");
      return 1;
    }
    closed = wait_until(kRoundLimit, [&] { return !find_dialog(display, title, transient_only).has_value(); });
  }
  if (!closed && find_dialog(display, title, transient_only)) {
    std::fprintf(stderr, "the dialog \"%s\" is still open\n", title.c_str());
    return 1;
  }
  // Back to the window that had the focus before, so that it still takes keys.
  if (previous_focus != None && previous_focus != PointerRoot) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, previous_focus, &attributes) != 0 && attributes.map_state == IsViewable) {
      XSetInputFocus(display, previous_focus, RevertToParent, CurrentTime);
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  std::printf("%s %d\n", owner.c_str(), rounds);
  return 0;
}
