#include "core/cases/archive_list.h"

#include "core/cases/json_fields.h"
#include "core/db/read_row.h"
#include "core/search/like.h"
#include "core/util/app_error.h"
#include "core/util/json_text.h"

namespace pendrel::cases {

namespace {

// ?1 the kind or NULL, ?2 the LIKE pattern or NULL.
// Each per-archive figure is one seek or one short range over a covering index (see
// core/db/local_indexes), so no table row is read for it. Measured against grouped passes joined
// once to the archives, this is as fast for the whole list and about three times faster for a
// search, which computes the figures of the matching archives only.
// A text column holding another type (a damaged row, from sync or a restore before values
// were checked) reads as U+FFFD, so that the list still shows the archive, as damaged.
constexpr std::string_view kListSql = R"sql(SELECT a.id, a.kind,
CASE typeof(a.display_name) WHEN 'text' THEN a.display_name ELSE char(65533) END,
CASE typeof(a.reference) WHEN 'text' THEN a.reference WHEN 'null' THEN NULL ELSE char(65533) END,
CASE typeof(a.updated_at) WHEN 'text' THEN a.updated_at ELSE char(65533) END,
(SELECT max(opened_at) FROM session WHERE archive_id = a.id) AS last_opened,
(SELECT count(*) FROM note WHERE archive_id = a.id AND deleted_at IS NULL),
(SELECT count(*) FROM session WHERE archive_id = a.id),
(SELECT coalesce(sum(amount_cents), 0) FROM session WHERE archive_id = a.id),
(SELECT count(*) FROM legal_case WHERE archive_id = a.id AND deleted_at IS NULL AND status != 'closed'),
a.photo IS NOT NULL
FROM archive a
LEFT JOIN person_details p ON p.archive_id = a.id
LEFT JOIN entity_details e ON e.archive_id = a.id
WHERE a.deleted_at IS NULL
AND (?1 IS NULL OR a.kind = ?1)
AND (?2 IS NULL
OR a.display_name LIKE ?2 ESCAPE '\' OR a.reference LIKE ?2 ESCAPE '\'
OR p.first_name LIKE ?2 ESCAPE '\' OR p.last_name LIKE ?2 ESCAPE '\'
OR p.id_number LIKE ?2 ESCAPE '\' OR p.email LIKE ?2 ESCAPE '\' OR p.phone LIKE ?2 ESCAPE '\'
OR e.legal_name LIKE ?2 ESCAPE '\' OR e.tax_id LIKE ?2 ESCAPE '\'
OR e.registration_number LIKE ?2 ESCAPE '\' OR e.representative_name LIKE ?2 ESCAPE '\'
OR e.email LIKE ?2 ESCAPE '\' OR e.phone LIKE ?2 ESCAPE '\'
OR EXISTS (SELECT 1 FROM legal_case c WHERE c.archive_id = a.id AND c.deleted_at IS NULL
AND (c.title LIKE ?2 ESCAPE '\' OR c.reference LIKE ?2 ESCAPE '\')))
ORDER BY coalesce(last_opened, a.updated_at) DESC)sql";

}  // namespace

std::string archive_list_sql() { return std::string(kListSql); }

std::vector<ArchiveSummary> list_archives(db::Db& db, const std::optional<std::string>& query,
                                          std::optional<ArchiveKind> kind) {
  std::optional<std::string> pattern = search::contains_pattern(query);
  std::optional<std::string> kind_text;
  if (kind) kind_text = std::string(archive_kind_text(*kind));
  try {
    db::Stmt rows = db.prepare(kListSql);
    rows.bind(1, kind_text).bind(2, pattern);
    std::vector<ArchiveSummary> out;
    while (rows.step()) {
      ArchiveSummary s;
      std::string kind_stored;
      db::read_row(rows, s.id, kind_stored, s.display_name, s.reference, s.updated_at, s.last_opened_at,
                   s.note_count, s.session_count, s.billed_cents, s.active_cases, s.has_photo);
      s.kind = kind_stored == "entity" ? ArchiveKind::Entity : ArchiveKind::Person;
      out.push_back(std::move(s));
    }
    return out;
  } catch (const db::Error& e) {
    throw AppError::database(e.what());
  }
}

nlohmann::ordered_json archive_summary_to_json(const ArchiveSummary& s) {
  using json_fields::optional_json;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = s.id;
  out["kind"] = std::string(archive_kind_text(s.kind));
  out["display_name"] = s.display_name;
  out["reference"] = optional_json(s.reference);
  out["updated_at"] = s.updated_at;
  out["last_opened_at"] = optional_json(s.last_opened_at);
  out["note_count"] = s.note_count;
  out["session_count"] = s.session_count;
  out["billed_cents"] = s.billed_cents;
  out["active_cases"] = s.active_cases;
  out["has_photo"] = s.has_photo;
  return out;
}

std::string archive_summaries_json_text(const std::vector<ArchiveSummary>& list) {
  using util::append_json_int;
  using util::append_json_optional_string;
  using util::append_json_string;
  std::string out;
  // About 250 bytes a row: one allocation for most lists.
  out.reserve(2 + list.size() * 256);
  out += '[';
  for (const ArchiveSummary& s : list) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, s.id);
    out += ",\"kind\":";
    append_json_string(out, archive_kind_text(s.kind));
    out += ",\"display_name\":";
    append_json_string(out, s.display_name);
    out += ",\"reference\":";
    append_json_optional_string(out, s.reference);
    out += ",\"updated_at\":";
    append_json_string(out, s.updated_at);
    out += ",\"last_opened_at\":";
    append_json_optional_string(out, s.last_opened_at);
    out += ",\"note_count\":";
    append_json_int(out, s.note_count);
    out += ",\"session_count\":";
    append_json_int(out, s.session_count);
    out += ",\"billed_cents\":";
    append_json_int(out, s.billed_cents);
    out += ",\"active_cases\":";
    append_json_int(out, s.active_cases);
    out += ",\"has_photo\":";
    util::append_json_bool(out, s.has_photo);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace pendrel::cases
