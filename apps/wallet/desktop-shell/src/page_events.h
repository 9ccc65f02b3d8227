// The events job: an application event with a JSON payload goes, on the main thread, to every webview
// whose current page listens for it; after the loop has ended it is dropped. An event of what one page
// started is dropped once that page's document is gone.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qor::shell {

struct Shell;

void emit_to_pages(Shell& shell, const std::string& event, const nlohmann::json& payload);

// As emit_to_pages, but dropped once the window `label` no longer shows the document `document`.
void emit_while_shown(Shell& shell, const std::string& label, std::uint64_t document, const std::string& event,
                      const nlohmann::json& payload);

}  // namespace qor::shell
