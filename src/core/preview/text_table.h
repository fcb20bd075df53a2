// Text and table previews: decoding a file's bytes to text, cutting it to a number of
// characters, and reading it as delimited records (CSV or TSV) into a bounded table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::preview {

inline constexpr std::size_t kPreviewMaxTextChars = 2'000'000;
inline constexpr std::size_t kSniffSampleRecords = 50;
inline constexpr double kSniffMinShare = 0.8;
inline constexpr std::size_t kTableMaxRows = 5000;
inline constexpr std::size_t kTableMaxCells = 100;
inline constexpr std::size_t kTableMaxCellChars = 2000;

// UTF-8 (after a UTF-8 byte order mark, bad sequences become U+FFFD), UTF-16 after its byte
// order mark (unpaired surrogates and an odd last byte become U+FFFD), UTF-16 without a mark
// when the zero bytes show it (below), text that is valid UTF-8 as it is, and windows-1252 (the
// web's single-byte table) for everything else. Never fails.
//
// Without a mark, bytes are taken as UTF-16 only when there is an even number of them, at
// least four, and zero bytes fill one side of the 16-bit units (at least 40% of the units) and
// not the other (under 5%): text with zero bytes is no real UTF-8 text, and this is the form a
// text of Latin letters takes in UTF-16.
std::string decode_preview_text(std::span<const std::uint8_t> bytes);

// The first `limit` characters of the text, and whether anything was cut.
struct Cut {
  std::string_view text;
  bool truncated = false;
};
Cut truncate_preview_text(std::string_view text, std::size_t limit);

// Delimited records of a text: fields may be quoted with double quotes (inside which the
// delimiter, line breaks and a doubled quote stand for themselves), a record ends at LF, CR or
// CR LF, empty lines give no record, fields are kept untrimmed and records may differ in length.
class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}
  // The next record's fields (at most `max_fields` kept; `field_count` counts them all), or
  // false at the end.
  bool next(std::vector<std::string>& fields, std::size_t& field_count,
            std::size_t max_fields = static_cast<std::size_t>(-1));

 private:
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
};

// Comma, semicolon, tab or vertical bar: the candidate whose first 50 records have the most
// common field count F >= 2 in at least 80% of them, more fields winning, then the more regular
// share, then the earlier candidate; comma when none qualifies.
char sniff_delimiter(std::string_view text);

struct TablePreview {
  std::vector<std::vector<std::string>> rows;
  char delimiter = ',';
  std::uint64_t total_rows = 0;
  bool truncated = false;
};

// At most 5000 rows of at most 100 cells of at most 2000 characters; total_rows counts every
// record.
TablePreview build_table_preview(std::string_view text, char delimiter);

}  // namespace pendrel::preview
