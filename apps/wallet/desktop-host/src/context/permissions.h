// Command permissions of the window `main`: the permission manifests, the window's one capability and
// the grant table resolved from them.
#pragma once

#include <vector>

#include "qor/shell/context.h"

namespace qor::host {

// The application's manifest "__app-acl__", the shell's own ("core", "core:event") and the inline
// plug-in "qor-device".
std::vector<shell::PermissionManifest> permission_manifests();

// The one capability: window `main`, local pages only, core:default and the fourteen allow- permissions.
std::vector<shell::Capability> capabilities();

// Resolves every capability's permissions through the manifests into command name -> grants, sorted
// by command name. Throws std::runtime_error on an unknown permission or a window pattern that does
// not compile.
std::vector<shell::CommandGrants> resolve_grants(const std::vector<shell::PermissionManifest>& manifests,
                                                 const std::vector<shell::Capability>& capabilities);

}  // namespace qor::host
