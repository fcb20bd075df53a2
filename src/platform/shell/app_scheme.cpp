/*
 * Answers the web view's requests for the interface's own files. answer_app_path turns an address
 * into a file name, finds the bytes through the given AssetLookup, has content_type_for name their
 * type and attaches the content security policy to HTML answers. That policy is built separately:
 * embedded_interface_scripts collects the scripts and content_security_policy adds their hashes to
 * the fixed rules. No changing state is kept here, so an answer depends only on the arguments and
 * the lookup.
 */
#include "platform/shell/app_scheme.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/assets/assets.h"
#include "core/util/crypto.h"
#include "core/util/encoding.h"

namespace pendrel::shell {
namespace {

constexpr std::string_view kUiPrefix = "ui/";

// Folders that hold only files the page loads by exact name: a miss there is a missing file,
// never a page address.
constexpr std::array<std::string_view, 2> kFileFolders = {"assets/", "pdfjs/"};

// script-src must stay the last directive, without a closing semicolon: content_security_policy
// appends the script hashes to the end of this text. The port in media-src is open because the
// media server gets a different one from the system when it starts.
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "img-src 'self' data: blob: vault:; "
    "media-src 'self' blob: vault: http://127.0.0.1:*; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data: blob:; "
    "connect-src ipc: vault:; "
    "worker-src 'self' blob:; "
    "script-src 'self' 'wasm-unsafe-eval'";

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size check comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Looks only at the last path segment, so "v1.2/page" has no extension, while "a/b.tar.GZ" gives
// "gz". A name that ends in a dot also gives an empty string.
std::string lower_extension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 can be in a plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string sha256_source(std::string_view bytes) {
  return "'sha256-" + util::to_base64(util::sha256(bytes)) + "'";
}

}  // namespace

AssetLookup embedded_interface() {
  // Callers use paths without the prefix: "index.html" is looked up as "ui/index.html", so assets
  // outside that folder are not found this way.
  return [](std::string_view path) -> std::optional<std::string_view> {
    std::string key(kUiPrefix);
    key += path;
    return assets::find(key);
  };
}

// Decodes once, byte by byte: "%41" gives "A" (4 * 16 + 1 = 65) and "%2541" gives "%41". An
// incomplete or invalid escape such as "%4" or "%zz" stays as it is.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  std::string ext = lower_extension(path);
  if (ext != "svg") {
    struct Signature {
      std::string_view magic;
      std::string_view type;
    };
    // Signatures with a NUL byte need their explicit length. Measured as a C string, one that
    // starts with NUL would be empty, and an empty signature matches every file.
    static constexpr Signature kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {std::string_view("\0asm", 4), "application/wasm"},
        {std::string_view("\0\1\0\0", 4), "font/ttf"},
        {"OTTO", "font/otf"},
        {"wOFF", "font/woff"},
        {"wOF2", "font/woff2"},
        {"%PDF-", "application/pdf"},
    };
    for (const Signature& s : kSignatures) {
      if (starts_with(bytes, s.magic)) return std::string(s.type);
    }
    // RIFF is a container shared with other formats; bytes 4 to 7 hold a size, and the format's
    // name follows at 8.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"js", "text/javascript"},   {"mjs", "text/javascript"},    {"css", "text/css"},
      {"html", "text/html"},       {"json", "application/json"},  {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},         {"ico", "image/vnd.microsoft.icon"}, {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},        {"rtf", "application/rtf"},    {"txt", "text/plain"},
      {"png", "image/png"},        {"wasm", "application/wasm"},  {"ttf", "font/ttf"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},         {"map", "application/json"},
  };
  for (const auto& [e, type] : kByExtension) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

std::vector<std::string_view> embedded_interface_scripts() {
  std::vector<std::string_view> scripts;
  for (const std::string& path : assets::list()) {
    if (!starts_with(path, kUiPrefix) || !(ends_with(path, ".js") || ends_with(path, ".mjs"))) continue;
    if (auto bytes = assets::find(path)) scripts.push_back(*bytes);
  }
  return scripts;
}

std::string content_security_policy(const std::vector<std::string_view>& scripts) {
  std::vector<std::string> hashes;
  for (std::string_view bytes : scripts) hashes.push_back(sha256_source(bytes));
  // Sorting makes the policy independent of the order in which the scripts are listed.
  std::sort(hashes.begin(), hashes.end());
  std::string policy(kPolicy);
  for (const std::string& h : hashes) policy += " " + h;
  return policy;
}

AssetResponse answer_app_path(std::string_view uri_path, const AssetLookup& lookup, const std::string& policy) {
  // The query is cut off before decoding, so an encoded "%3F" stays part of the name.
  std::string_view raw = uri_path.substr(0, uri_path.find_first_of("?#"));
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (starts_with(path, "/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  std::string key;
  std::optional<std::string_view> bytes;
  // The exact name goes first: "/help/?x=1" becomes "help" and is tried as "help", "help.html" and
  // "help/index.html".
  for (std::string candidate : {path, path + ".html", path + "/index.html"}) {
    if ((bytes = lookup(candidate))) {
      key = std::move(candidate);
      break;
    }
  }
  // With no match, "notes/today" gets the start page with status 200, while "app.js",
  // "assets/logo" and "assets" itself get 404.
  if (!bytes) {
    // Only a page address falls back to the page: a miss in a file folder, or a name with an
    // extension (a script, a style, an icon), is a missing file.
    bool in_file_folder = std::any_of(kFileFolders.begin(), kFileFolders.end(),
                                      [&](std::string_view folder) { return starts_with(path + "/", folder); });
    bool names_a_file = !lower_extension(path).empty();
    // The lookup comes last and also sets bytes, so past this block bytes always holds a file.
    if (in_file_folder || names_a_file || !(bytes = lookup("index.html"))) {
      return AssetResponse{404, "text/plain", {}, std::nullopt};
    }
    key = "index.html";
  }

  AssetResponse response{200, content_type_for(key, *bytes), *bytes, std::nullopt};
  // The key decides, not the requested path, so a page reached through the fallback carries the
  // policy too.
  if (ends_with(key, ".html")) response.csp = policy;
  return response;
}

}  // namespace pendrel::shell
