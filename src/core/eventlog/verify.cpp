#include "core/eventlog/verify.h"
#include "core/util/json_text.h"

#include <string>

#include "core/eventlog/canonical_json.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"

namespace pendrel::eventlog {

LogCheck verify_log(db::Db& db) {
  db::Stmt rows = db.prepare(
      "SELECT seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash "
      "FROM event_log ORDER BY seq");
  std::int64_t expected_seq = 1;
  std::string expected_prev(kGenesisHash);
  std::int64_t entries = 0;
  std::string payload_text;
  EventHasher hasher;
  // The program writes every column but seq as text (the ids may be absent): an entry with a
  // value of another type (merged or restored before values were checked) was not written by
  // it, and the chain breaks there.
  const auto written_as_text = [&rows] {
    for (int column = 1; column <= 8; ++column) {
      const db::Type type = rows.column_type(column);
      const bool may_be_absent = column >= 3 && column <= 5;
      if (type != db::Type::Text && !(may_be_absent && type == db::Type::Null)) return false;
    }
    return true;
  };
  while (rows.step()) {
    // Views into the row: nothing is copied per entry but the new hash.
    const std::int64_t seq = rows.column_int64(0);
    if (!written_as_text()) return LogCheck{false, entries, seq};
    const std::string_view stored_payload = rows.column_text_view(6);
    const std::string_view at = rows.column_text_view(1);
    const std::string_view kind = rows.column_text_view(2);
    const std::optional<std::string_view> archive_id = rows.opt_text_view(3);
    const std::optional<std::string_view> session_id = rows.opt_text_view(4);
    const std::optional<std::string_view> ref_id = rows.opt_text_view(5);
    const std::string_view prev_hash = rows.column_text_view(7);
    const std::string_view hash = rows.column_text_view(8);

    // Only the canonical form of the parsed value counts: members reordered or spaces added
    // inside the stored text change nothing. What the program wrote is canonical already and
    // is hashed as it stands.
    std::string_view hashed_payload = stored_payload;
    if (!is_canonical_json(stored_payload)) {
      payload_text.clear();
      if (auto parsed = parse_stored_json(stored_payload)) {
        append_canonical_json(payload_text, *parsed);
      } else {
        util::append_json_escaped(payload_text, stored_payload);
      }
      hashed_payload = payload_text;
    }

    const bool holds =
        seq == expected_seq && prev_hash == expected_prev &&
        hash == hasher.hash(expected_prev, expected_seq, at,
                            HashedEntry{kind, archive_id, session_id, ref_id, hashed_payload});
    if (!holds) return LogCheck{false, entries, seq};
    ++entries;
    ++expected_seq;
    expected_prev.assign(hash);
  }
  return LogCheck{true, entries, std::nullopt};
}

nlohmann::ordered_json log_check_json(const LogCheck& check) {
  nlohmann::ordered_json out;
  out["ok"] = check.ok;
  out["entries"] = check.entries;
  out["first_invalid_seq"] =
      check.first_invalid_seq ? nlohmann::ordered_json(*check.first_invalid_seq) : nullptr;
  return out;
}

}  // namespace pendrel::eventlog
