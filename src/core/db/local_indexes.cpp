#include "core/db/local_indexes.h"

#include "core/util/app_error.h"

namespace pendrel::db {

namespace {

// Each covers what the archive list reads per archive, so the grouped counts run over the
// index alone, in archive order, without touching the table rows.
constexpr std::string_view kLocalIndexSql = R"sql(
CREATE INDEX IF NOT EXISTS local_session_archive_amount_idx
  ON session (archive_id, opened_at, amount_cents);
CREATE INDEX IF NOT EXISTS local_note_archive_live_idx
  ON note (archive_id, deleted_at);
CREATE INDEX IF NOT EXISTS local_case_archive_live_idx
  ON legal_case (archive_id, deleted_at, status);
)sql";

}  // namespace

void install_local_indexes(Db& db) {
  try {
    db.exec(kLocalIndexSql);
  } catch (const Error& e) {
    throw AppError::database(e.what());
  }
}

}  // namespace pendrel::db
