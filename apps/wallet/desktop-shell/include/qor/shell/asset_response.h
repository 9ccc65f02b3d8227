// Answers of the asset scheme: the table's file under the request's path, its content type, and the
// content security policy on every answer (a page's own policy, with its digests, on pages).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qor/shell/context.h"

namespace qor::shell {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string content_security_policy;
  std::vector<std::uint8_t> body;
};

std::string_view content_type_for(std::string_view key);

// The request's address ("qor://localhost/index.html"), read by the WHATWG URL parser: the host must be
// exactly the local host, and the path names the key.
AssetResponse answer_asset_request(const Context& context, std::string_view address);

}  // namespace qor::shell
