/*
 * Turns entries into one compact JSON array each, hashes that text with BLAKE3 and stores every
 * entry beside the hash of the one before it. EventHasher builds the text for both event_hash
 * forms and for EventAppender, so a hash made for storing and one made for checking come from the
 * same bytes. All appending ends in append_all, which reads the newest stored row, chains the new
 * hashes in memory and only then inserts. No transaction is opened here, so the caller's must span
 * both the read and the insert.
 */
#include "core/eventlog/event_log.h"
#include "core/util/json_text.h"

#include <charconv>
#include <limits>

#include "core/eventlog/canonical_json.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::eventlog {

namespace {

// An absent id goes in as bare null and a present one in quotes, so an id whose text is "null"
// hashes differently from no id.
void append_optional(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    util::append_json_escaped(out, *text);
  } else {
    out += "null";
  }
}

// The result points into `text`, so the event it came from must outlive every use of the
// HashedEntry built with it.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::string_view EventHasher::hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                                   const HashedEntry& entry) {
  std::string& text = text_;
  text.clear();
  text += '[';
  util::append_json_escaped(text, prev_hash);
  text += ',';
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seq);
  (void)ec;
  text.append(digits, end);
  text += ',';
  util::append_json_escaped(text, at);
  text += ',';
  util::append_json_escaped(text, entry.kind);
  text += ',';
  append_optional(text, entry.archive_id);
  text += ',';
  append_optional(text, entry.session_id);
  text += ',';
  append_optional(text, entry.ref_id);
  text += ',';
  // The payload enters as one string holding its canonical text, not as nested JSON.
  util::append_json_escaped(text, entry.payload_text);
  text += ']';
  const util::Digest digest = util::blake3(text);
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two characters per byte, high half first: 0xAF becomes "af".
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex_[2 * i] = kDigits[digest[i] >> 4];
    hex_[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  // The length is given because hex_ has no terminating zero.
  return std::string_view(hex_, sizeof hex_);
}

std::string event_hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                       const HashedEntry& entry) {
  EventHasher hasher;
  // Copied into a string because the view points into the local hasher.
  return std::string(hasher.hash(prev_hash, seq, at, entry));
}

std::string event_hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                       const NewEvent& event) {
  // Kept in a named string because HashedEntry holds only a view of it.
  const std::string payload = canonical_json(event.payload);
  return event_hash(prev_hash, seq, at,
                    HashedEntry{event.kind, view(event.archive_id), view(event.session_id),
                                view(event.ref_id), payload});
}

namespace {

// The column order here is the order in which append_all binds its values; change both together,
// and kEntryColumns with them.
constexpr std::string_view kInsertHead =
    "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash)";
constexpr std::size_t kEntryColumns = 9;

}  // namespace

EventAppender::EventAppender(db::Db& db) : db_(db) {}

EventAppender::Newest EventAppender::newest(std::size_t entries) {
  db::KeptUse last(db_, "SELECT seq, hash FROM event_log ORDER BY seq DESC LIMIT 1");
  if (!last->step()) return Newest{0, std::string(kGenesisHash)};
  const std::int64_t seq = last->column_int64(0);
  // Subtracting from the maximum keeps the test itself from overflowing. For one entry, a newest
  // seq of max - 1 passes and the new entry takes max; a newest seq of max throws.
  if (seq > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(entries)) {
    throw AppError::database("event_log has no sequence number left");
  }
  return Newest{seq, last->column_text(1)};
}

std::int64_t EventAppender::append(std::string_view at, const NewEvent& event) {
  return append_all(at, std::span<const NewEvent>(&event, 1));
}

std::int64_t EventAppender::append_all(std::string_view at, std::span<const NewEvent> events) {
  if (events.empty()) return 0;
  const Newest last = newest(events.size());
  const std::int64_t first = last.seq + 1;
  // Each entry's payload text and hash, chained in order before any is written.
  std::vector<std::string> payloads;
  std::vector<std::string> hashes;
  payloads.reserve(events.size());
  hashes.reserve(events.size());
  EventHasher hasher;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const NewEvent& event = events[i];
    payloads.push_back(canonical_json(event.payload));
    // With a newest seq of 1 and three events, the entries get 2, 3 and 4, and their previous
    // hashes are last.hash, hashes[0] and hashes[1]. The hasher's view is overwritten in the next
    // round, so each hash is copied here.
    hashes.emplace_back(hasher.hash(i == 0 ? std::string_view(last.hash) : std::string_view(hashes[i - 1]),
                                    first + static_cast<std::int64_t>(i), at,
                                    HashedEntry{event.kind, view(event.archive_id), view(event.session_id),
                                                view(event.ref_id), payloads[i]}));
  }
  // `column` is the first placeholder of row i, and the nine binds follow kInsertHead from there.
  // The previous hash is picked by the same rule as in the hashing loop, otherwise the stored link
  // would not match the hashed one.
  db::insert_rows(db_, kInsertHead, kEntryColumns, events.size(), [&](db::Stmt& insert, int column, std::size_t i) {
    const NewEvent& event = events[i];
    insert.bind(column, first + static_cast<std::int64_t>(i))
        .bind(column + 1, at)
        .bind(column + 2, std::string_view(event.kind))
        .bind(column + 3, event.archive_id)
        .bind(column + 4, event.session_id)
        .bind(column + 5, event.ref_id)
        .bind(column + 6, payloads[i])
        .bind(column + 7, i == 0 ? std::string_view(last.hash) : std::string_view(hashes[i - 1]))
        .bind(column + 8, hashes[i]);
  });
  return first;
}

std::int64_t append_event(db::Db& db, std::string_view at, const NewEvent& event) {
  return EventAppender(db).append(at, event);
}

void log_event_now(db::Db* db, const Clock& clock, const NewEvent& event) {
  // A closed connection counts as locked just as a null one does, and the clock is not read in
  // either case.
  if (db == nullptr || !db->is_open()) throw AppError::locked();
  const std::string now = util::format_rfc3339(clock());
  append_event(*db, now, event);
}

}  // namespace pendrel::eventlog
