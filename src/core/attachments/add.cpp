#include "core/attachments/add.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/cases/cases.h"
#include "core/db/read_back.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/scope_exit.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/removal_hold.h"
#include "core/vault/sealed_file.h"
#include "core/util/json_null.h"

namespace pendrel::attachments {

namespace {

bool sealed_file_present(const std::filesystem::path& vault_dir, const std::string& blob) {
  if (!vault::is_valid_blob_name(blob)) return false;
  struct stat st {};
  return ::stat(vault::vault_blob_path(vault_dir, blob).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Reuse {
  std::string blob;
  std::string wrapped_key;
};

// A recorded copy of the same content whose sealed file is in this vault, or is one of `own`
// (this batch's, which may still be on their way to their names). Rows merged from another
// computer may name a blob that has not arrived yet: reusing it would lose the content. `rows`
// is "SELECT blob, wrapped_key FROM attachment WHERE blake3 = ?1", prepared once per import.
std::optional<Reuse> find_reusable(db::Stmt& rows, const std::filesystem::path& vault_dir, const std::string& digest,
                                   const std::vector<std::string>& own) {
  rows.reset();
  rows.bind(1, digest);
  std::optional<Reuse> found;
  while (rows.step()) {
    if (rows.column_type(0) != db::Type::Text || rows.column_type(1) != db::Type::Text) continue;
    std::string blob = rows.column_text(0);
    if (std::find(own.begin(), own.end(), blob) != own.end() || sealed_file_present(vault_dir, blob)) {
      found = Reuse{std::move(blob), rows.column_text(1)};
      break;
    }
  }
  rows.reset();
  return found;
}

}  // namespace

ImportContext prepare_attachment_import(const cases::Access& access, const std::filesystem::path& data_dir,
                                        std::span<const std::uint8_t> database_key, std::string_view archive_id,
                                        const std::optional<std::string>& case_id) {
  const std::string session_id = access.require_session_on(archive_id);
  cases::require_case_in_archive(access.open(), archive_id, case_id);
  if (database_key.size() != 32) throw AppError::locked();
  return ImportContext{std::string(archive_id), session_id, data_dir / std::string(vault::kVaultFolderName), case_id,
                       util::SecretBytes(database_key)};
}

std::vector<Attachment> add_attachment(const cases::Access& access, const ImportContext& context,
                                       std::vector<vault::StoredFile> files, const std::function<void()>& before_commit) {
  std::vector<std::string> own_blobs;
  for (const vault::StoredFile& f : files) own_blobs.push_back(f.blob);
  std::vector<std::string> duplicates;  // own sealed files made redundant by a reused blob
  std::vector<std::string> ids;
  std::vector<Attachment> written;  // what was inserted, for an answer whose read-back fails
  std::string now;
  {
    util::OnFailure remove_own([&] {
      for (const std::string& blob : own_blobs) vault::remove_sealed_file(context.vault_dir, blob);
    });
    const std::string session_id = access.require_session_on(context.archive_id);
    if (session_id != context.session_id) throw AppError::no_open_session();
    now = access.now();
    db::Db& db = access.open();
    if (context.database_key.size() != 32) throw AppError::locked();
    const std::span<const std::uint8_t, 32> db_key(context.database_key.data(), 32);
    db::Tx tx(db);
    // The case may have been deleted or moved while the files were sealed without the lock.
    cases::require_case_in_archive(db, context.archive_id, context.case_id);
    // The rows are decided first, then written many to a statement, their log entries likewise.
    db::Stmt same_digest = db.prepare("SELECT blob, wrapped_key FROM attachment WHERE blake3 = ?1");
    struct Row {
      std::string blob;
      std::string wrapped_key;
    };
    std::vector<Row> rows;
    rows.reserve(files.size());
    // The batch's rows by content: a later copy of a file in the same batch reuses the first's
    // sealed file, as it would once the first's row is stored.
    std::map<std::string, std::size_t, std::less<>> batch_contents;
    std::vector<eventlog::NewEvent> events;
    events.reserve(files.size());
    for (vault::StoredFile& file : files) {
      Row row;
      if (std::optional<Reuse> reuse = find_reusable(same_digest, context.vault_dir, file.blake3, own_blobs)) {
        row = Row{std::move(reuse->blob), std::move(reuse->wrapped_key)};
      } else if (auto same = batch_contents.find(file.blake3); same != batch_contents.end()) {
        row = rows[same->second];
      } else {
        row = Row{file.blob, vault::new_wrapped_file_key(std::span<const std::uint8_t, vault::kFileKeySize>(
                                                             file.key.data(), vault::kFileKeySize),
                                                         db_key)};
        batch_contents.emplace(file.blake3, rows.size());
      }
      if (row.blob != file.blob) duplicates.push_back(file.blob);
      rows.push_back(std::move(row));
      file.key.clear();
      const std::string id = util::new_id();
      events.push_back({.kind = std::string(eventlog::kinds::attachment_added),
                        .archive_id = context.archive_id,
                        .session_id = context.session_id,
                        .ref_id = id,
                        .payload = {{"blake3", file.blake3},
                                    {"case_id", util::json_or_null<nlohmann::json>(context.case_id)},
                                    {"kind", std::string(vault::attachment_kind_text(file.kind))},
                                    {"size", file.size}}});
      ids.push_back(id);
      written.push_back(Attachment{id, context.archive_id, context.case_id, file.kind, file.name, file.mime,
                                   static_cast<std::int64_t>(file.size), file.blake3, now, 0,
                                   preview_kind_for_name(file.name)});
    }
    db::insert_rows(db,
                    "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, "
                    "blake3, blob, wrapped_key, created_at, updated_at)",
                    13, files.size(), [&](db::Stmt& insert, int at, std::size_t i) {
                      const vault::StoredFile& file = files[i];
                      insert.bind(at, ids[i])
                          .bind(at + 1, context.archive_id)
                          .bind(at + 2, context.case_id)
                          .bind(at + 3, context.session_id)
                          .bind(at + 4, vault::attachment_kind_text(file.kind))
                          .bind(at + 5, file.name)
                          .bind(at + 6, file.mime)
                          .bind(at + 7, static_cast<std::int64_t>(file.size))
                          .bind(at + 8, file.blake3)
                          .bind(at + 9, rows[i].blob)
                          .bind(at + 10, rows[i].wrapped_key)
                          .bind(at + 11, now)
                          .bind(at + 12, now);
                    });
    eventlog::EventAppender(db).append_all(now, events);
    if (before_commit) before_commit();
    tx.commit();
  }
  for (const std::string& blob : duplicates) vault::remove_sealed_file(context.vault_dir, blob);

  db::Db& db = access.open();
  std::vector<Attachment> out;
  out.reserve(ids.size());
  // One read transaction for all the rows: the store is locked and unlocked once, not once per
  // row. Should it not begin, each row is read on its own as before.
  std::optional<db::Tx> reading;
  try {
    reading.emplace(db, db::Tx::Mode::Deferred);
  } catch (const db::Error&) {
  }
  std::optional<AttachmentReader> reader;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out.push_back(db::read_back_or(
        [&] {
          if (!reader) reader.emplace(db);
          return reader->read(ids[i]);
        },
        [&] { return written[i]; }));
  }
  return out;
}

}  // namespace pendrel::attachments
