/*
 * Builds the permission vocabulary of the host and flattens it into one row per command.
 * permission_manifests supplies the allow- and deny- names, capabilities lists those the window
 * asks for, and resolve_grants looks the second up in the first. The lookup runs through Resolver,
 * which follows sets down to single permissions and collects command names with an allow or deny
 * mark. No state is kept between calls, and the manifests come in as an argument, so other
 * capabilities can be resolved against them. An unknown name or a bad label ends the whole
 * resolution with an exception, so no partial table comes back.
 */
#include "permissions.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::host {
namespace {

// An identifier without a colon belongs to this manifest, and its commands are called by their
// bare names.
constexpr std::string_view kAppManifest = "__app-acl__";

// The fourteen native commands of the host.
constexpr std::array<std::string_view, 14> kAppCommands = {
    "keystore_load", "keystore_save",  "keystore_clear",   "keystore_pick",  "keystore_export",
    "mining_start",  "mining_stop",    "update_status",    "update_check",   "update_download",
    "update_save",   "update_install", "update_recover",   "update_health",
};

// Declared by the inline plug-in; granted to no window and served by no handler.
constexpr std::string_view kDevicePlugin = "qor-device";
constexpr std::array<std::string_view, 6> kDeviceCommands = {
    "status", "vaultClear", "vaultExport", "vaultLoad", "vaultPick", "vaultSave",
};

// The shell's own plug-in behind core:default: the event subscription `listenEvent` needs.
constexpr std::string_view kEventPlugin = "core:event";
constexpr std::array<std::string_view, 2> kEventCommands = {"listen", "unlisten"};

constexpr std::string_view kMainWindow = "main";

// With dashes set, "allow-" and "keystore_load" give "allow-keystore-load"; without it,
// "vaultLoad" gives "allow-vaultLoad". Only the command part is rewritten, the prefix is copied as
// it is.
std::string permission_name(std::string_view prefix, std::string_view command, bool dashes) {
  std::string name(prefix);
  for (char c : command) name += (dashes && c == '_') ? '-' : c;
  return name;
}

template <std::size_t N>
shell::PermissionManifest allow_deny_manifest(std::string_view name, const std::array<std::string_view, N>& commands,
                                              bool dashes) {
  shell::PermissionManifest m;
  m.name = std::string(name);
  for (std::string_view command : commands) {
    // The fields are identifier, allowed commands and denied commands, so the two entries differ
    // in which list is filled. The command inside the list keeps its underscores, since calls are
    // matched by that spelling.
    m.permissions.push_back({permission_name("allow-", command, dashes), {std::string(command)}, {}});
    m.permissions.push_back({permission_name("deny-", command, dashes), {}, {std::string(command)}});
  }
  return m;
}

// Commands of a plug-in are called as "plugin:<name>|<command>"; the shell's core plug-ins drop "core:".
std::string qualified_command(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  // Cutting the five characters of "core:" turns "core:event" and "listen" into
  // "plugin:event|listen", while "qor-device" and "status" give "plugin:qor-device|status".
  std::string_view plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Label patterns are plain labels here: letters, digits, "-", "/", ":" and "_"; a pattern holding
// anything else would need a matcher the shell does not have.
std::string compile_label_pattern(std::string_view pattern) {
  // The emptiness test is needed because all_of is true for an empty range.
  bool ok = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
  if (!ok) throw std::runtime_error("window label pattern does not compile: " + std::string(pattern));
  return std::string(pattern);
}

struct Resolved {
  std::string command;
  bool deny;
};

class Resolver {
 public:
  explicit Resolver(const std::vector<shell::PermissionManifest>& manifests) : manifests_(manifests) {}

  void resolve(std::string_view identifier, std::vector<Resolved>& out, int depth = 0) const {
    // The ninth nested level throws, which also ends sets that contain each other instead of
    // recursing without end.
    if (depth > 8) throw std::runtime_error("permission sets nest too deep: " + std::string(identifier));
    // The last colon is the separator because a manifest name may hold one itself:
    // "core:event:default" means "default" in "core:event".
    std::size_t colon = identifier.rfind(':');
    std::string_view manifest_name = colon == std::string_view::npos ? kAppManifest : identifier.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? identifier : identifier.substr(colon + 1);
    const shell::PermissionManifest& m = manifest(manifest_name, identifier);

    const shell::PermissionSet* set = nullptr;
    if (m.default_set && local == m.default_set->identifier) set = &*m.default_set;
    // A named set replaces a default set of the same identifier, and a set of either kind hides a
    // permission of that name.
    for (const auto& s : m.sets) if (s.identifier == local) set = &s;
    if (set) {
      for (const std::string& member : set->permissions) {
        // Members name permissions of the same manifest unless they carry a plug-in prefix.
        bool qualified = member.find(':') != std::string::npos || m.name == kAppManifest;
        // Inside "core:event" the member "allow-listen" becomes "core:event:allow-listen";
        // "core:event:default" inside "core" has its colon already and passes unchanged.
        resolve(qualified ? member : m.name + ":" + member, out, depth + 1);
      }
      // A set without members also ends here: "qor-device:default" is known and grants nothing,
      // rather than being refused as unknown.
      return;
    }
    for (const auto& p : m.permissions) {
      if (p.identifier != local) continue;
      for (const auto& c : p.allow) out.push_back({qualified_command(m.name, c), false});
      for (const auto& c : p.deny) out.push_back({qualified_command(m.name, c), true});
      return;
    }
    throw std::runtime_error("unknown permission: " + std::string(identifier));
  }

 private:
  const shell::PermissionManifest& manifest(std::string_view name, std::string_view identifier) const {
    for (const auto& m : manifests_) if (m.name == name) return m;
    throw std::runtime_error("permission of an unknown plug-in: " + std::string(identifier));
  }

  // Held by reference, so the vector must outlive the resolver.
  const std::vector<shell::PermissionManifest>& manifests_;
};

}  // namespace

std::vector<shell::PermissionManifest> permission_manifests() {
  std::vector<shell::PermissionManifest> manifests;
  manifests.push_back(allow_deny_manifest(kAppManifest, kAppCommands, true));

  shell::PermissionManifest core;
  core.name = "core";
  core.default_set = shell::PermissionSet{"default", "Default core plugins set.", {"core:event:default"}};
  manifests.push_back(std::move(core));

  shell::PermissionManifest event;
  event.name = std::string(kEventPlugin);
  for (std::string_view command : kEventCommands) {
    event.permissions.push_back({permission_name("allow-", command, true), {std::string(command)}, {}});
    event.permissions.push_back({permission_name("deny-", command, true), {}, {std::string(command)}});
  }
  event.default_set = shell::PermissionSet{"default", "Subscribing to and unsubscribing from events.",
                                           {"allow-listen", "allow-unlisten"}};
  manifests.push_back(std::move(event));

  shell::PermissionManifest device = allow_deny_manifest(kDevicePlugin, kDeviceCommands, false);
  device.default_set = shell::PermissionSet{"default", "", {}};
  manifests.push_back(std::move(device));
  return manifests;
}

std::vector<shell::Capability> capabilities() {
  shell::Capability main;
  main.identifier = "main-window";
  main.local = true;
  main.windows = {std::string(kMainWindow)};
  main.permissions.push_back("core:default");
  for (std::string_view command : kAppCommands) main.permissions.push_back(permission_name("allow-", command, true));
  return {main};
}

std::vector<shell::CommandGrants> resolve_grants(const std::vector<shell::PermissionManifest>& manifests,
                                                 const std::vector<shell::Capability>& capabilities) {
  Resolver resolver(manifests);
  std::map<std::string, shell::CommandGrants> table;
  for (const shell::Capability& cap : capabilities) {
    shell::Grant grant;
    grant.local_only = cap.local;
    // Labels are checked before the permissions are resolved, and the finished grant is then
    // copied into each row the capability reaches.
    for (const auto& w : cap.windows) grant.window_labels.push_back(compile_label_pattern(w));
    for (const auto& w : cap.webviews) grant.webview_labels.push_back(compile_label_pattern(w));
    std::vector<Resolved> resolved;
    for (const std::string& permission : cap.permissions) resolver.resolve(permission, resolved);
    for (const Resolved& r : resolved) {
      // The first use of a command creates its row. A command reached twice by one capability gets
      // the grant twice, and allow and deny entries stand side by side, neither cancelling the
      // other.
      shell::CommandGrants& row = table[r.command];
      row.command = r.command;
      (r.deny ? row.deny : row.allow).push_back(grant);
    }
  }
  std::vector<shell::CommandGrants> out;
  out.reserve(table.size());
  for (auto& [name, row] : table) out.push_back(std::move(row));
  return out;
}

}  // namespace qor::host
