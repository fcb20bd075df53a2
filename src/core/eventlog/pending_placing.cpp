#include "core/eventlog/pending_placing.h"

#include <algorithm>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "core/util/app_error.h"

namespace pendrel::eventlog {

namespace fs = std::filesystem;

namespace {

// Made when first needed: data that never exported anything has no such table, and older
// programs never see it. The stamp's columns are NULL for a folder not made yet, for a file's
// placing whose entry is committed (`committed`: only the removal of the file it replaced is
// left; a program that knows no such state takes a record without a stamp for none of its own
// and leaves the file), and for a file still being written under its sibling name `aside`
// (nothing set aside yet: that sibling is all there is to remove); `aside` is empty for a folder; `set_aside` is empty
// where no name was kept for the replaced file (records of earlier programs); `handle` is NULL
// where the file system gives none, and in records of earlier programs; `written` is, for a
// folder, NULL where the record keeps no list of the files written into it (records of earlier
// programs), else the start of that list (the names relative to the folder, each ended by a NUL
// byte): empty in new records, whole in those of programs that rewrote it at every file. The
// rest of the list is in local_pending_placing_written, a row per file, so that each name is
// written once however many files the export writes. `content` is a placed file's hash
// (util::ReplacementFile::Placing::content), by which the take-back knows it on a drive mounted
// again; for a folder, the content of the first file of its list, by which the take-back knows
// the folder on a drive mounted again; NULL where not known, and in records of earlier programs.
constexpr std::string_view kCreateSql = R"sql(
CREATE TABLE IF NOT EXISTS local_pending_placing (
  id INTEGER PRIMARY KEY,
  target BLOB NOT NULL,
  is_folder INTEGER NOT NULL,
  dev INTEGER,
  ino INTEGER,
  born_ns INTEGER,
  size INTEGER,
  modified_ns INTEGER,
  aside TEXT NOT NULL,
  handle TEXT,
  set_aside TEXT NOT NULL DEFAULT '',
  committed INTEGER NOT NULL DEFAULT 0,
  written BLOB,
  content TEXT
);
CREATE TABLE IF NOT EXISTS local_pending_placing_written (
  placing INTEGER NOT NULL,
  name BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS local_pending_placing_written_placing ON local_pending_placing_written (placing);
)sql";

// The columns added since the table was first made, for a table made by an earlier program.
constexpr std::pair<std::string_view, std::string_view> kAddedColumns[] = {
    {"handle", "handle TEXT"},
    {"set_aside", "set_aside TEXT NOT NULL DEFAULT ''"},
    {"committed", "committed INTEGER NOT NULL DEFAULT 0"},
    {"written", "written BLOB"},
    {"content", "content TEXT"},
};

// Makes the table, or gives one made by an earlier program the columns it lacks. Within the
// caller's transaction.
void make_table(db::Db& db) {
  db.exec(kCreateSql);
  std::vector<std::string> present;
  {
    db::Stmt columns = db.prepare("SELECT name FROM pragma_table_info('local_pending_placing')");
    while (columns.step()) present.push_back(columns.column_text(0));
  }
  for (const auto& [name, definition] : kAddedColumns) {
    if (std::find(present.begin(), present.end(), name) == present.end()) {
      db.exec("ALTER TABLE local_pending_placing ADD COLUMN " + std::string(definition) + ";");
    }
  }
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Adds a row to the folder's list of the record `id` for each name. Within the caller's
// transaction.
void add_written(db::Db& db, std::int64_t id, const std::vector<std::string>& written) {
  db::Stmt add = db.prepare("INSERT INTO local_pending_placing_written (placing, name) VALUES (?1, ?2)");
  for (const std::string& name : written) {
    add.bind(1, id).bind_blob(2, bytes_of(name)).run();
    add.reset();
  }
}

std::int64_t note(db::Db& db, const fs::path& target, bool is_folder, const std::optional<util::FileStamp>& stamp,
                  const std::string& aside, const std::string& set_aside, std::optional<std::int64_t> id,
                  const std::optional<std::vector<std::string>>& written = std::nullopt,
                  const std::string& content = {}) {
  db::Tx tx(db);
  make_table(db);
  if (!is_folder && !id) {
    // The record noted before the file's sibling was made (the file then being written) goes on
    // as the record of its placing: one record per file, whose sibling name no other has.
    db::Stmt noted = db.prepare(
        "SELECT id FROM local_pending_placing WHERE is_folder = 0 AND committed = 0 AND dev IS NULL AND aside = ?1");
    noted.bind(1, aside);
    if (noted.step()) id = noted.column_int64(0);
  }
  if (is_folder && !id) {
    // A folder is made only at a free path: an earlier record of that path (one that could not
    // be dropped when its export failed) tells of a folder that is gone, and where the file
    // system keeps no birth times it would pass for the new one.
    db.prepare("DELETE FROM local_pending_placing WHERE is_folder = 1 AND target = ?1")
        .bind_blob(1, bytes_of(target.native()))
        .run();
  }
  db::Stmt write = db.prepare(
      "INSERT OR REPLACE INTO local_pending_placing (id, target, is_folder, dev, ino, born_ns, size, modified_ns, "
      "aside, handle, set_aside, written, content) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "RETURNING id");
  write.bind(1, id).bind_blob(2, bytes_of(target.native())).bind(3, is_folder ? 1 : 0);
  if (stamp) {
    write.bind(4, static_cast<std::int64_t>(stamp->dev))
        .bind(5, static_cast<std::int64_t>(stamp->ino))
        .bind(6, stamp->born_ns)
        .bind(7, stamp->size)
        .bind(8, stamp->modified_ns);
    if (!stamp->handle.empty()) write.bind(10, stamp->handle);
    if (!content.empty()) write.bind(13, content);
  }
  write.bind(9, aside).bind(11, set_aside);
  // The folder's list: marked as kept in the record's row, its names a row each.
  if (written) write.bind_blob(12, std::span<const std::uint8_t>());
  if (!write.step()) throw AppError::database("no id for a placing's record");
  const std::int64_t noted = write.column_int64(0);
  write.reset();
  if (!is_folder && !content.empty()) {
    // The file of an earlier record of this target may be set aside by this placing and gone
    // once it is kept, and this file may hold the very same bytes: an earlier record is known by
    // its stamp alone from now on.
    db.prepare("UPDATE local_pending_placing SET content = NULL WHERE is_folder = 0 AND target = ?1 AND id != ?2")
        .bind_blob(1, bytes_of(target.native()))
        .bind(2, noted)
        .run();
  }
  if (written) {
    if (!id) {
      // Rows of a record dropped once under the same id are none of this one's.
      db.prepare("DELETE FROM local_pending_placing_written WHERE placing = ?1").bind(1, noted).run();
    }
    add_written(db, noted, *written);
  }
  tx.commit();
  return noted;
}

struct Record {
  std::int64_t id = 0;
  fs::path target;
  bool is_folder = false;
  std::optional<util::FileStamp> stamp;
  std::string aside;
  std::string set_aside;
  bool committed = false;
  std::optional<std::vector<std::string>> written;
  std::string content;
};

}  // namespace

std::int64_t note_file_placing(db::Db& db, const fs::path& target, const util::ReplacementFile::Placing& placing,
                               std::optional<std::int64_t> id) {
  const std::optional<util::FileStamp> stamp = placing.written ? std::optional(placing.file) : std::nullopt;
  return note(db, target, false, stamp, placing.aside, placing.set_aside, id, std::nullopt, placing.content);
}

std::int64_t note_folder_placing(db::Db& db, const fs::path& folder, const std::optional<util::FileStamp>& stamp,
                                 std::optional<std::int64_t> id, const std::optional<std::vector<std::string>>& written,
                                 const std::string& first_content) {
  return note(db, folder, true, stamp, "", "", id, written, first_content);
}

void note_folder_files(db::Db& db, std::int64_t id, const std::vector<std::string>& written) {
  db::Tx tx(db);
  add_written(db, id, written);
  tx.commit();
}

std::vector<std::string> recorded_sibling_names(db::Db& db) {
  std::vector<std::string> names;
  {
    db::Stmt made = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'local_pending_placing'");
    if (!made.step()) return names;
  }
  // A table of an earlier program has no set_aside column.
  db::Tx tx(db);
  make_table(db);
  tx.commit();
  db::Stmt read = db.prepare(
      "SELECT aside FROM local_pending_placing WHERE is_folder = 0 AND aside != '' "
      "UNION SELECT set_aside FROM local_pending_placing WHERE is_folder = 0 AND set_aside != ''");
  while (read.step()) names.push_back(read.column_text(0));
  return names;
}

void forget_placing(db::Db& db, std::int64_t id) {
  db.prepare("DELETE FROM local_pending_placing WHERE id = ?1").bind(1, id).run();
  db.prepare("DELETE FROM local_pending_placing_written WHERE placing = ?1").bind(1, id).run();
}

void note_placing_committed(db::Db& db, std::int64_t id) {
  db.prepare(
        "UPDATE local_pending_placing SET committed = 1, dev = NULL, ino = NULL, born_ns = NULL, size = NULL, "
        "modified_ns = NULL, handle = NULL, content = NULL WHERE id = ?1")
      .bind(1, id)
      .run();
}

std::size_t take_back_unlogged_placings(db::Db& db, std::vector<std::int64_t>* left,
                                        const std::vector<std::int64_t>* only,
                                        std::vector<fs::path>* /*kept_changed*/) {
  if (left != nullptr) left->clear();
  {
    // Nothing is made here: data that never exported anything stays as it is.
    db::Stmt made = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'local_pending_placing'");
    if (!made.step()) return 0;
  }
  {
    // A table of an earlier program gets the columns read below.
    db::Tx tx(db);
    make_table(db);
    tx.commit();
  }
  std::vector<Record> records;
  {
    db::Stmt read = db.prepare(
        "SELECT id, target, is_folder, dev, ino, born_ns, size, modified_ns, aside, handle, set_aside, committed, "
        "written, content FROM local_pending_placing ORDER BY id");
    db::Stmt names_of =
        db.prepare("SELECT name FROM local_pending_placing_written WHERE placing = ?1 ORDER BY rowid");
    while (read.step()) {
      Record record;
      record.id = read.column_int64(0);
      const std::vector<std::uint8_t> target = read.column_blob(1);
      record.target = std::string(target.begin(), target.end());
      record.is_folder = read.column_int64(2) != 0;
      if (!read.is_null(3)) {
        record.stamp = util::FileStamp{.dev = static_cast<std::uint64_t>(read.column_int64(3)),
                                       .ino = static_cast<std::uint64_t>(read.column_int64(4)),
                                       .born_ns = read.column_int64(5),
                                       .size = read.column_int64(6),
                                       .modified_ns = read.column_int64(7),
                                       .handle = read.is_null(9) ? std::string() : read.column_text(9)};
      }
      record.aside = read.column_text(8);
      record.set_aside = read.column_text(10);
      record.committed = read.column_int64(11) != 0;
      if (!read.is_null(13)) record.content = read.column_text(13);
      if (!read.is_null(12)) {
        const std::vector<std::uint8_t> names = read.column_blob(12);
        record.written.emplace();
        std::string name;
        for (const std::uint8_t byte : names) {
          if (byte != 0) {
            name += static_cast<char>(byte);
          } else {
            record.written->push_back(std::move(name));
            name.clear();
          }
        }
        names_of.bind(1, record.id);
        while (names_of.step()) {
          const std::vector<std::uint8_t> added = names_of.column_blob(0);
          record.written->emplace_back(added.begin(), added.end());
        }
        names_of.reset();
      }
      records.push_back(std::move(record));
    }
  }
  // A folder's take-back sweeps leftovers of the files written into it, sparing what the records
  // of file placings name.
  std::vector<std::string> spared;
  for (const Record& record : records) {
    if (record.is_folder) continue;
    for (const std::string* name : {&record.aside, &record.set_aside}) {
      if (!name->empty()) spared.push_back(*name);
    }
  }
  std::size_t taken_back = 0;
  // Newest first: two records of one target (a take-back that had to wait, then the same export
  // killed again) are a chain, each placing having set aside the file the one before placed, so
  // each take-back puts back what the next older one placed, and the oldest the lawyer's file.
  // Where one cannot act now, the older ones of its target wait with it.
  std::vector<fs::path> waiting;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& record = *it;
    if (only != nullptr && std::find(only->begin(), only->end(), record.id) == only->end()) continue;
    bool done = false;
    if (!record.is_folder && std::find(waiting.begin(), waiting.end(), record.target) != waiting.end()) {
      // Waits for the newer record of its target.
    } else if (record.is_folder) {
      done = util::take_back_folder(record.target, record.stamp, record.written, spared, record.content);
    } else if (record.committed || !record.stamp) {
      // The entry is committed: the target is the lawyer's file now; only the file it replaced
      // is left to remove. Or the file was still being written under its sibling name, which
      // goes: nothing was set aside yet.
      done = util::finish_placing(record.target, {{}, record.aside, record.set_aside});
    } else {
      done = util::take_back_placing(record.target,
                                     {*record.stamp, record.aside, record.set_aside, true, record.content});
    }
    if (!done) {
      if (!record.is_folder) waiting.push_back(record.target);
      if (left != nullptr) left->push_back(record.id);
      continue;
    }
    forget_placing(db, record.id);
    ++taken_back;
  }
  return taken_back;
}

std::vector<fs::path> folders_of_waiting_placings(db::Db& db) {
  std::vector<fs::path> folders;
  {
    db::Stmt made = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'local_pending_placing'");
    if (!made.step()) return folders;
  }
  db::Stmt read = db.prepare("SELECT target FROM local_pending_placing ORDER BY id");
  while (read.step()) {
    const std::vector<std::uint8_t> target = read.column_blob(0);
    const fs::path folder = fs::path(std::string(target.begin(), target.end())).parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

void drop_placings_of_copy(db::Db& db, std::string_view schema) {
  for (const std::string_view table : {"local_pending_placing", "local_pending_placing_written"}) {
    db.exec("DROP TABLE IF EXISTS \"" + std::string(schema) + "\"." + std::string(table) + ";");
  }
}

}  // namespace pendrel::eventlog
