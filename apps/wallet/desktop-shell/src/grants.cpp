/*
 * Decides whether a command may run for a window and page: no value means granted, a text is the
 * refusal. An unlisted command is refused, a matching deny beats an allow, and an empty allow list
 * grants nothing.
 */
#include "qor/shell/grants.h"

#include <algorithm>

#include "qor/shell/bridge_message.h"

namespace qor::shell {

namespace {

// A local-only grant falls away on other pages before its labels are compared; this holds for
// denies too.
bool applies(const Grant& grant, std::string_view window_label, bool local_page) {
  if (grant.local_only && !local_page) return false;
  auto matches = [&](const std::vector<std::string>& labels) {
    return std::find(labels.begin(), labels.end(), window_label) != labels.end();
  };
  // Each window has one webview under the same label.
  return matches(grant.window_labels) || matches(grant.webview_labels);
}

}  // namespace

std::optional<std::string> check_command_grant(const std::vector<CommandGrants>& table, std::string_view command,
                                               std::string_view window_label, bool local_page) {
  auto refusal = [&] {
    // `echoed` bounds how much of the command's name is repeated.
    return "Command " + echoed(command) + " is not allowed for this window and page";
  };
  auto entry = std::find_if(table.begin(), table.end(), [&](const CommandGrants& c) { return c.command == command; });
  if (entry == table.end()) return refusal();
  auto granted = [&](const std::vector<Grant>& grants) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) { return applies(g, window_label, local_page); });
  };
  if (granted(entry->deny) || !granted(entry->allow)) return refusal();
  return std::nullopt;
}

}  // namespace qor::shell
