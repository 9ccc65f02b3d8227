// Iconifies or restores the host's top-level windows on an X display that has no window manager, the way
// a window manager would: unmapped with WM_STATE Iconic, then mapped again with WM_STATE Normal. (With no
// window manager, GTK's own iconify request goes unanswered.) Acts on every viewable top-level window whose
// WM_CLASS instance is the given name (restore: that this tool iconified) and prints how many it changed.
// Usage: qor-x11-window-state iconify|restore WM_CLASS_INSTANCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool has_instance(Display* display, Window window, const std::string& instance) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = hint.res_name != nullptr && instance == hint.res_name;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

bool is_iconic(Display* display, Window window) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &items, &after, &data) !=
      Success) {
    return false;
  }
  const bool iconic = data != nullptr && format == 32 && items >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
  if (data) XFree(data);
  return iconic;
}

void set_wm_state(Display* display, Window window, long state) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  const long value[2] = {state, None};
  XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "iconify") != 0 && std::strcmp(argv[1], "restore") != 0)) {
    std::fprintf(stderr, "usage: %s iconify|restore WM_CLASS_INSTANCE\n", argv[0]);
    return 2;
  }
  const bool iconify = std::strcmp(argv[1], "iconify") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  int changed = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.override_redirect) continue;
    if (!has_instance(display, children[i], argv[2])) continue;
    if (iconify && attributes.map_state == IsViewable) {
      set_wm_state(display, children[i], IconicState);
      XUnmapWindow(display, children[i]);
      ++changed;
    } else if (!iconify && attributes.map_state == IsUnmapped && is_iconic(display, children[i])) {
      set_wm_state(display, children[i], NormalState);
      XMapWindow(display, children[i]);
      ++changed;
    }
  }
  if (children) XFree(children);
  XSync(display, False);
  XCloseDisplay(display);
  std::printf("%d\n", changed);
  return 0;
}
