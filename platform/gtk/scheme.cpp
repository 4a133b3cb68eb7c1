/*
 * Answers requests on the app scheme from the embedded assets. Only GET and HEAD are served;
 * app_path turns the address into a path, which is looked up in the asset map, and a found file
 * comes back with its content type and, on pages, the policy. Every other case gets a short
 * plain-text error.
 */
#include "platform/gtk/scheme.hpp"

#include "platform/gtk/uri.hpp"

namespace platform::gtk {
namespace {

SchemeResponse plain(int status, std::string reason, std::string_view body) {
  SchemeResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = body;
  return r;
}

}  // namespace

SchemeResponse serve_app_uri(const Assets& assets, std::string_view csp, std::string_view method,
                             std::string_view uri) {
  if (method != "GET" && method != "HEAD")
    return plain(405, "Method Not Allowed", "method not allowed\n");
  std::string path = app_path(uri);
  // An empty path means a foreign origin or broken escapes, so it goes straight to 404 without a
  // lookup.
  auto it = path.empty() ? assets.files.end() : assets.files.find(path);
  if (it == assets.files.end()) return plain(404, "Not Found", "not found\n");

  const Asset& asset = it->second;
  SchemeResponse r;
  r.status = 200;
  r.reason = "OK";
  // WebKit ignores the response's own content type once headers are set: it must be here.
  r.headers.emplace_back("Content-Type", asset.content_type);
  if (asset.is_page && !csp.empty()) r.headers.emplace_back("Content-Security-Policy", csp);
  // HEAD gets the same headers as GET but an empty body.
  r.body = method == "HEAD" ? std::string_view{} : asset.bytes;
  return r;
}

}  // namespace platform::gtk
