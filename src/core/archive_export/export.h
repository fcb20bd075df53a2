// Exporting client archives into plain folders: details, photo, and per case folder the notes,
// the documents as PDF, the attachments decrypted to the bytes that were imported and the saved
// research as pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"
#include "core/eventlog/event_log.h"
#include "core/export/typeset.h"
#include "core/util/chosen_folder.h"

namespace pendrel::archive_export {

struct ExportedArchive {
  std::string folder;  // where the archive's folder is once written (it may have been moved meanwhile)
  std::uint64_t notes = 0;
  std::uint64_t documents = 0;
  std::uint64_t attachments = 0;
  std::uint64_t research = 0;
  exporting::Undrawn undrawn;  // what the documents' PDFs could not draw, all of them together
};

// What the export reads of the unlocked application state, valid while the state's lock is
// held.
struct ExportSource {
  db::Db& db;
  std::span<const std::uint8_t, 32> key;
  std::filesystem::path vault_dir;
  std::optional<std::string> session_id;  // the work session open now, if any
  eventlog::Clock clock;
  std::string research_site;  // the case-law service's site, for the links of research pages
};

// The folder the lawyer chose, opened once for a whole export: the export makes its folder in
// the opened folder and writes every file and folder beneath it through descriptors.
using ChosenFolder = util::ChosenFolder;

// Calls `work` with the state's lock held and the source of the unlocked state; throws
// AppError locked (without calling it) while the data is locked.
using WithSource = std::function<void(const std::function<void(const ExportSource&)>&)>;

// Exports one live archive into a new folder of `destination` (made there and written through
// it: ChosenFolder) and logs "archive_exported",
// after the "report_exported" entry of its session history and a "document_exported" entry
// for each document, all in one transaction once every file is written. Everything is read
// and logged within calls of `with_source`, which stay short: the files of many case folders
// are read, and listed in the folder's record with one commit, in one call; the documents are
// laid out, and each attachment is decrypted, and every file is written, between calls, without
// the lock. Throws AppError not_found "archive", locked, io, crypto, database, export (a
// document that cannot be rendered), cancelled (`stop` ended a document's render); a failure
// removes what was written into the archive's folder, and the folder unless something else is
// in it (util::take_back_folder), and logs nothing.
ExportedArchive export_archive_to_folder(const WithSource& with_source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang,
                                         std::stop_token stop = {});
// The same for a caller that holds the lock throughout.
ExportedArchive export_archive_to_folder(const ExportSource& source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang);

// How many files of the export are written so far, and about how many it writes in all (the
// last call tells the whole: done == total).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Each id in turn (duplicates included), as one export: the archives are logged together, in
// one transaction once every one of them is written, and a failure anywhere (a stop, the first
// error, whose error the export ends with) takes back what every one of them wrote and logs
// nothing; a process killed before that commit leaves records by which the next run takes back
// all of them. `progress`, where given, is told after each file.
std::vector<ExportedArchive> export_archives_job(const WithSource& with_source, const std::vector<std::string>& ids,
                                                 const ChosenFolder& destination, std::string_view lang,
                                                 std::stop_token stop = {}, const Progress& progress = {});
std::vector<ExportedArchive> export_archives_job(const ExportSource& source, const std::vector<std::string>& ids,
                                                 const ChosenFolder& destination, std::string_view lang);

// For tests: called by each export once every file of every archive is written and before they
// are logged, with the export's stop; it may block to hold the export there (and should end
// when the stop is requested).
void set_folder_export_probe(std::function<void(const std::stop_token&)> probe);

// [{"folder", "notes", "documents", "attachments", "research"}, ...], each with "undrawn" and
// "undrawn_count" (exporting::add_undrawn) when its documents could not draw some characters.
nlohmann::ordered_json exported_archives_to_json(const std::vector<ExportedArchive>& items);

// Writes `bytes` as the whole file at `path`, replacing any file there, through
// util::ReplacementFile (so any name of up to 255 bytes fits). Throws AppError io.
void write_text_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pendrel::archive_export
