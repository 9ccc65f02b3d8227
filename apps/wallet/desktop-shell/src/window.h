// The window job: a GTK window with its one webview under the same label, its signals turned into
// window events, and the answers to the main-thread questions (address, visible, minimised).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "qor/shell/app.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace qor::shell {

struct Shell;

struct WindowEntry : WindowCore {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // cleared once destroyed
  WebKitWebView* view = nullptr;
  std::map<long long, std::string> listeners;  // event listener id -> event name, for the current page
  std::map<std::uint64_t, std::function<void()>> ties;  // what the current page opened, closed with it
  std::uint64_t next_tie = 0;
  std::uint64_t document = 0;                  // counts documents gone; an answer for an older one is dropped
  std::string start_address;                   // loaded at start and again after the web process has ended
  std::optional<std::chrono::steady_clock::time_point> web_process_ended;
  GtkWidget* native_notice = nullptr;          // shown in the view's place (the view held aside) while set
  GtkWidget* notice = nullptr;                 // the dialog of show_notice; cleared once destroyed
  int last_width = 0, last_height = 0, last_x = 0, last_y = 0;

  std::optional<std::string> current_url() override;
  std::optional<bool> visible() override;
  std::optional<bool> minimized() override;
  std::optional<std::uint64_t> shown_document() override;
  void* native_window() override;
  void close() override;
  std::optional<std::uint64_t> tie_to_document(std::uint64_t document, std::function<void()> close) override;
  void untie(std::uint64_t tie) override;
  void destroy() override;
  void show_notice(WindowNotice notice) override;
  void set_notice_text(const std::string& text) override;
  void ask_page_to_close(std::function<void(bool holds)> answer) override;
  // The page's document is gone (a new one has committed, or its web process has ended): its listeners,
  // its pending answers and what it opened go with it.
  void document_gone();
};

// Creates the window of `config`, with the bridge in its view, and loads the start page (unless a
// WebDriver session decides what the view loads).
void create_window(Shell& shell, const WindowConfig& config);

}  // namespace qor::shell
