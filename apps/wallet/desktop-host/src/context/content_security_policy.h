// The one content security policy of the desktop window, written out from its directive table.
#pragma once

#include <string>

namespace qor::host {

// Directives in order, joined by "; ", sources by one blank, no separator after the last directive.
std::string configured_policy();

}  // namespace qor::host
