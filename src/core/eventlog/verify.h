// Verifying the activity log: walks every entry from the first, recomputes the chain exactly as
// append_event built it, and reports the first entry at which it no longer holds.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/db/db.h"

namespace pendrel::eventlog {

struct LogCheck {
  bool ok = true;
  // Entries that passed before the walk ended (all of them when ok).
  std::int64_t entries = 0;
  // The stored seq of the first entry that failed; absent when ok.
  std::optional<std::int64_t> first_invalid_seq;
};

// Reads the log one row at a time in ascending seq, keeping only the expected seq, the
// expected previous hash and the count, so memory does not grow with the log. Each entry must
// have the next seq, link to the previous entry's stored hash (the genesis hash for the first),
// and carry the hash of its own contents with the payload read and written again in canonical
// form (a payload text that does not read as JSON is hashed as a JSON string of that text).
// The caller holds the application state's lock for the whole walk; no transaction is opened
// and nothing is written. An altered log is an answer, not an error, also where an entry holds a
// value of another type than text (a blob in `at`); a failing statement throws AppError::database.
LogCheck verify_log(db::Db& db);

// {"ok": bool, "entries": n, "first_invalid_seq": n or null}, in that order.
nlohmann::ordered_json log_check_json(const LogCheck& check);

}  // namespace pendrel::eventlog
