/*
 * Reads live attachment rows, works out their kind and preview, and writes them as JSON. The list
 * query and the single-row reader share one select list and one row mapper, so both fill an
 * Attachment the same way. Stored text is made valid UTF-8 at the JSON step, not while reading.
 */
#include "core/attachments/records.h"

#include "core/db/read_row.h"
#include "core/util/app_error.h"
#include "core/util/valid_utf8.h"

namespace pendrel::attachments {

namespace {

// The select list of every attachment read, on the alias a; column 9 is the live annotation
// count, served by annotation_attachment_idx.
constexpr std::string_view kColumns =
    "a.id, a.archive_id, a.case_id, a.kind, a.filename, a.mime, a.size, a.blake3, a.created_at, "
    "(SELECT count(*) FROM annotation WHERE attachment_id = a.id AND deleted_at IS NULL)";

// Read as the screen shows them: a value of another type (a damaged row) is shown as damaged.
Attachment map_row(const db::Stmt& row) {
  // The arguments below follow the order of kColumns one for one, so a column added or moved there
  // must be changed here too. The kind passes through a local string because it is stored as text.
  Attachment a;
  std::string kind;
  db::read_shown_row(row, a.id, a.archive_id, a.case_id, kind, a.filename, a.mime, a.size, a.blake3, a.created_at,
               a.annotation_count);
  a.kind = attachment_kind_from_text(kind);
  a.preview = preview_kind_for_name(a.filename);
  return a;
}

}  // namespace

std::string_view preview_kind_text(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Text: return "text";
    case PreviewKind::Csv: return "csv";
    case PreviewKind::Docx: return "docx";
  }
  // Reached for a value outside the enumerators, which a cast can produce. With no default label,
  // a compiler can warn when a new kind is left out of the switch.
  return "text";
}

// For "data.TSV" the last point is at 4, the extension "TSV" is lowered to "tsv", and the answer
// is Csv.
std::optional<PreviewKind> preview_kind_for_name(std::string_view name) {
  // Stored names are bare names; the last path component is the whole name, and ".." has none.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  // A name ending in a slash is empty by now and stops here as well.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // With the point at the very end, as in "file.", this is an empty string, which matches nothing
  // below.
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "txt" || extension == "text" || extension == "log" || extension == "md") return PreviewKind::Text;
  if (extension == "csv" || extension == "tsv") return PreviewKind::Csv;
  if (extension == "docx") return PreviewKind::Docx;
  return std::nullopt;
}

// The comparison is exact, so "PDF" in capitals reads as Other.
AttachmentKind attachment_kind_from_text(std::string_view text) {
  if (text == "pdf") return AttachmentKind::Pdf;
  if (text == "image") return AttachmentKind::Image;
  if (text == "video") return AttachmentKind::Video;
  if (text == "audio") return AttachmentKind::Audio;
  return AttachmentKind::Other;
}

std::vector<Attachment> query_attachments(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter) {
  const search::CaseFilterCondition scope = search::case_filter_condition(filter, "a");
  // ?1 the archive id, ?2 the case id when the filter names one. The scope condition is one
  // of three fixed texts, never outside input.
  const std::string sql = "SELECT " + std::string(kColumns) +
                          " FROM attachment a WHERE a.archive_id = ?1 AND a.deleted_at IS NULL AND " + scope.sql +
                          " ORDER BY a.created_at DESC, a.id DESC";
  db::Stmt rows = db.prepare(sql);
  rows.bind(1, archive_id);
  // The condition has a second parameter just when it carries a value; the other scopes leave ?1
  // as the sole one.
  if (scope.value) rows.bind(2, *scope.value);
  std::vector<Attachment> out;
  while (rows.step()) out.push_back(map_row(rows));
  return out;
}

AttachmentReader::AttachmentReader(db::Db& db)
    : row_(db.prepare("SELECT " + std::string(kColumns) + " FROM attachment a WHERE a.id = ?1 AND a.deleted_at IS NULL")) {}

Attachment AttachmentReader::read(std::string_view id) {
  // The previous read may have left by a throw, before its closing reset, so the statement is put
  // back here before a new id is bound.
  row_.reset();
  row_.bind(1, id);
  if (!row_.step()) throw AppError::not_found("attachment");
  Attachment found = map_row(row_);
  // The row's values are already held by found, so the statement can be released now and does not
  // stay open on a row between calls.
  row_.reset();
  return found;
}

// Prepares a new statement at every call; a loop over many ids is better served by one
// AttachmentReader.
Attachment read_attachment(db::Db& db, std::string_view id) { return AttachmentReader(db).read(id); }

// Members come out in the order they are assigned here. Text goes through valid_utf8_text because
// nlohmann's dump() throws by default on invalid UTF-8. A missing case or preview is written as
// null, so the member is still present.
nlohmann::ordered_json attachment_to_json(const Attachment& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = util::valid_utf8_text(a.id);
  out["archive_id"] = util::valid_utf8_text(a.archive_id);
  out["case_id"] = a.case_id ? nlohmann::ordered_json(util::valid_utf8_text(*a.case_id)) : nlohmann::ordered_json();
  out["kind"] = std::string(vault::attachment_kind_text(a.kind));
  out["filename"] = util::valid_utf8_text(a.filename);
  out["mime"] = util::valid_utf8_text(a.mime);
  out["size"] = a.size;
  out["blake3"] = util::valid_utf8_text(a.blake3);
  out["created_at"] = util::valid_utf8_text(a.created_at);
  out["annotation_count"] = a.annotation_count;
  out["preview"] = a.preview ? nlohmann::ordered_json(std::string(preview_kind_text(*a.preview)))
                             : nlohmann::ordered_json();
  return out;
}

nlohmann::ordered_json attachments_to_json(const std::vector<Attachment>& attachments) {
  // Starting from array() makes an empty list come out as [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Attachment& a : attachments) out.push_back(attachment_to_json(a));
  return out;
}

}  // namespace pendrel::attachments
