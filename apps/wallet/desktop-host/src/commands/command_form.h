// The common form of a native command: arguments taken from the call, the origin guard, checks that need
// no blocking, the work on the blocking pool through `run_blocking`, and one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "qor/shell/app.h"
#include "qor/shell/task.h"

namespace qor::host {

inline constexpr std::string_view kOriginUnavailable = "Wallet origin unavailable";
inline constexpr std::string_view kOriginRestricted = "Native wallet commands are restricted to the local main window";
inline constexpr std::string_view kMainWindowLabel = "main";

// What a command's checks and work give: a JSON value for the reply, or one error text shown unchanged.
class CommandResult {
 public:
  static CommandResult value(nlohmann::json v) { return CommandResult(std::move(v), {}); }
  static CommandResult failure(std::string_view text) { return CommandResult(std::nullopt, std::string(text)); }

  bool ok() const { return value_.has_value(); }
  const nlohmann::json& json() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(std::optional<nlohmann::json> v, std::string e) : value_(std::move(v)), error_(std::move(e)) {}
  std::optional<nlohmann::json> value_;
  std::string error_;
};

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
      if (!done) return CommandResult::failure(fixed_text);
      return std::move(*done);
    }
  };
  return Awaiter{app.runtime().blocking(std::move(work)), fixed_text};
}

// Answers the call: the value as JSON text, or the error text as the rejection.
void answer(const shell::Invoke& call, const CommandResult& result);

// The shell's argument errors, which name the member and the command.
std::string missing_argument(std::string_view member, std::string_view command);
std::string invalid_argument(std::string_view member, std::string_view command, std::string_view expected);

// A string member of the call's arguments; rejects the call with the argument error when it is missing or
// not a JSON string.
std::optional<std::string> take_string(const shell::Invoke& call, std::string_view member);

}  // namespace qor::host
