// The shell's permission check: a page call reaches a handler only when a grant of the context's grant
// table applies to the calling window and page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/shell/context.h"

namespace qor::shell {

// The shell's own commands behind `core:default`: the event subscription and its removal.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";

// Nothing when a grant allows the call and none denies it; otherwise the refusal text, naming the command.
std::optional<std::string> check_command_grant(const std::vector<CommandGrants>& table, std::string_view command,
                                               std::string_view window_label, bool local_page);

}  // namespace qor::shell
