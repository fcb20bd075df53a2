/*
 * Turns a request for an attachment into a status, a header list and a body that is decrypted as
 * it is read. handle_vault_request checks the method, cuts the id out of the path and picks the
 * Range value; serve_attachment then looks the blob up, opens it, resolves the range against the
 * plaintext length and moves the file into a reader. Exceptions from the lookup, the opening and
 * the first fill end as statuses here. Every answer, refusals included, is built through
 * set_media_headers, so the common headers are on all of them. The functions share no state.
 */
#include "core/vault/scheme.h"

#include <algorithm>
#include <limits>

#include "core/vault/sealed_file.h"

namespace pendrel::vault {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned 64-bit decimal: an optional "+", then one or more digits and nothing else.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. After 1844674407370955161 a digit 5
    // gives exactly the 64-bit maximum and passes; a digit 6 lowers the limit to
    // 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool is_visible_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u <= 0x7e) || u == '\t';
  });
}

VaultResponse bare(int status) { return set_media_headers(status); }

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t length) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view first_range = value.substr(kUnit.size());
  first_range = trim(first_range.substr(0, first_range.find(',')));
  const auto dash = first_range.find('-');
  // Refusing an empty file here keeps every length - 1 below from wrapping around.
  if (dash == std::string_view::npos || length == 0) return std::nullopt;
  const std::string_view start_text = trim(first_range.substr(0, dash));
  // Only the first dash splits the range, so "5--3" leaves "-3" as the end, which parse_number
  // refuses.
  const std::string_view end_text = trim(first_range.substr(dash + 1));

  ByteRange range;
  if (!start_text.empty()) {
    const auto start = parse_number(start_text);
    if (!start) return std::nullopt;
    range.start = *start;
    range.end = length - 1;
    if (!end_text.empty()) {
      const auto end = parse_number(end_text);
      if (!end) return std::nullopt;
      range.end = std::min(*end, length - 1);
    }
  } else {
    if (end_text.empty()) return std::nullopt;
    const auto count = parse_number(end_text);
    if (!count) return std::nullopt;
    // A suffix longer than the file means the whole file. With length 10, "-3" gives 7 to 9 and
    // "-25" gives 0 to 9; "-0" gives start 10, which the check below refuses.
    range.start = *count > length ? 0 : length - *count;
    range.end = length - 1;
  }
  if (range.start >= length || range.start > range.end) return std::nullopt;
  // The end is inclusive, hence the minus one: "bytes=0-" on a 10000000-byte file becomes 0 to
  // 4194303, which is 4194304 bytes.
  range.end = std::min(range.end, range.start + (kMaxAnswerBytes - 1));
  return range;
}

VaultResponse set_media_headers(int status, std::vector<HttpHeader> headers) {
  headers.emplace_back("Cache-Control", "no-store");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  return VaultResponse{status, std::move(headers), nullptr};
}

VaultResponse serve_attachment(const BlobLookup& lookup, std::string_view id, std::optional<std::string_view> range) {
  std::optional<AttachmentBlobRef> ref;
  try {
    ref.emplace(lookup(id));
  } catch (...) {
    return bare(404);
  }

  std::optional<SealedFile> file;
  try {
    // The key is moved out of ref here; only the path and MIME type may be used from it
    // afterwards.
    file.emplace(open_sealed_file(ref->path, std::move(ref->key)));
  } catch (...) {
    return bare(500);
  }
  const std::uint64_t length = file->length();

  // Without a Range the whole file is answered, whatever its size: the body is streamed.
  ByteRange wanted{0, length == 0 ? 0 : length - 1};
  const bool partial = range.has_value();
  if (range) {
    const auto parsed = parse_range(*range, length);
    if (!parsed) return set_media_headers(416, {{"Content-Range", "bytes */" + std::to_string(length)}});
    wanted = *parsed;
  }

  // The reader holds the file and its key until the body has been read or dropped.
  auto body = std::make_unique<SealedRangeReader>(std::move(*file), wanted.start,
                                                  length == 0 ? 0 : wanted.end - wanted.start + 1);
  file.reset();
  try {
    body->fill();  // a file damaged where the answer starts is a 500, not a failed transfer
  } catch (...) {
    return bare(500);
  }

  std::vector<HttpHeader> headers;
  headers.emplace_back("Content-Type", ref->mime);
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Content-Length", std::to_string(body->remaining()));
  if (partial) {
    headers.emplace_back("Content-Range", "bytes " + std::to_string(wanted.start) + "-" +
                                              std::to_string(wanted.end) + "/" + std::to_string(length));
  }
  VaultResponse response = set_media_headers(partial ? 206 : 200, std::move(headers));
  // Attached last, because set_media_headers returns an answer with a null body.
  response.body = std::move(body);
  return response;
}

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The view points into the caller's header list, which must outlive it.
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool is_sendable_header(const HttpHeader& header) {
  const auto& [name, value] = header;
  const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; as unsigned they fall above the upper
    // bound.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
  return name_ok && is_visible_or_tab(value);
}

VaultResponse handle_vault_request(std::string_view method, std::string_view uri_path,
                                   const std::vector<HttpHeader>& headers, const BlobLookup& lookup) {
  // Attachments are only read: any other method is refused before anything is looked up.
  if (method != "GET" && method != "HEAD") return set_media_headers(405, {{"Allow", "GET, HEAD"}});

  std::string_view id = uri_path.substr(0, uri_path.find('?'));
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);

  std::optional<std::string_view> range = find_header(headers, "Range");
  if (range && !is_visible_or_tab(*range)) range.reset();

  VaultResponse response = serve_attachment(lookup, id, range);
  // The stored MIME type reaches the headers unchecked until here. Replacing the whole answer also
  // drops its reader.
  if (!std::all_of(response.headers.begin(), response.headers.end(), is_sendable_header)) return bare(500);
  // Dropped only now, so HEAD has the Content-Length of the GET answer and reports a damaged first
  // segment as 500 too.
  if (method == "HEAD") response.body.reset();
  return response;
}

}  // namespace pendrel::vault
