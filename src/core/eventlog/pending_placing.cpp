#include "core/eventlog/pending_placing.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/drive.h"

namespace pendrel::eventlog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTable = "local_pending_placing";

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
// `before_state` tells what stood at a file's target when its placing was noted (0: nothing; 1:
// a file, of `before_size` and `before_modified_ns`; NULL: not known), by which the take-back
// tells the lawyer's file from the placed one where both hold the same bytes. `mount_depth` is
// the level of the target's folder (of a folder export's parent) in its file system
// (util::mount_depth_of), by which the take-back knows a drive that is away; NULL where not
// known. `drive` is the identity of the drive that folder is on (util::drive_of), by which the
// take-back knows another drive in its place; NULL where not known (records of earlier programs
// go by `mount_depth` alone). `waiting` marks a record that a take-back found it could not act on
// yet: 1 where its drive was away, 2 where the drive was there and refused a change (a
// write-protected stick; records of earlier programs mark every one 1). A listed
// file's row keeps its `content` where known before it was written; a row with a name already
// listed gives that file's content (noted once its bytes were known).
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
  content TEXT,
  before_state INTEGER,
  before_size INTEGER,
  before_modified_ns INTEGER,
  mount_depth INTEGER,
  waiting INTEGER NOT NULL DEFAULT 0,
  drive TEXT
);
CREATE TABLE IF NOT EXISTS local_pending_placing_written (
  placing INTEGER NOT NULL,
  name BLOB NOT NULL,
  content TEXT
);
CREATE INDEX IF NOT EXISTS local_pending_placing_written_placing ON local_pending_placing_written (placing);
)sql";

// The columns added since the tables were first made, for tables made by an earlier program.
struct AddedColumn {
  std::string_view table;
  std::string_view name;
  std::string_view definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"local_pending_placing", "handle", "handle TEXT"},
    {"local_pending_placing", "set_aside", "set_aside TEXT NOT NULL DEFAULT ''"},
    {"local_pending_placing", "committed", "committed INTEGER NOT NULL DEFAULT 0"},
    {"local_pending_placing", "written", "written BLOB"},
    {"local_pending_placing", "content", "content TEXT"},
    {"local_pending_placing", "before_state", "before_state INTEGER"},
    {"local_pending_placing", "before_size", "before_size INTEGER"},
    {"local_pending_placing", "before_modified_ns", "before_modified_ns INTEGER"},
    {"local_pending_placing", "mount_depth", "mount_depth INTEGER"},
    {"local_pending_placing", "waiting", "waiting INTEGER NOT NULL DEFAULT 0"},
    {"local_pending_placing", "drive", "drive TEXT"},
    {"local_pending_placing_written", "content", "content TEXT"},
};

// Makes the tables, or gives those made by an earlier program the columns they lack. Within the
// caller's transaction.
void make_table(db::Db& db) {
  db.exec(kCreateSql);
  std::vector<std::string> present;
  {
    db::Stmt columns = db.prepare(
        "SELECT 'local_pending_placing.' || name FROM pragma_table_info('local_pending_placing') "
        "UNION ALL SELECT 'local_pending_placing_written.' || name FROM pragma_table_info('local_pending_placing_written')");
    while (columns.step()) present.push_back(columns.column_text(0));
  }
  for (const AddedColumn& column : kAddedColumns) {
    const std::string qualified = std::string(column.table) + "." + std::string(column.name);
    if (std::find(present.begin(), present.end(), qualified) == present.end()) {
      db.exec("ALTER TABLE " + std::string(column.table) + " ADD COLUMN " + std::string(column.definition) + ";");
    }
  }
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Adds a row to the folder's list of the record `id` for each name. Within the caller's
// transaction.
void add_written(db::Db& db, std::int64_t id, const std::vector<std::string>& written,
                 const std::vector<std::string>& contents) {
  db::Stmt add = db.prepare("INSERT INTO local_pending_placing_written (placing, name, content) VALUES (?1, ?2, ?3)");
  for (std::size_t i = 0; i < written.size(); ++i) {
    add.bind(1, id).bind_blob(2, bytes_of(written[i]));
    if (i < contents.size() && !contents[i].empty()) add.bind(3, contents[i]);
    add.run();
    add.reset();
  }
}

// What a record keeps besides its target, stamp and names: the fields of a record as read
// (those others are not read from it here).
using Noted = UnloggedPlacing;

std::int64_t note(db::Db& db, const fs::path& target, bool is_folder, const std::optional<util::FileStamp>& stamp,
                  const std::string& aside, const std::string& set_aside, std::optional<std::int64_t> id,
                  const Noted& more) {
  const std::optional<std::vector<std::string>>& written = more.written;
  const std::string& content = more.content;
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
      "aside, handle, set_aside, written, content, before_state, before_size, before_modified_ns, mount_depth, "
      "drive) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) RETURNING id");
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
  using Before = util::ReplacementFile::Placing::Before;
  if (more.before != Before::Unknown) write.bind(14, more.before == Before::File ? 1 : 0);
  if (more.before == Before::File) write.bind(15, more.before_size).bind(16, more.before_modified_ns);
  if (more.mount_depth >= 0) write.bind(17, static_cast<std::int64_t>(more.mount_depth));
  if (!more.drive.empty()) write.bind(18, more.drive);
  // The folder's list: marked as kept in the record's row, its names a row each.
  if (written) write.bind_blob(12, std::span<const std::uint8_t>());
  if (!write.step()) throw AppError::database("no id for a placing's record");
  const std::int64_t noted = write.column_int64(0);
  write.reset();
  if (written) {
    if (!id) {
      // Rows of a record dropped once under the same id are none of this one's.
      db.prepare("DELETE FROM local_pending_placing_written WHERE placing = ?1").bind(1, noted).run();
    }
    add_written(db, noted, *written, more.contents);
  }
  tx.commit();
  return noted;
}

// Why a record waits (its `waiting`).
constexpr int kDriveAway = 1;
constexpr int kChangeRefused = 2;

}  // namespace

std::int64_t note_file_placing(db::Db& db, const fs::path& target, const util::ReplacementFile::Placing& placing,
                               std::optional<std::int64_t> id) {
  const std::optional<util::FileStamp> stamp = placing.written ? std::optional(placing.file) : std::nullopt;
  Noted more;
  more.content = placing.content;
  more.before = placing.before;
  more.before_size = placing.before_size;
  more.before_modified_ns = placing.before_modified_ns;
  more.mount_depth = placing.mount_depth;
  more.drive = placing.drive;
  return note(db, target, false, stamp, placing.aside, placing.set_aside, id, more);
}

std::int64_t note_folder_placing(db::Db& db, const fs::path& folder, const std::optional<util::FileStamp>& stamp,
                                 std::optional<std::int64_t> id, const std::optional<std::vector<std::string>>& written,
                                 const std::string& first_content, const std::vector<std::string>& contents) {
  Noted more;
  more.written = written;
  more.contents = contents;
  more.content = first_content;
  more.mount_depth = util::mount_depth_of(folder.parent_path());
  more.drive = util::drive_of(folder.parent_path());
  return note(db, folder, true, stamp, "", "", id, more);
}

void note_folder_files(db::Db& db, std::int64_t id, const std::vector<std::string>& written,
                       const std::vector<std::string>& contents) {
  db::Tx tx(db);
  add_written(db, id, written, contents);
  tx.commit();
}

void note_folder_file_content(db::Db& db, std::int64_t id, const std::string& name, const std::string& content) {
  db::Tx tx(db);
  add_written(db, id, {name}, {content});
  tx.commit();
}

std::vector<std::string> recorded_sibling_names(db::Db& db) {
  std::vector<std::string> names;
  if (!db::table_exists(db, kTable)) return names;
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
  // The target now holds the logged file, which may hold the very bytes an earlier placing of it
  // put there, whose own file this one set aside and removes: an earlier record of the target
  // knows its file by its stamp alone from now on. Records of placings still unlogged keep
  // what they know, whatever a later one records.
  db.prepare(
        "UPDATE local_pending_placing SET content = NULL WHERE is_folder = 0 AND id < ?1 AND "
        "target = (SELECT target FROM local_pending_placing WHERE id = ?1)")
      .bind(1, id)
      .run();
}

UnloggedPlacings read_unlogged_placings(db::Db& db, const std::vector<std::int64_t>* only) {
  using Before = util::ReplacementFile::Placing::Before;
  UnloggedPlacings read_out;
  // Nothing is made here: data that never exported anything stays as it is.
  if (!db::table_exists(db, kTable)) return read_out;
  {
    // A table of an earlier program gets the columns read below.
    db::Tx tx(db);
    make_table(db);
    tx.commit();
  }
  std::vector<UnloggedPlacing> records;
  {
    db::Stmt read = db.prepare(
        "SELECT id, target, is_folder, dev, ino, born_ns, size, modified_ns, aside, handle, set_aside, committed, "
        "written, content, before_state, before_size, before_modified_ns, mount_depth, drive "
        "FROM local_pending_placing ORDER BY id");
    db::Stmt names_of =
        db.prepare("SELECT name, content FROM local_pending_placing_written WHERE placing = ?1 ORDER BY rowid");
    while (read.step()) {
      UnloggedPlacing record;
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
      if (!read.is_null(14)) {
        record.before = read.column_int64(14) != 0 ? Before::File : Before::Nothing;
        if (!read.is_null(15)) record.before_size = read.column_int64(15);
        if (!read.is_null(16)) record.before_modified_ns = read.column_int64(16);
      }
      if (!read.is_null(17)) record.mount_depth = static_cast<int>(read.column_int64(17));
      if (!read.is_null(18)) record.drive = read.column_text(18);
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
        record.contents.resize(record.written->size());
        // A name listed again gives the content of the file listed before.
        std::map<std::string, std::size_t> listed;
        for (std::size_t i = 0; i < record.written->size(); ++i) listed.emplace((*record.written)[i], i);
        names_of.bind(1, record.id);
        while (names_of.step()) {
          const std::vector<std::uint8_t> added = names_of.column_blob(0);
          std::string added_name(added.begin(), added.end());
          const std::string content = names_of.is_null(1) ? std::string() : names_of.column_text(1);
          const auto [at, is_new] = listed.emplace(added_name, record.written->size());
          if (is_new) {
            record.written->push_back(std::move(added_name));
            record.contents.push_back(content);
          } else if (!content.empty()) {
            record.contents[at->second] = content;
          }
        }
        names_of.reset();
      }
      records.push_back(std::move(record));
    }
  }
  // A folder's take-back sweeps leftovers of the files written into it, sparing what the records
  // of file placings name.
  for (const UnloggedPlacing& record : records) {
    if (record.is_folder) continue;
    for (const std::string* name : {&record.aside, &record.set_aside}) {
      if (!name->empty()) read_out.spared.push_back(*name);
    }
  }
  // Newest first: two records of one target (a take-back that had to wait, then the same export
  // killed again) are a chain, each placing having set aside the file the one before placed, so
  // each take-back puts back what the next older one placed, and the oldest the lawyer's file.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (only != nullptr && std::find(only->begin(), only->end(), it->id) == only->end()) continue;
    read_out.records.push_back(std::move(*it));
  }
  return read_out;
}

void take_back_on_drives(const std::vector<UnloggedPlacing>& records, const std::vector<std::string>& spared,
                         const std::function<void(TakeBackResult)>& told) {
  // Where one cannot act now, the older ones of its target wait with it.
  std::vector<fs::path> waiting;
  for (const UnloggedPlacing& record : records) {
    TakeBackResult result;
    result.id = record.id;
    util::ReplacementFile::Placing placing;
    placing.aside = record.aside;
    placing.set_aside = record.set_aside;
    placing.mount_depth = record.mount_depth;
    placing.drive = record.drive;
    bool done = false;
    if (!record.is_folder && std::find(waiting.begin(), waiting.end(), record.target) != waiting.end()) {
      // Waits for the newer record of its target.
    } else if (record.is_folder) {
      done = util::take_back_folder(record.target, record.stamp, record.written, spared, record.content,
                                    {.contents = record.contents, .mount_depth = record.mount_depth,
                                     .drive = record.drive, .kept_changed = &result.kept_changed});
    } else if (record.committed || !record.stamp) {
      // The entry is committed: the target is the lawyer's file now; only the file it replaced
      // is left to remove. Or the file was still being written under its sibling name, which
      // goes: nothing was set aside yet.
      placing.written = record.committed;
      done = util::finish_placing(record.target, placing);
    } else {
      placing.file = *record.stamp;
      placing.content = record.content;
      placing.before = record.before;
      placing.before_size = record.before_size;
      placing.before_modified_ns = record.before_modified_ns;
      done = util::take_back_placing(record.target, placing);
    }
    if (done) {
      result.outcome = TakeBackOutcome::Done;
    } else {
      if (!record.is_folder) waiting.push_back(record.target);
      // Why it waits: the window tells a drive away from one that refused a change.
      const bool away = util::drive_away_from(record.target.parent_path(), record.mount_depth, record.drive);
      result.outcome = away ? TakeBackOutcome::DriveAway : TakeBackOutcome::Refused;
    }
    told(std::move(result));
  }
}

std::size_t note_take_back_outcomes(db::Db& db, const std::vector<std::pair<std::int64_t, TakeBackOutcome>>& outcomes,
                                    std::vector<std::int64_t>* left) {
  std::size_t taken_back = 0;
  if (outcomes.empty()) return taken_back;
  db::Stmt mark = db.prepare("UPDATE local_pending_placing SET waiting = ?2 WHERE id = ?1");
  for (const auto& [id, outcome] : outcomes) {
    if (outcome == TakeBackOutcome::Done) {
      forget_placing(db, id);
      ++taken_back;
      continue;
    }
    if (left != nullptr) left->push_back(id);
    const int why = outcome == TakeBackOutcome::DriveAway ? kDriveAway : kChangeRefused;
    mark.bind(1, id).bind(2, static_cast<std::int64_t>(why)).run();
    mark.reset();
  }
  return taken_back;
}

std::size_t take_back_unlogged_placings(db::Db& db, std::vector<std::int64_t>* left,
                                        const std::vector<std::int64_t>* only, std::vector<fs::path>* kept_changed) {
  if (left != nullptr) left->clear();
  const UnloggedPlacings read = read_unlogged_placings(db, only);
  std::vector<std::pair<std::int64_t, TakeBackOutcome>> outcomes;
  take_back_on_drives(read.records, read.spared, [&](TakeBackResult result) {
    outcomes.emplace_back(result.id, result.outcome);
    if (kept_changed != nullptr) {
      kept_changed->insert(kept_changed->end(), result.kept_changed.begin(), result.kept_changed.end());
    }
  });
  return note_take_back_outcomes(db, outcomes, left);
}

std::vector<fs::path> folders_of(const std::vector<WaitingPlacing>& records, bool drive_away) {
  std::vector<fs::path> folders;
  for (const WaitingPlacing& record : records) {
    if (record.drive_away != drive_away) continue;
    const fs::path folder = record.target.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

std::vector<fs::path> folders_of_waiting_placings(db::Db& db) { return folders_of(waiting_placings(db), true); }

std::vector<fs::path> folders_of_refused_placings(db::Db& db) { return folders_of(waiting_placings(db), false); }

std::vector<WaitingPlacing> waiting_placings(db::Db& db) {
  std::vector<WaitingPlacing> waiting;
  if (!db::table_exists(db, kTable)) return waiting;
  {
    db::Stmt column =
        db.prepare("SELECT 1 FROM pragma_table_info('local_pending_placing') WHERE name = 'waiting'");
    if (!column.step()) return waiting;
  }
  db::Stmt read = db.prepare("SELECT id, target, waiting FROM local_pending_placing WHERE waiting != 0 ORDER BY id");
  while (read.step()) {
    const std::vector<std::uint8_t> target = read.column_blob(1);
    waiting.push_back({read.column_int64(0), fs::path(std::string(target.begin(), target.end())),
                       read.column_int64(2) == kDriveAway});
  }
  return waiting;
}

std::vector<std::int64_t> end_waiting_placing(db::Db& db, std::int64_t id) {
  std::vector<std::int64_t> ended;
  const std::vector<WaitingPlacing> waiting = waiting_placings(db);
  const auto ending = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingPlacing& w) { return w.id == id; });
  if (ending == waiting.end()) return ended;
  // A file's older records of the same target wait for it: they end with it.
  db::Tx tx(db);
  db::Stmt chain = db.prepare(
      "SELECT id FROM local_pending_placing WHERE id = ?1 OR (is_folder = 0 AND id < ?1 AND target = "
      "(SELECT target FROM local_pending_placing WHERE id = ?1 AND is_folder = 0)) ORDER BY id");
  chain.bind(1, id);
  while (chain.step()) ended.push_back(chain.column_int64(0));
  chain.reset();
  for (const std::int64_t dropped : ended) forget_placing(db, dropped);
  tx.commit();
  return ended;
}

void drop_placings_of_copy(db::Db& db, std::string_view schema) {
  for (const std::string_view table : {"local_pending_placing", "local_pending_placing_written"}) {
    db.exec("DROP TABLE IF EXISTS \"" + std::string(schema) + "\"." + std::string(table) + ";");
  }
}

}  // namespace pendrel::eventlog
