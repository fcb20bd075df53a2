// The record of a file or folder on its way into a folder of the lawyer's that has no committed
// activity-log entry yet. Written and committed before the file is put in place, and dropped in
// the transaction that commits the entry, so that a killed process leaves a record of exactly
// what it put out without a trace in the log; the first opening of the data in the next run
// takes each such placing back. The records live in the encrypted database (they name the
// lawyer's folders and clients' names), in a table of this computer alone: no sync rule names
// it, and copies of the database leave it out (its records tell of files here and now only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/util/files.h"

namespace pendrel::eventlog {

// Records, in a transaction of its own and committed, that `placing` of `target` is about to be
// done (or, with `id`, that record changed): answers the record's id. A placing noted while its
// file is still being written (Placing::written false) is recorded without a stamp; the next note
// of the same sibling name without `id` goes on with that record. To be called outside a
// transaction. Throws db::Error.
std::int64_t note_file_placing(db::Db& db, const std::filesystem::path& target,
                               const util::ReplacementFile::Placing& placing, std::optional<std::int64_t> id);
// The same for a folder made new for an export: first before it is made (no stamp), then with
// its stamp once it is there. A record made with `written` keeps a list of the files the export
// wrote there or is about to write, and each call with it adds the names it gives (relative to
// the folder) to that list, before those files are written: the take-back removes only the
// files listed (util::take_back_folder). Each name is written once, so the records of an export
// grow with its files. A new record drops any earlier one of the same folder: the path is free
// when a folder is made there. `first_content`, noted with the stamp, is the content
// (util::content_of_bytes) of the first file listed, a file of the folder itself written before
// any other: by it the take-back knows the folder on a drive mounted again.
// `contents` gives, at the same places as `written`, the content (util::content_of_bytes) of each
// file as it is to be written, where known before it is (empty where not): the take-back removes
// a file whose content is known only while it holds those bytes, and leaves one the lawyer
// changed.
std::int64_t note_folder_placing(db::Db& db, const std::filesystem::path& folder,
                                 const std::optional<util::FileStamp>& stamp, std::optional<std::int64_t> id,
                                 const std::optional<std::vector<std::string>>& written = std::nullopt,
                                 const std::string& first_content = {}, const std::vector<std::string>& contents = {});
// Adds `written` to the list of the folder's record `id` (one made with a list), with their
// `contents` as above, and writes nothing else of the record: for each further file once the
// folder's stamp is noted.
void note_folder_files(db::Db& db, std::int64_t id, const std::vector<std::string>& written,
                       const std::vector<std::string>& contents = {});
// Notes the content of the file `name`, listed in the folder's record `id` before its bytes were
// known, before it is written (a document laid out after the list was noted). Throws db::Error.
void note_folder_file_content(db::Db& db, std::int64_t id, const std::string& name, const std::string& content);

// The sibling names (util::ReplacementFile::Placing::aside and set_aside) that the records of
// file placings hold: where a placing was not taken back yet, one of them may hold the lawyer's
// old file, which no sweep of leftover siblings may remove. Throws db::Error.
std::vector<std::string> recorded_sibling_names(db::Db& db);

// Drops the record `id` (of a folder, within the caller's transaction, the one that commits the
// placing's entries; of a file, once the file it replaced is gone). Throws db::Error.
void forget_placing(db::Db& db, std::int64_t id);
// Marks the file's record `id` as committed, within the caller's transaction, the one that
// commits the placing's entry: from then on the placed file stays, and only the file it replaced
// is still to be removed (util::finish_placing). Throws db::Error.
void note_placing_committed(db::Db& db, std::int64_t id);

// A record of a placing as the take-back reads it.
struct UnloggedPlacing {
  std::int64_t id = 0;
  std::filesystem::path target;
  bool is_folder = false;
  std::optional<util::FileStamp> stamp;
  std::string aside;
  std::string set_aside;
  bool committed = false;
  std::optional<std::vector<std::string>> written;
  std::vector<std::string> contents;  // of `written`'s files, at the same places
  std::string content;
  util::ReplacementFile::Placing::Before before = util::ReplacementFile::Placing::Before::Unknown;
  std::int64_t before_size = 0;
  std::int64_t before_modified_ns = 0;
  int mount_depth = -1;
  std::string drive;
};

// What a take-back works on: the records (those of `only`, where given), the newest first, and
// the sibling names of every record, which no sweep of a folder's leftovers may remove.
struct UnloggedPlacings {
  std::vector<UnloggedPlacing> records;
  std::vector<std::string> spared;
};
// Reads them (nothing where no placing was ever recorded). Throws db::Error.
UnloggedPlacings read_unlogged_placings(db::Db& db, const std::vector<std::int64_t>* only = nullptr);

// What became of a record on its drive: taken back (or finished), or waiting because its drive
// is away (or may be, or does not answer), or because the drive refused a change.
enum class TakeBackOutcome { Done, DriveAway, Refused };
struct TakeBackResult {
  std::int64_t id = 0;
  TakeBackOutcome outcome = TakeBackOutcome::DriveAway;
  std::vector<std::filesystem::path> kept_changed;  // files of a folder export the lawyer changed
};

// The work of take_back_unlogged_placings on the drives alone, with no database: `records` (of
// one read, or a part of them that holds every record of their targets), in their order; each
// record's result is told as soon as it is known. Looks at the drives (on a share that does not
// answer, for as long as it takes): run it where nothing else waits for it.
void take_back_on_drives(const std::vector<UnloggedPlacing>& records, const std::vector<std::string>& spared,
                         const std::function<void(TakeBackResult)>& told);

// Drops the records taken back and marks the others as waiting, for their drive or for a change
// refused; the ids of those are appended to `left` where given. Answers how many were taken
// back. Throws db::Error.
std::size_t note_take_back_outcomes(db::Db& db,
                                    const std::vector<std::pair<std::int64_t, TakeBackOutcome>>& outcomes,
                                    std::vector<std::int64_t>* left = nullptr);

// Takes back every recorded placing (util::take_back_placing, util::take_back_folder), or
// finishes it where its entry was committed or its file was still being written
// (util::finish_placing), and drops its record, the newest first: a second record of a target
// holds, set aside, the file the first one placed. A record is dropped only once what it names
// is seen taken back: one whose folder cannot be reached or changed now, or holds nothing of it
// while its drive is away (a mount point folder left), stays for a later run, marked as waiting,
// with the older records of its target, and their ids are put in `left` where given. With
// `only`, the records of those ids alone. The files of folder exports left because the lawyer
// changed them are appended to `kept_changed` where given (full paths). Sound only while no
// placing of the records taken is under way: at the run's first opening of the data for all of
// them, and later in the run for the ids left then (records of an earlier run). Answers how many
// were taken back. Throws db::Error.
std::size_t take_back_unlogged_placings(db::Db& db, std::vector<std::int64_t>* left = nullptr,
                                        const std::vector<std::int64_t>* only = nullptr,
                                        std::vector<std::filesystem::path>* kept_changed = nullptr);

// The folders where an export was cut short and could not be tidied yet because its drive is
// not there (nothing at the folder's place, its mount point folder, or another drive in its
// place): the chosen folder of each record still waiting so (a file's folder; a folder export's
// parent), each once, in the order first recorded.
std::vector<std::filesystem::path> folders_of_waiting_placings(db::Db& db);
// The same for the records that wait with their drive there: it refused a change (a
// write-protected stick, a removal or rename refused), or the folder could not be opened.
std::vector<std::filesystem::path> folders_of_refused_placings(db::Db& db);

// A record that a take-back left waiting: for its drive (away, or maybe away, or not answering)
// or for a change the drive refused.
struct WaitingPlacing {
  std::int64_t id = 0;
  std::filesystem::path target;  // the file or folder the export placed
  bool drive_away = true;
};
// Every such record, in the order recorded. Throws db::Error.
std::vector<WaitingPlacing> waiting_placings(db::Db& db);
// The chosen folders of those of `records` waiting so (`drive_away`), each once, in order.
std::vector<std::filesystem::path> folders_of(const std::vector<WaitingPlacing>& records, bool drive_away);
// The lawyer ends the waiting record `id` herself (a drive formatted again, a share mounted under
// another name: no take-back will ever find it): it is dropped, with the older records of its
// target, which waited with it; what its export left on that drive stays there. Answers the ids
// dropped; none where no record of that id waits. Throws db::Error.
std::vector<std::int64_t> end_waiting_placing(db::Db& db, std::int64_t id);

// Empties the records of the attached database `schema` (a copy being made of this one).
// Throws db::Error.
void drop_placings_of_copy(db::Db& db, std::string_view schema);

}  // namespace pendrel::eventlog
