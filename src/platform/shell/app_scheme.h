// Answers of the app: scheme, which serves the embedded web interface (app://main/...). Free of
// GTK so that the rules can be tested on their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::shell {

// The page's origin as the web view names it, and the prefix of every page address.
inline constexpr std::string_view kAppOrigin = "app://main";
inline constexpr std::string_view kAppPagePrefix = "app://main/";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string_view body;                  // embedded bytes: they live as long as the program
  std::optional<std::string> csp;         // Content-Security-Policy, on pages only
};

// Finds an embedded interface file by its path below the interface root ("index.html").
using AssetLookup = std::function<std::optional<std::string_view>(std::string_view)>;

// The embedded interface: pendrel::assets::find with the "ui/" prefix.
AssetLookup embedded_interface();

// Answers a request for `uri_path` (the address's path, still percent-encoded, such as
// "/assets/index-x.js"). Tried in turn: the path, the path + ".html", the path +
// "/index.html"; then the page "index.html" for navigation paths. A path inside one of the
// interface's file folders ("assets/", "pdfjs/") that names no file is 404.
// Pages (".html") carry `policy` as their content security policy.
AssetResponse answer_app_path(std::string_view uri_path, const AssetLookup& lookup, const std::string& policy);

// The media type of a served file from its leading bytes when they are recognised, else from
// the path's extension; application/octet-stream when neither tells.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The page's content security policy, with the SHA-256 hashes of `scripts` (the bytes of the
// interface's script files) added to script-src, sorted.
std::string content_security_policy(const std::vector<std::string_view>& scripts);

// The bytes of every embedded interface script (".js", ".mjs").
std::vector<std::string_view> embedded_interface_scripts();

// Percent-decodes `text`; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace pendrel::shell
