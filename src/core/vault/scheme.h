// Answers for attachment bytes as the web view asks for them: the `vault` URI scheme, and the
// same answers through the loopback media server. Free of GTK and sockets: the transports call
// these functions and only copy the answer out.
//
// Failures are bare statuses with empty bodies: 404 (no such live attachment, data locked),
// 416 (a Range that cannot be served), 500 (sealed file missing or damaged at the start of the
// answer, or an answer that cannot be sent). The bytes of a 200 or 206 answer are decrypted
// one segment at a time while the transport sends them, so memory stays at a few segments
// whatever the file; a segment further on that does not authenticate ends the body with an
// error after the bytes before it (the transport then fails the transfer), never with bytes
// that did not authenticate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vault/attachment_blob.h"
#include "core/vault/sealed_file.h"

namespace pendrel::vault {

// The only origin allowed to read the answers: the page of the application.
inline constexpr std::string_view kPageOrigin = "app://main";
// No range answer carries more body than this; longer ranges are cut. An answer without a
// Range carries the whole file, whatever its size (its body is streamed).
inline constexpr std::uint64_t kMaxAnswerBytes = 4194304;

using HttpHeader = std::pair<std::string, std::string>;

struct VaultResponse {
  int status = 500;
  std::vector<HttpHeader> headers;  // in the order they are to be sent
  // The body of a 200 or 206 answer to GET, decrypted as it is read (its remaining() is the
  // Content-Length); null for an empty body. The transport reads it on any one thread at a
  // time, and may drop it unread.
  std::unique_ptr<SealedRangeReader> body;

  std::uint64_t body_length() const { return body ? body->remaining() : 0; }
};

// Finds an attachment's blob and unwrapped key by id. The transport's implementation takes the
// application state's lock for this call only, throws AppError locked while the data is
// locked, and otherwise calls lookup_attachment_blob. Any exception counts as "not found".
// Called from request threads: it must be safe to call from any thread.
using BlobLookup = std::function<AttachmentBlobRef(std::string_view id)>;

// An inclusive byte range [start, end].
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Parses a Range header value against a plaintext of `length` bytes: "bytes=" then the first
// range of a list, "start-end", "start-" or the suffix form "-count"; white space around the
// numbers and a leading "+" on a number are accepted. The end is clipped to the file and to
// 4 MiB from the start. Nullopt when the range is malformed or cannot be satisfied.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t length);

// A bodiless answer with the headers every answer carries added after `headers`:
// Cache-Control no-store, X-Content-Type-Options nosniff, Access-Control-Allow-Origin
// app://main, Access-Control-Expose-Headers for the range headers.
VaultResponse set_media_headers(int status, std::vector<HttpHeader> headers = {});

// The answer for attachment `id` with an optional Range header value. Holds no lock itself:
// `lookup` is called once and decryption runs after it returned. A 200 or 206 answer carries
// Content-Type, Accept-Ranges, Content-Length and (206) Content-Range, in that order; the
// first segment of its body has been decrypted already (a failure there is a bare 500).
VaultResponse serve_attachment(const BlobLookup& lookup, std::string_view id,
                               std::optional<std::string_view> range);

// The value of the first header named `name` in any ASCII letter case.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

// True when a header name or value can go on the wire as it is: visible ASCII, space and tab
// (names: visible ASCII only, not empty). A stored MIME type with a line break fails this.
bool is_sendable_header(const HttpHeader& header);

// One request of the `vault` scheme: `uri_path` is the address's path as the web view gives
// it, still percent-encoded ("/<attachment id>"); every leading "/" is removed and what
// remains is the id, unchanged. A Range value with a byte outside visible ASCII and tab counts
// as absent. HEAD gets the GET answer without its body; any method but GET and HEAD gets a bare
// 405 with "Allow: GET, HEAD", the attachment not looked up. An answer whose headers could not be
// sent becomes a bare 500 (with the common headers), never an empty 200.
VaultResponse handle_vault_request(std::string_view method, std::string_view uri_path,
                                   const std::vector<HttpHeader>& headers, const BlobLookup& lookup);

}  // namespace pendrel::vault
