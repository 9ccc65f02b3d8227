// Assembles the application context once at start-up: identity, window `main`, policy, build settings,
// icons, permission data and the embedded asset table.
#pragma once

#include "qor/shell/context.h"

namespace qor::host {

// Throws std::runtime_error when a configured value (development address, version, window pattern)
// does not parse; the host ends with exit code 101 then.
shell::Context build_context();

}  // namespace qor::host
