/*
 * Drives the app: scheme's answering, typing and policy functions against a small in-memory
 * interface instead of the embedded one. A fake lookup hands out views into a static map, so an
 * answer's body can be compared with the stored bytes after the call. One table covers path
 * resolution, and two further tests pin the type fallback and the policy text.
 */
#include "platform/shell/app_scheme.h"

#include <map>

#include <gtest/gtest.h>

namespace pendrel::shell {
namespace {

// A small interface: the page, a script, a stylesheet, a worker, a font, a PNG and a WASM file.
const std::map<std::string, std::string, std::less<>>& files() {
  // Static, so that the views handed out by fake() stay valid between calls. Binary entries give
  // their length because a zero byte would otherwise end the string: the WASM entry starts with
  // one and would be stored empty.
  static const std::map<std::string, std::string, std::less<>> kFiles = {
      {"index.html", "<!doctype html><html></html>"},
      {"assets/index-a.js", "console.log(1)"},
      {"assets/index-b.css", "body{}"},
      {"assets/pdf.worker.min-c.mjs", "export {}"},
      {"assets/logo.png", std::string("\x89PNG\r\n\x1a\n....", 12)},
      {"pdfjs/wasm/openjpeg.wasm", std::string("\0asm\1\0\0\0", 8)},
      {"pdfjs/standard_fonts/LiberationSans-Regular.ttf", std::string("\0\1\0\0....", 8)},
      {"pdfjs/cmaps/LICENSE", "licence text"},
      {"help/index.html", "<p>help</p>"},
  };
  return kFiles;
}

AssetLookup fake() {
  return [](std::string_view path) -> std::optional<std::string_view> {
    auto it = files().find(path);
    if (it == files().end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

TEST(AppScheme, AnswersFilesAndThePageForNavigationPathsButNeverForMissingFiles) {
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body_of;  // key whose bytes answer; empty for none
    bool csp;
  };
  // Each row is one request. "/help" matches neither "help" nor "help.html", so "help/index.html"
  // answers, while "/archives/42" matches no file and gets the root page.
  const Case cases[] = {
      {"/", 200, "text/html", "index.html", true},
      {"", 200, "text/html", "index.html", true},
      {"/index.html", 200, "text/html", "index.html", true},
      {"/archives/42", 200, "text/html", "index.html", true},       // navigation path: the page
      {"/settings/", 200, "text/html", "index.html", true},
      {"/help", 200, "text/html", "help/index.html", true},          // folder with its own page
      {"/assets/index-b.css", 200, "text/css", "assets/index-b.css", false},
      {"/assets/index-a.js?v=1", 200, "text/javascript", "assets/index-a.js", false},
      {"/assets/pdf.worker.min-c.mjs", 200, "text/javascript", "assets/pdf.worker.min-c.mjs", false},
      {"/assets/logo.png", 200, "image/png", "assets/logo.png", false},
      {"/pdfjs/wasm/openjpeg.wasm", 200, "application/wasm", "pdfjs/wasm/openjpeg.wasm", false},
      {"/pdfjs/standard_fonts/LiberationSans-Regular.ttf", 200, "font/ttf",
       "pdfjs/standard_fonts/LiberationSans-Regular.ttf", false},
      {"/pdfjs/cmaps/LICENSE", 200, "application/octet-stream", "pdfjs/cmaps/LICENSE", false},
      {"/assets/index-old.js", 404, "text/plain", "", false},        // a missing file is not the page
      {"/pdfjs/cmaps/Missing.bcmap", 404, "text/plain", "", false},
      {"/assets/", 404, "text/plain", "", false},
      {"/favicon.ico", 404, "text/plain", "", false},               // a file name outside them too
      {"/index-old.js", 404, "text/plain", "", false},
      {"/assets%2Findex-b.css", 200, "text/css", "assets/index-b.css", false},  // percent-decoded
  };
  for (const Case& c : cases) {
    AssetResponse r = answer_app_path(c.path, fake(), "POLICY");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // The 404 rows leave body_of empty, so their body text is left unchecked.
    if (!c.body_of.empty()) {
      EXPECT_EQ(r.body, files().find(c.body_of)->second) << c.path;
    }
    // Checked on every row, so a policy sent with a script, an image or a 404 fails as well as one
    // absent from a page.
    EXPECT_EQ(r.csp.has_value(), c.csp) << c.path;
    if (c.csp) {
      EXPECT_EQ(*r.csp, "POLICY");
    }
  }
}

TEST(AppScheme, UnknownExtensionsAreNeverServedAsHtml) {
  EXPECT_EQ(content_type_for("notes.xyz", "<script>alert(1)</script>"), "application/octet-stream");
  // The .svg extension is expected to decide here, although the bytes begin as a PNG does.
  EXPECT_EQ(content_type_for("icon.svg", std::string("\x89PNG\r\n\x1a\n", 8)), "image/svg+xml");
}

TEST(AppScheme, PolicyNamesTheLinuxSchemesAndAddsSortedScriptHashes) {
  // Passed in reverse order, so hashes left in input order would fail the script-src check below.
  std::string policy = content_security_policy({"b", "a"});
  // The closing semicolon pins the end of the directive: a further source after vault: would fail.
  EXPECT_NE(policy.find("connect-src ipc: vault:;"), std::string::npos);
  EXPECT_NE(policy.find("media-src 'self' blob: vault: http://127.0.0.1:*;"), std::string::npos);
  EXPECT_EQ(policy.find("localhost"), std::string::npos);
  // SHA-256 of "a" and "b", base64, in text order.
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' "
                        "'sha256-PiPoFgA5WUoziU9lZOGxNIu9egCI1CxKy3PurtWcAJ0=' "
                        "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='"),
            std::string::npos)
      << policy;
}

}  // namespace
}  // namespace pendrel::shell
