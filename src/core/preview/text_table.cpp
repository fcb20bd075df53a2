/*
 * Turns raw bytes into UTF-8 text, and delimited text into a bounded table. decode_preview_text
 * picks a decoder by byte order mark, then by the pattern of zero bytes, then by UTF-8 validity.
 * The table half rests on CsvReader, whose position only moves forward: sniff_delimiter starts a
 * new reader for each candidate, and build_table_preview reads the whole text once with the
 * delimiter it is given.
 */
#include "core/preview/text_table.h"

#include <map>

#include "core/util/encoding.h"
#include "core/util/valid_utf8.h"

namespace pendrel::preview {

namespace {

using util::append_utf8;

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i skips the low half, which would otherwise come out as a replacement character.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high half with no low half after it lands here; the unit that follows is then decoded on
    // its own.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (bytes.size() % 2 != 0) append_utf8(out, kReplacement);
  return out;
}

// windows-1252 bytes 0x80 to 0x9F; the other bytes are the code points of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string decode_windows_1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::uint8_t b : bytes) {
    append_utf8(out, (b >= 0x80 && b <= 0x9F) ? kWindows1252High[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

// The byte order of mark-less UTF-16, judged by where its zero bytes stand; 0 when the bytes
// do not look like UTF-16 at all, 1 little-endian, 2 big-endian.
int unmarked_utf16(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return 0;
  std::size_t zero_even = 0, zero_odd = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    zero_even += bytes[i] == 0;
    zero_odd += bytes[i + 1] == 0;
  }
  const std::size_t units = bytes.size() / 2;
  // Integer forms of 40% and 5%. Of 100 units, 40 zeros on one side and at most 4 on the other
  // pass. With 20 units or fewer, a single zero on the other side fails, since 1 * 20 < 20 is
  // false.
  const auto many = [&](std::size_t n) { return n * 10 >= units * 4; };
  const auto few = [&](std::size_t n) { return n * 20 < units; };
  if (many(zero_odd) && few(zero_even)) return 1;
  if (many(zero_even) && few(zero_odd)) return 2;
  return 0;
}

}  // namespace

std::string decode_preview_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return util::valid_utf8_text(std::string(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16(bytes.subspan(2), false);
  // This must come before the UTF-8 check: a zero byte is valid UTF-8, so 41 00 42 00 would pass
  // there and keep its zeros in the text.
  if (int order = unmarked_utf16(bytes); order != 0) return decode_utf16(bytes, order == 1);
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (util::is_valid_utf8(view)) return std::string(view);
  return decode_windows_1252(bytes);
}

// The cut falls on the lead byte of character limit + 1, so exactly limit characters come back
// whole and no sequence is split: with limit 2, 61 C3 A9 62 is cut before 62. The result is a view
// into the caller's text and must not outlive it.
Cut truncate_preview_text(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == limit) return {text.substr(0, i), true};
    ++chars;
  }
  return {text, false};
}

// Reads one record from pos_ on, switching between a quoted and an unquoted state. Fields past
// max_fields are still parsed and counted, so a max_fields of 0 only counts.
bool CsvReader::next(std::vector<std::string>& fields, std::size_t& field_count, std::size_t max_fields) {
  fields.clear();
  field_count = 0;
  const std::size_t n = text_.size();
  // Empty lines give no record.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  if (pos_ >= n) return false;
  std::string field;
  bool in_quotes = false;
  bool quoted_field = false;  // the field began with a quote
  auto end_field = [&] {
    if (field_count < max_fields) fields.push_back(std::move(field));
    ++field_count;
    field.clear();
    quoted_field = false;
  };
  while (pos_ < n) {
    const char c = text_[pos_];
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote is one literal quote. A single one just closes the quoting, and text
        // after it still joins the field: "ab"c reads as abc.
        if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        in_quotes = false;
        ++pos_;
        continue;
      }
      field.push_back(c);
      ++pos_;
      continue;
    }
    if (c == delimiter_) {
      end_field();
      ++pos_;
      continue;
    }
    if (c == '\n' || c == '\r') {
      ++pos_;
      if (c == '\r' && pos_ < n && text_[pos_] == '\n') ++pos_;
      end_field();
      return true;
    }
    // A quote opens quoting only at the start of a field; later in an unquoted field it is plain
    // text.
    if (c == '"' && field.empty() && !quoted_field) {
      in_quotes = true;
      quoted_field = true;
      ++pos_;
      continue;
    }
    field.push_back(c);
    ++pos_;
  }
  // The text ended without a line break. An unclosed quote ends here too, and a trailing delimiter
  // leaves an empty last field, so a,b, gives three fields.
  end_field();
  return true;
}

char sniff_delimiter(std::string_view text) {
  char best = ',';
  std::size_t best_fields = 0;
  double best_share = 0.0;
  std::vector<std::string> fields;
  for (char candidate : {',', ';', '\t', '|'}) {
    CsvReader reader(text, candidate);
    std::map<std::size_t, std::size_t> counts;  // field count -> records
    std::size_t records = 0;
    std::size_t field_count = 0;
    while (records < kSniffSampleRecords && reader.next(fields, field_count, 0)) {
      ++counts[field_count];
      ++records;
    }
    if (records == 0) continue;
    std::size_t common = 0, common_records = 0;
    for (const auto& [count, n] : counts) {
      if (n >= common_records) {  // ascending order: ties go to the larger field count
        common = count;
        common_records = n;
      }
    }
    const double share = static_cast<double>(common_records) / static_cast<double>(records);
    // A candidate that does not occur in the text leaves one field per record, which common < 2
    // rejects. Of 50 records, 40 with the common count give 0.8 and qualify; 39 give 0.78 and do
    // not.
    if (common < 2 || share < kSniffMinShare) continue;
    if (common > best_fields || (common == best_fields && share > best_share)) {
      best = candidate;
      best_fields = common;
      best_share = share;
    }
  }
  return best;
}

TablePreview build_table_preview(std::string_view text, char delimiter) {
  TablePreview table;
  table.delimiter = delimiter;
  CsvReader reader(text, delimiter);
  std::vector<std::string> fields;
  std::size_t field_count = 0;
  while (reader.next(fields, field_count, kTableMaxCells)) {
    ++table.total_rows;
    if (table.rows.size() >= kTableMaxRows) {
      table.truncated = true;
      continue;
    }
    if (field_count > kTableMaxCells) table.truncated = true;
    std::vector<std::string> row;
    row.reserve(fields.size());
    for (std::string& field : fields) {
      // The cut text is a view into field, so a cut cell is copied. An uncut one can be moved out,
      // as next clears fields before filling it again.
      Cut cut = truncate_preview_text(field, kTableMaxCellChars);
      if (cut.truncated) {
        table.truncated = true;
        row.emplace_back(cut.text);
      } else {
        row.push_back(std::move(field));
      }
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace pendrel::preview
