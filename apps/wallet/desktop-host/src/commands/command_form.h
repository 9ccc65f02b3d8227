// The common form of a native command: arguments taken from the call, the origin guard, checks that need
// no blocking, the work on the blocking pool through `run_blocking`, and one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "qor/base/result.h"
#include "qor/shell/app.h"
#include "qor/shell/task.h"

namespace qor::host {

inline constexpr std::string_view kOriginUnavailable = "Wallet origin unavailable";
inline constexpr std::string_view kOriginRestricted = "Native wallet commands are restricted to the local main window";
inline constexpr std::string_view kMainWindowLabel = "main";

// What a command's checks and work give: a JSON value for the reply, or one error text shown unchanged.
using CommandResult = Result<nlohmann::json>;

// The origin guard on an address already read: nothing, or one of the two texts above. A missing
// address (it could not be read) wins over the label.
std::optional<std::string> check_local_main_window(std::string_view label, const std::optional<std::string>& url);

// The origin guard: asks the main thread for the calling webview's address and checks it with the label.
shell::Task<std::optional<std::string>> ensure_local_main_window(shell::Window window);

// Runs the guard and rejects the call with its text; true when the call may go on.
shell::Task<bool> guard_passes(shell::Invoke& call);

// Runs `work` on the blocking pool and waits for it without holding the task's worker; when the work
// throws or cannot start, the command's `fixed_text` is the result.
template <typename Work>
auto run_blocking(const shell::App& app, Work work, std::string_view fixed_text) {
  using Inner = decltype(app.runtime().blocking(std::move(work)));
  struct Awaiter {
    Inner inner;
    std::string_view fixed_text;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) { inner.await_suspend(task); }
    CommandResult await_resume() {
      auto done = inner.await_resume();
      if (!done) return CommandResult(fail(fixed_text));
      return std::move(*done);
    }
  };
  return Awaiter{app.runtime().blocking(std::move(work)), fixed_text};
}

// Answers the call: the value as JSON text, or the error text as the rejection.
void answer(const shell::Invoke& call, const CommandResult& result);

// The shell's argument error: "invalid args `key` for command `name`: " and the reader's reason.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);
// The reasons: a missing key, and a value of another JSON type than `expected` ("a string", "u8", ...).
std::string missing_key(std::string_view command, std::string_view key);
std::string type_reason(const nlohmann::json& value, std::string_view expected);
// The reader's description of a JSON value met where another was expected ("integer `5`", "map", ...).
std::string describe_json_value(const nlohmann::json& value);

// A string member of the call's arguments; rejects the call with the argument error when it is missing or
// not a JSON string.
std::optional<std::string> take_string(const shell::Invoke& call, std::string_view member);

}  // namespace qor::host
