// What the shell's parts share inside the process: the context, the main-thread queue, the handlers the
// builder was given, and the open windows. One Shell lives as long as the process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main_thread_queue.h"
#include "qor/shell/app.h"
#include "qor/shell/uri_launcher.h"
#include "window.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace qor::shell {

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
  std::shared_ptr<UriLauncher> uri_launcher;  // where web addresses asked of a window go
  WebKitWebContext* web_context = nullptr;
  std::mutex windows_mutex;  // the map is read from any thread; entries are touched on the main thread
  std::map<std::string, std::shared_ptr<WindowEntry>> windows;
  RunEventHandler run_handler;
  bool exiting = false;
  int exit_code = 0;

  App app() const { return App(parts); }
  Window handle(const std::shared_ptr<WindowEntry>& entry) const { return Window(entry->label, entry, main, runtime); }

  void window_event(const std::shared_ptr<WindowEntry>& entry, WindowEvent event);
  void run_event(RunEvent event);
  // Ends the loop: exit requested first, then the remaining windows close.
  void request_exit(std::optional<int> code);
};

}  // namespace qor::shell
