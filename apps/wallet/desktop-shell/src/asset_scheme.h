// The scheme job: the asset scheme `qor` answers every request from the context's asset table with the
// page policy and content type; it is registered as secure and CORS-enabled, not as local.
#pragma once

namespace qor::shell {

struct Shell;

void register_asset_scheme(Shell& shell);

}  // namespace qor::shell
