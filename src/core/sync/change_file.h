// The change-set file: "PNS1", the header length (32-bit big-endian), the header as compact
// JSON, then one sealed file (vault format) of the body under a fresh part key that the header
// carries wrapped under the database key. The body plaintext is a raw DEFLATE stream of
// records, one compact JSON object per line.
//
// This header holds the record form and the body's writer and reader; building a change set
// is build.h, opening a downloaded one import.h.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/values.h"
#include "core/vault/sealed_part.h"

namespace pendrel::sync {

inline constexpr std::string_view kChangeSetMagic = "PNS1";
inline constexpr std::string_view kChangeSetFormat = "pendrel-changes";
inline constexpr std::uint32_t kChangeSetVersion = 1;
inline constexpr std::uint32_t kMaxHeaderSize = vault::kMaxPartHeaderSize;  // 1 MiB

using Header = vault::SealedPartHeader;

// One record. Only `t` is always present.
struct Record {
  std::string t;
  std::optional<Json> row;    // object: column -> value
  std::optional<Json> from;   // object: the sender's base value of each changed column
  std::optional<std::string> v;
  Json children = Json::object();  // child table -> array of row objects
  std::optional<std::string> origin;
  std::optional<std::string> gone;
  std::optional<std::string> at;
};

// The record as one compact JSON line without its line feed, keys in the fixed order t, row,
// from, v, children (only when not empty), origin, gone, at.
std::string render_record(const Record& record);

// How deep arrays and objects may nest in one record, the record itself counted: a record the
// builder writes needs five levels (record, children, child list, child row, byte string).
inline constexpr int kMaxRecordDepth = 32;

// Parses one line. Throws AppError serialization for anything but exactly one JSON object
// (white space around it allowed) with a string `t`, fields of the right types, no top-level
// key twice (inside `row` and the other objects a later duplicate wins) and no value nested
// past kMaxRecordDepth.
Record parse_record(std::string_view line);

// Parses the N header bytes: every key present with its type (`base_seq` may be missing),
// no key twice, nothing after the object; unknown keys ignored. Nullopt when unreadable.
// Values are not checked here.
std::optional<Header> read_change_set_header(std::string_view bytes);

// Writes records into an in-memory raw DEFLATE stream (level 6), counting them and collecting
// the blob names the change set offers.
class RecordWriter {
 public:
  RecordWriter();
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void write(const Record& record);
  void add_blob(std::string name) { blobs_.insert(std::move(name)); }

  std::uint64_t records() const { return records_; }
  const std::set<std::string>& blobs() const { return blobs_; }
  // Ends the stream and answers the compressed bytes. Throws AppError io.
  std::vector<std::uint8_t> finish();

 private:
  void feed(std::string_view bytes, bool finish);
  struct Stream;
  Stream* stream_;
  std::vector<std::uint8_t> out_;
  std::uint64_t records_ = 0;
  std::set<std::string> blobs_;
};

// How far a body may inflate. A change set beyond either limit is refused as a whole: a small
// body cannot make this computer inflate gigabytes (a DEFLATE bomb).
struct InflateLimits {
  std::uint64_t max_total = std::uint64_t{2} << 30;  // 2 GiB of record text in all
  std::size_t max_line = std::size_t{64} << 20;      // 64 MiB for one record
};

// Reads the record lines of a body through an 8 KiB inflate buffer, one line at a time.
class RecordReader {
 public:
  RecordReader(std::span<const std::uint8_t> body, InflateLimits limits = {});
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next line that is not blank (line feed and a carriage return before it dropped), or
  // nullopt at the end. Throws AppError io for a damaged or truncated stream or a line that is
  // not UTF-8, and validation when the body inflates past a limit.
  std::optional<std::string> next_line();

 private:
  bool fill();  // inflates more into pending_; false at the stream's end
  struct Stream;
  Stream* stream_;
  std::span<const std::uint8_t> body_;
  InflateLimits limits_;
  std::string pending_;
  std::size_t pos_ = 0;
  std::uint64_t total_ = 0;
  bool ended_ = false;
};

}  // namespace pendrel::sync
