/*
 * Connects the asset scheme to WebKit. Registration gives WebKit a callback with the Shell as its
 * data; for each request the callback has the answer worked out from the shell's context, wraps
 * body, status and headers in WebKit and libsoup objects, and finishes the request before it
 * returns.
 */
#include "asset_scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "qor/shell/asset_response.h"
#include "qor/shell/local_origin.h"
#include "shell.h"

namespace qor::shell {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  // A missing address becomes an empty one, which is no absolute URL and so gets the 404.
  AssetResponse answer = answer_asset_request(shell->context, address ? address : "");
  // g_bytes_new copies the body, so the stream stays readable after `answer` is destroyed at the
  // end of this function.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over `headers`, which is why they are not released below with the other
  // objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(Shell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  const std::string scheme(kAssetScheme);
  // WebKit keeps the bare pointer to `shell` and has no destroy callback for it, so the Shell must
  // outlive every request of this context.
  webkit_web_context_register_uri_scheme(shell.web_context, scheme.c_str(), serve_asset, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Not registered as local: WebKit gives every document of a local scheme an origin of its own, as for
  // file: pages, so the pages would lose their common origin and its storage.
}

}  // namespace qor::shell
