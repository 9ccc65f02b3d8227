/*
 * Turns an application event into a script call in the web views that listen for it. Both entry
 * points move to the main thread, where deliver copies the window list and evaluates one
 * __qorDeliver call per view with matching listener ids.
 */
#include "page_events.h"

#include <webkit2/webkit2.h>

#include "bridge_scripts.h"
#include "shell.h"

namespace qor::shell {

namespace {

void deliver(Shell& shell, const std::string& event, const nlohmann::json& payload) {
  // The shared pointers keep the entries alive after the mutex is released, so it is not held
  // during the WebKit calls.
  std::vector<std::shared_ptr<WindowEntry>> entries;
  {
    std::lock_guard lock(shell.windows_mutex);
    for (auto& [label, entry] : shell.windows) entries.push_back(entry);
  }
  for (auto& entry : entries) {
    if (entry->view == nullptr) continue;
    nlohmann::json ids = nlohmann::json::array();
    for (auto& [id, name] : entry->listeners) {
      if (name == event) ids.push_back(id);
    }
    if (ids.empty()) continue;
    nlohmann::json message{{"kind", "event"}, {"event", event}, {"payload", payload}, {"listeners", ids}};
    // Invalid UTF-8 in a payload becomes a replacement character; the default handler would throw
    // here.
    const auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The second dump quotes and escapes the text as a string literal: {"a":1} is passed as
    // "{\"a\":1}", a string rather than an object.
    const auto script = "__qorDeliver(" + nlohmann::json(text).dump() + ")";
    webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, bridge::kWorld, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

}  // namespace

void emit_to_pages(Shell& shell, const std::string& event, const nlohmann::json& payload) {
  on_main_thread(*shell.main, [&shell, event, payload] { deliver(shell, event, payload); });
}

void emit_while_shown(Shell& shell, const std::string& label, std::uint64_t document, const std::string& event,
                      const nlohmann::json& payload) {
  // Decided on the main thread, where documents are replaced: nothing queued before a replacement
  // reaches the next document.
  on_main_thread(*shell.main, [&shell, label, document, event, payload] {
    std::shared_ptr<WindowEntry> entry;
    {
      std::lock_guard lock(shell.windows_mutex);
      auto found = shell.windows.find(label);
      if (found != shell.windows.end()) entry = found->second;
    }
    if (!entry || entry->view == nullptr || entry->document != document) return;
    deliver(shell, event, payload);
  });
}

}  // namespace qor::shell
