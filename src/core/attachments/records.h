// Attachments: files of the lawyer's archives kept sealed in the vault. The `attachment` row
// records the file's name, type, size and digest, the sealed blob that holds it and the file's
// own key wrapped under the database key; several rows may share one blob (identical content
// imported twice, or a copy). Rows are never removed: deletion stamps deleted_at, and every
// read here answers live rows only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/search/case_filter.h"
#include "core/vault/put_file.h"

namespace pendrel::attachments {

using vault::AttachmentKind;

// How an attachment can be shown inside the program; worked out from the file name at every
// read, never stored.
enum class PreviewKind { Text, Csv, Docx };

// "text", "csv", "docx".
std::string_view preview_kind_text(PreviewKind kind);

// From the extension of the name (the text after its last point; none when the point is the
// first character), ASCII letters lowered: txt text log md give Text, csv tsv Csv, docx Docx;
// anything else, an empty extension or none, nullopt. "." and ".." have no preview.
std::optional<PreviewKind> preview_kind_for_name(std::string_view name);

// The stored kind text read back: "pdf", "image", "video", "audio"; any other text is Other.
AttachmentKind attachment_kind_from_text(std::string_view text);

// One live attachment as every command answers it.
struct Attachment {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;  // none: the archive in general
  AttachmentKind kind = AttachmentKind::Other;
  std::string filename;
  std::string mime;
  db::Figure size;  // damaged in a damaged row
  std::string blake3;
  std::string created_at;
  std::int64_t annotation_count = 0;  // live annotations
  std::optional<PreviewKind> preview;
};

// The live attachments of one archive in the filter's scope, newest created_at first, equal
// times by id descending. The archive and case are not looked up: unknown ones give none.
// AppError database on failure.
std::vector<Attachment> query_attachments(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter);

// One live attachment. AppError not_found "attachment" (no row, or deleted), database.
Attachment read_attachment(db::Db& db, std::string_view id);

// read_attachment for one row after another through one prepared statement.
class AttachmentReader {
 public:
  explicit AttachmentReader(db::Db& db);
  Attachment read(std::string_view id);

 private:
  db::Stmt row_;
};

// {id, archive_id, case_id, kind, filename, mime, size, blake3, created_at, annotation_count,
// preview}, in that order. A stored name that is not UTF-8 is shown with U+FFFD.
nlohmann::ordered_json attachment_to_json(const Attachment& attachment);
nlohmann::ordered_json attachments_to_json(const std::vector<Attachment>& attachments);

}  // namespace pendrel::attachments
