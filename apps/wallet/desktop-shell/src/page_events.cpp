#include "page_events.h"

#include <webkit2/webkit2.h>

#include "bridge_scripts.h"
#include "shell.h"

namespace qor::shell {

void emit_to_pages(Shell& shell, const std::string& event, const nlohmann::json& payload) {
  on_main_thread(*shell.main, [&shell, event, payload] {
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
      const auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      const auto script = "__qorDeliver(" + nlohmann::json(text).dump() + ")";
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, bridge::kWorld, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  });
}

}  // namespace qor::shell
