// The events job: an application event with a JSON payload goes, on the main thread, to every webview
// whose current page listens for it; after the loop has ended it is dropped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qor::shell {

struct Shell;

void emit_to_pages(Shell& shell, const std::string& event, const nlohmann::json& payload);

}  // namespace qor::shell
