#include "commands/command_form.h"

#include "qor/shell/local_origin.h"

namespace qor::host {

std::optional<std::string> check_local_main_window(std::string_view label, const std::optional<std::string>& url) {
  if (!url) return std::string(kOriginUnavailable);
  auto origin = shell::parse_url_origin(*url);
  if (!origin) return std::string(kOriginUnavailable);
  // Only scheme and host count: any port, path, query or fragment of the local origin passes.
  if (!shell::is_local_origin(*origin) || label != kMainWindowLabel) return std::string(kOriginRestricted);
  return std::nullopt;
}

shell::Task<std::optional<std::string>> ensure_local_main_window(shell::Window window) {
  auto query = window.url();
  auto url = co_await query;
  co_return check_local_main_window(window.label(), url);
}

shell::Task<bool> guard_passes(shell::Invoke& call) {
  auto guard = ensure_local_main_window(call.window);
  auto refusal = co_await guard;
  if (!refusal) co_return true;
  call.responder.reject(*refusal);
  co_return false;
}

void answer(const shell::Invoke& call, const CommandResult& result) {
  if (!result.ok()) {
    call.responder.reject(result.error());
    return;
  }
  // The writer escapes quotes, backslashes and control characters; texts stay as they are otherwise.
  call.responder.resolve(result.json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string missing_argument(std::string_view member, std::string_view command) {
  return "Command " + std::string(command) + " is missing the argument " + std::string(member);
}

std::string invalid_argument(std::string_view member, std::string_view command, std::string_view expected) {
  return "Command " + std::string(command) + " got an invalid argument " + std::string(member) + ": expected " +
         std::string(expected);
}

std::optional<std::string> take_string(const shell::Invoke& call, std::string_view member) {
  const std::string key(member);
  if (!call.args.is_object() || !call.args.contains(key)) {
    call.responder.reject(missing_argument(member, call.command));
    return std::nullopt;
  }
  const auto& value = call.args[key];
  if (!value.is_string()) {
    call.responder.reject(invalid_argument(member, call.command, "a string"));
    return std::nullopt;
  }
  return value.get<std::string>();
}

}  // namespace qor::host
