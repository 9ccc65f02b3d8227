// The command dispatcher: finds one of the fourteen native commands by its exact name and starts its
// task; any other name is left to the shell, which answers that no such command exists.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "commands/commands.h"
#include "qor/shell/app.h"

namespace qor::host {

struct CommandEntry {
  std::string_view name;
  CommandTask start;
};

std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or nothing.
std::optional<CommandEntry> find_command(std::string_view name);

// Starts the named command's task with the whole call and returns true, without waiting for it; returns
// false for any other name, leaving the call unanswered for the shell.
bool handle_invoke(const shell::App& app, shell::Invoke& call);

}  // namespace qor::host
