/*
 * Maps command names to task functions through one constant table. handle_invoke looks the name up
 * with find_command and hands the call over on a match.
 */
#include "host/dispatcher.h"

#include <array>

namespace qor::host {

namespace {

constexpr std::array<CommandEntry, 14> kCommands{{
    {"keystore_load", keystore_load},
    {"keystore_save", keystore_save},
    {"keystore_clear", keystore_clear},
    {"keystore_pick", keystore_pick},
    {"keystore_export", keystore_export},
    {"mining_start", mining_start},
    {"mining_stop", mining_stop},
    {"update_status", update_status},
    {"update_check", update_check},
    {"update_download", update_download},
    {"update_save", update_save},
    {"update_install", update_install},
    {"update_recover", update_recover},
    {"update_health", update_health},
}};

// These are the lengths of "mining_stop" and "keystore_export". A command with a shorter or longer
// name needs them changed, or find_command rejects it before looking at the table.
constexpr std::size_t kShortestName = 11;
constexpr std::size_t kLongestName = 15;

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

std::optional<CommandEntry> find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const auto& entry : kCommands) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

bool handle_invoke(const shell::App& app, shell::Invoke& call) {
  auto entry = find_command(call.command);
  // The call is moved only after a match, so on false the caller still has it whole.
  if (!entry) return false;
  // The task runs until its first step moves it onto an async worker; nobody waits for it.
  entry->start(app, std::move(call));
  return true;
}

}  // namespace qor::host
