// A request of the vault scheme as the web view hands it over: method, still-encoded path and
// headers. The input is "METHOD PATH" on its first line, then "Name: value" lines; the line
// "X-Mime: ..." sets the MIME type stored with the attachment (rows arrive from other
// computers too). An answer with a body gives exactly the stored bytes it announces.
#include "fuzz_support.h"
#include "sealed_blob.h"

using namespace pendrel;

namespace {

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::SealedBlob blob;
  static const vault::BlobLookup lookup = blob.lookup();
  auto input = fuzz::text(data, size);
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    auto end = input.find('\n');
    auto line = input.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  if (lines.empty()) return 0;
  auto space = lines[0].find(' ');
  auto method = lines[0].substr(0, space);
  auto path = space == std::string_view::npos ? std::string_view() : lines[0].substr(space + 1);
  std::vector<vault::HttpHeader> headers;
  std::string mime = "video/mp4";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(lines[i].substr(0, colon));
    std::string value(trim_start(lines[i].substr(colon + 1)));
    if (name == "X-Mime") {
      mime = value;
    } else {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  blob.set_mime(mime);

  auto response = vault::handle_vault_request(method, path, headers, lookup);
  for (const auto& header : response.headers) FUZZ_CHECK(vault::is_sendable_header(header));
  if (!response.body) return 0;
  FUZZ_CHECK(response.status == 200 || response.status == 206);
  std::uint64_t start = 0;
  if (response.status == 206) {
    auto range = vault::find_header(response.headers, "Content-Range");
    FUZZ_CHECK(range.has_value());
    start = std::stoull(std::string(range->substr(6, range->find('-') - 6)));
    FUZZ_CHECK(response.body_length() <= vault::kMaxAnswerBytes);
  }
  const auto& plain = blob.plain();
  FUZZ_CHECK(start + response.body_length() <= plain.size());
  std::vector<std::uint8_t> buffer(vault::kSegmentSize);
  std::uint64_t at = start;
  while (response.body->remaining() > 0) {
    auto n = response.body->read(buffer);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                          plain.begin() + static_cast<std::ptrdiff_t>(at)));
    at += n;
  }
  return 0;
}
