#include "core/archive_export/export.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/archive_export/names.h"
#include "core/attachments/records.h"
#include "core/cases/archive_photo.h"
#include "core/cases/archives.h"
#include "core/cases/cases.h"
#include "core/cases/notes.h"
#include "core/documents/documents.h"
#include "core/eventlog/pending_placing.h"
#include "core/export/document_export.h"
#include "core/export/export_answer.h"
#include "core/reports/report_file.h"
#include "core/research/html_page.h"
#include "core/research/items.h"
#include "core/search/case_filter.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/util/test_probe.h"
#include "core/util/time_text.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/sealed_file.h"

namespace pendrel::archive_export {

namespace fs = std::filesystem;

namespace {

struct CaseFolder {
  search::CaseFilter scope;
  std::string name;
};

// A folder of the export, made in the folder above it and held open: what is written into it
// through path() lands in the folder made, whatever takes its name meanwhile. It is opened
// without following a link, and without crossing into another mount where the system can tell.
class HeldFolder {
 public:
  HeldFolder() = default;
  // Makes `name` in the held folder `parent` (which must be new where `new_only`: only then may a
  // failed export remove it whole) and opens it; `shown` names it in errors. Throws AppError io.
  HeldFolder(int parent, const std::string& name, bool new_only, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && (new_only || errno != EEXIST)) {
      util::throw_io("cannot create folder", shown, errno);
    }
    fd_ = open_beneath(parent, name.c_str());
    if (fd_ < 0) util::throw_io("cannot open folder", shown, errno);
  }
  HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldFolder& operator=(HeldFolder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool made() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path through the descriptor, for the writers that take paths.
  fs::path path() const { return util::proc_path_of(fd_); }

 private:
  static int open_beneath(int parent, const char* name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
    // A system without openat2, or a sandbox that forbids it: no link is followed still.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return ::openat(parent, name, kFlags);
    return static_cast<int>(fd);
  }
  int fd_ = -1;
};

// The folders of one case folder, each made when first written into.
class CaseFolders {
 public:
  CaseFolders(const HeldFolder& archive, const fs::path& archive_path, std::string name)
      : archive_(archive), archive_path_(archive_path), name_(std::move(name)) {}

  // The case's folder, or `sub` in it.
  const HeldFolder& folder(const std::string& sub = {}) {
    if (!case_.made()) case_ = HeldFolder(archive_.fd(), name_, false, archive_path_ / name_);
    if (sub.empty()) return case_;
    HeldFolder& held = subs_[sub];
    if (!held.made()) held = HeldFolder(case_.fd(), sub, false, archive_path_ / name_ / sub);
    return held;
  }

 private:
  const HeldFolder& archive_;
  fs::path archive_path_;
  std::string name_;
  HeldFolder case_;
  std::map<std::string, HeldFolder> subs_;
};

// The folders an export holds open, kept by the caller of its steps: an error thrown from a
// step still names them by their own paths (with_own_paths).
struct HeldFolders {
  HeldFolder archive;
  std::optional<CaseFolders> case_folders;
};

// `text` with each path through a descriptor ("/proc/self/fd/12/Notas.txt") given the path of
// the folder open there now.
std::string with_own_paths(std::string text) {
  constexpr std::string_view kThrough = "/proc/self/fd/";
  for (std::size_t at = text.find(kThrough); at != std::string::npos; at = text.find(kThrough, at)) {
    std::size_t end = at + kThrough.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::error_code ec;
    const std::string own = fs::read_symlink(text.substr(at, end - at), ec).string();
    if (ec || !own.starts_with('/')) {
      at = end;
      continue;
    }
    text.replace(at, end - at, own);
    at += own.size();
  }
  return text;
}

}  // namespace

void write_text_file(const fs::path& path, std::string_view bytes) { util::replace_via_unique_tmp(path, bytes); }

namespace {

// One archive of an export: what it wrote so far (for the take-back of the whole export) and
// the entries it logs once every archive of the export is written.
struct ArchiveRun {
  ExportedArchive exported;
  std::vector<eventlog::NewEvent> entries;
  // The folder's record (eventlog::note_folder_placing), dropped with the export's commit.
  std::optional<std::int64_t> record;
  // The folder as reached through the chosen folder, for the take-back in this run; empty
  // until it is made.
  fs::path folder;
  std::optional<util::FileStamp> stamp;
  // Every file listed in the record, each before it was written.
  std::vector<std::string> written;
  // The content of each of them where known before it was written (empty where not yet): the
  // take-back leaves a file that is no longer as written.
  std::vector<std::string> contents;
  // The content of the first of them, the archive's details, written before any other: the
  // folder is known by it where its stamp changed (a drive mounted again).
  std::string first_content;
  // The chosen folder's path when the archive's files were all written.
  fs::path chosen_then;
};

// The count of the files written, told to the caller's progress.
class Counted {
 public:
  explicit Counted(const Progress& progress) : progress_(progress) {}
  void expect(std::uint64_t files) { total_ += files; }
  void one_more() {
    ++done_;
    tell();
  }
  // The estimate may count items of cases that are no longer there: the end tells the whole.
  void all_done() {
    total_ = done_;
    tell();
  }
  void tell() const {
    if (progress_) progress_(done_, std::max(done_, total_));
  }

 private:
  const Progress& progress_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

// About how many files an archive's export writes: its details, its session history, its photo,
// a notes file per case folder with notes, and each document, attachment and saved page.
std::uint64_t files_of(db::Db& db, std::string_view archive_id) {
  std::uint64_t files = 2;
  if (cases::read_archive_photo(db, archive_id)) ++files;
  std::vector<std::optional<std::string>> scopes;
  for (const cases::Note& note : cases::list_notes_of_archive(db, archive_id, search::CaseFilter::all())) {
    if (std::find(scopes.begin(), scopes.end(), note.case_id) == scopes.end()) scopes.push_back(note.case_id);
  }
  files += scopes.size();
  files += documents::list_documents_query(db, archive_id, search::CaseFilter::all()).size();
  files += attachments::query_attachments(db, archive_id, search::CaseFilter::all()).size();
  files += research::query_research_items(&db, archive_id, search::CaseFilter::all()).size();
  return files;
}

// About how many files the case folders read, and listed in the record with one commit, under
// one lock: one commit for many small cases, and never much read at once.
constexpr std::size_t kBatchFiles = 256;

util::TestProbeOf<const std::stop_token&> probe;

// What one case folder writes, read under the lock and written without it.
struct CaseWork {
  fs::path path;  // through the archive's folder
  std::string notes;
  std::uint64_t note_count = 0;
  fs::path notes_target;
  std::vector<std::pair<fs::path, exporting::PreparedExport>> documents;
  std::vector<std::pair<fs::path, std::string>> attachments;  // target, attachment id
  std::vector<std::pair<fs::path, std::string>> pages;        // target, page
};

void write_archive(const WithSource& with_source, std::string_view archive_id, const ChosenFolder& destination,
                   std::string_view lang, const std::stop_token& stop, ArchiveRun& run, Counted& counted,
                   HeldFolders& held) {
  const bool english = export_english(lang);
  const ExportNames& names = export_names(english);
  ExportedArchive& exported = run.exported;
  // The archive's folder, made in the chosen folder and held: `real` is its path (for the
  // record, which a later run follows), run.folder the path to it through the chosen folder
  // (for the take-back in this run), `base` the path through its own descriptor, in which the
  // files are named and written (the record lists them relative to it).
  HeldFolder& archive_folder = held.archive;
  fs::path real;
  fs::path base;
  TakenNames taken;
  std::vector<CaseFolder> folders;
  // The record lists each file before the file is written, each once: a process killed before
  // the export's commit leaves the record by which the next run removes the files written into
  // the folder, and the folder where nothing else is in it.
  bool stamp_noted = false;
  const auto note_written = [&](const ExportSource& source, const std::vector<fs::path>& targets,
                                const std::vector<std::string>& contents) {
    std::vector<std::string> added;
    for (const fs::path& target : targets) added.push_back(target.lexically_relative(base).string());
    if (stamp_noted) {
      eventlog::note_folder_files(source.db, *run.record, added, contents);
    } else {
      run.record =
          eventlog::note_folder_placing(source.db, real, run.stamp, run.record, added, run.first_content, contents);
      stamp_noted = true;
    }
    run.written.insert(run.written.end(), added.begin(), added.end());
    run.contents.insert(run.contents.end(), contents.begin(), contents.end());
    run.contents.resize(run.written.size());
  };

  with_source([&](const ExportSource& source) {
    const cases::Archive archive = cases::read_archive(source.db, archive_id);
    const std::string date = util::local_date_text(source.clock());

    TakenNames destination_taken;
    const fs::path named = unique_file_name(destination.reached(),
                                            archive_folder_name(archive.archive.display_name, date), destination_taken);
    const std::string name = named.filename().string();
    real = destination.path() / name;
    run.record = eventlog::note_folder_placing(source.db, real, std::nullopt, std::nullopt, run.written);
    archive_folder = HeldFolder(destination.fd(), name, true, real);
    run.folder = named;
    base = archive_folder.path();
    run.stamp = util::stamp_of_folder(base / ".");
    exported.folder = real.string();

    const fs::path details = unique_file_name(base, names.details, taken);
    const auto photo = cases::read_archive_photo(source.db, archive_id);
    fs::path photo_path;
    if (photo) {
      photo_path = unique_file_name(base, std::string(names.photo) + "." + std::string(photo_extension(*photo)), taken);
    }
    const fs::path history = unique_file_name(base, names.session_history, taken);
    const std::string details_bytes = details_text(archive, english, date);
    const std::string_view photo_bytes =
        photo ? std::string_view(reinterpret_cast<const char*>(photo->data()), photo->size()) : std::string_view();
    // Every closed session of the archive, as the billing report's CSV; written (and logged as a
    // report) even when there are none. Made before it is listed, so that the record knows its
    // bytes as it knows those of the details and the photo.
    std::string history_bytes;
    {
      reports::ReportRequest request;
      request.filter = reports::ReportFilter{"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", std::string(archive_id),
                                             std::nullopt, {}};
      request.csv = true;
      request.lang = std::string(lang);
      request.title = archive.archive.display_name;
      reports::ReportFileSource sessions = reports::read_report_file(&source.db, request);
      reports::make_report_file(sessions, [&history_bytes](const util::PieceFiller& fill) {
        fill([&history_bytes](std::string_view bytes) { history_bytes += bytes; });
      });
      run.entries.push_back(reports::report_export_entry(source.session_id, sessions));
    }
    std::vector<fs::path> targets = {details, history};
    std::vector<std::string> contents = {util::content_of_bytes(details_bytes), util::content_of_bytes(history_bytes)};
    if (photo) {
      targets.push_back(photo_path);
      contents.push_back(util::content_of_bytes(photo_bytes));
    }
    run.first_content = contents.front();
    note_written(source, targets, contents);

    write_text_file(details, details_bytes);
    counted.one_more();
    if (photo) {
      write_text_file(photo_path, photo_bytes);
      counted.one_more();
    }
    write_text_file(history, history_bytes);
    counted.one_more();

    folders.push_back({search::CaseFilter::general(), std::string(names.general)});
    for (const cases::Case& c : cases::list_cases_of_archive(source.db, archive_id)) {
      folders.push_back({search::CaseFilter::of_case(c.id), case_folder_name(c.number, c.title, english)});
    }
  });

  for (std::size_t next = 0; next < folders.size();) {
    // A batch of case folders: what they write is read, and listed in the record with one
    // commit, under one lock, then written without it.
    std::vector<CaseWork> batch;
    with_source([&](const ExportSource& source) {
      std::vector<fs::path> targets;
      std::vector<std::string> contents;  // of `targets`, where known now
      const cases::Access access{&source.db, source.session_id, source.clock};
      while (next < folders.size() && (batch.empty() || targets.size() < kBatchFiles)) {
        const CaseFolder& case_folder = folders[next++];
        CaseWork& work = batch.emplace_back();
        work.path = unique_file_name(base, sanitize_file_name(case_folder.name, 90), taken);
        const fs::path& path = work.path;

        const std::vector<cases::Note> notes = cases::list_notes_of_archive(source.db, archive_id, case_folder.scope);
        if (!notes.empty()) {
          work.notes_target = path / std::string(names.notes);
          work.notes = notes_text(notes);
          work.note_count = notes.size();
          targets.push_back(work.notes_target);
          contents.push_back(util::content_of_bytes(work.notes));
        }
        const fs::path documents_folder = path / std::string(names.documents);
        TakenNames document_names;
        for (const documents::DocumentListItem& doc :
             documents::list_documents_query(source.db, archive_id, case_folder.scope)) {
          fs::path target = unique_file_name(documents_folder, sanitize_file_name(doc.title, 80) + ".pdf", document_names);
          targets.push_back(target);
          contents.emplace_back();  // laid out later, and noted then
          work.documents.emplace_back(std::move(target), exporting::prepare_document_export(access, doc.id, lang));
          run.entries.push_back(exporting::document_export_entry(work.documents.back().second,
                                                                 exporting::ExportFormat::Pdf, source.session_id));
        }
        const fs::path attachments_folder = path / std::string(names.attachments);
        TakenNames attachment_names;
        for (const attachments::Attachment& attachment :
             attachments::query_attachments(source.db, archive_id, case_folder.scope)) {
          fs::path target =
              unique_file_name(attachments_folder, sanitize_file_name(attachment.filename, 120), attachment_names);
          targets.push_back(target);
          contents.push_back(attachment.blake3);  // its plaintext's, as the copy is checked against
          work.attachments.emplace_back(std::move(target), attachment.id);
        }
        const fs::path research_folder = path / std::string(names.research);
        TakenNames page_names;
        for (const research::ResearchItem& item :
             research::query_research_items(&source.db, archive_id, case_folder.scope)) {
          fs::path target = unique_file_name(research_folder, sanitize_file_name(item.title, 80) + ".html", page_names);
          targets.push_back(target);
          const research::ResearchItemDetail detail = research::load_research_item_detail(&source.db, item.id);
          work.pages.emplace_back(std::move(target), research::research_item_html(detail, english, source.research_site));
          contents.push_back(util::content_of_bytes(work.pages.back().second));
        }
      }
      note_written(source, targets, contents);
    });

    for (CaseWork& work : batch) {
      CaseFolders& made = held.case_folders.emplace(archive_folder, real, work.path.filename().string());
      if (work.note_count > 0) {
        write_text_file(made.folder().path() / work.notes_target.filename(), work.notes);
        exported.notes += work.note_count;
        counted.one_more();
      }
      // Laid out and written without the lock.
      for (const auto& [target, prepared] : work.documents) {
        exporting::Undrawn undrawn;
        const std::string bytes = exporting::render_export(prepared, exporting::ExportFormat::Pdf, &undrawn, stop);
        exporting::merge_undrawn(exported.undrawn, undrawn);
        {
          // Its bytes known, the record learns them before they are written.
          const std::string name = target.lexically_relative(base).string();
          std::string content = util::content_of_bytes(bytes);
          with_source([&](const ExportSource& source) {
            eventlog::note_folder_file_content(source.db, *run.record, name, content);
          });
          const auto listed = std::find(run.written.rbegin(), run.written.rend(), name);
          if (listed != run.written.rend()) {
            run.contents[static_cast<std::size_t>(run.written.rend() - listed - 1)] = std::move(content);
          }
        }
        write_text_file(made.folder(std::string(names.documents)).path() / target.filename(), bytes);
        ++exported.documents;
        counted.one_more();
      }
      for (const auto& [target, id] : work.attachments) {
        // Its sealed file is found and opened under the lock, and decrypted and written without
        // it: a large attachment holds no other command.
        std::optional<vault::SealedFile> sealed;
        std::string blake3;
        with_source([&, &id = id](const ExportSource& source) {
          // Removed since the batch was read: no longer the client's, so not exported. No
          // failure leaves the lock by an exception.
          try {
            vault::AttachmentBlobRef blob = vault::lookup_attachment_blob(source.db, source.key, source.vault_dir, id);
            sealed.emplace(vault::open_sealed_file(blob.path, std::move(blob.key)));
            blake3 = std::move(blob.blake3);
          } catch (const AppError& error) {
            if (error.kind() != AppError::Kind::NotFound) throw;
          }
        });
        if (!sealed) continue;
        // Stopped between its pieces too: a large attachment does not keep a stop waiting.
        vault::decrypt_sealed_to_file(*sealed, made.folder(std::string(names.attachments)).path() / target.filename(),
                                      blake3, stop);
        ++exported.attachments;
        counted.one_more();
      }
      for (const auto& [target, page] : work.pages) {
        write_text_file(made.folder(std::string(names.research)).path() / target.filename(), page);
        ++exported.research;
        counted.one_more();
      }
      work = CaseWork{};
    }
  }

  eventlog::NewEvent event{.kind = std::string(eventlog::kinds::archive_exported), .archive_id = std::string(archive_id)};
  event.payload = {{"attachments", exported.attachments},
                   {"documents", exported.documents},
                   {"notes", exported.notes},
                   {"research", exported.research}};
  run.entries.push_back(std::move(event));
  // Named where it is now: a folder moved during the export is found by the answer.
  std::error_code ec;
  const fs::path now = fs::read_symlink(base, ec);
  if (!ec && now.is_absolute()) exported.folder = now.string();
  run.chosen_then = destination.path();
}

// The same, with an error that names the folders by their own paths (read while they are still
// held).
void write_archive(const WithSource& with_source, std::string_view archive_id, const ChosenFolder& destination,
                   std::string_view lang, const std::stop_token& stop, ArchiveRun& run, Counted& counted) {
  HeldFolders held;
  try {
    write_archive(with_source, archive_id, destination, lang, stop, run, counted, held);
  } catch (const AppError& error) {
    if (error.kind() != AppError::Kind::Io) throw;
    throw AppError::io(with_own_paths(error.text()), error.disk_full());
  }
}

WithSource held(const ExportSource& source) {
  return [&source](const std::function<void(const ExportSource&)>& work) { work(source); };
}

}  // namespace

void set_folder_export_probe(std::function<void(const std::stop_token&)> hook) { probe.set(std::move(hook)); }

ExportedArchive export_archive_to_folder(const WithSource& with_source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang,
                                         std::stop_token stop) {
  return export_archives_job(with_source, {std::string(archive_id)}, destination, lang, std::move(stop)).front();
}

ExportedArchive export_archive_to_folder(const ExportSource& source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang) {
  return export_archive_to_folder(held(source), archive_id, destination, lang);
}

std::vector<ExportedArchive> export_archives_job(const WithSource& with_source, const std::vector<std::string>& ids,
                                                 const ChosenFolder& destination, std::string_view lang,
                                                 std::stop_token stop, const Progress& progress) {
  // Stable while more are added: the take-back reads every one.
  std::deque<ArchiveRun> runs;
  util::OnFailure take_back([&] {
    // What the export wrote goes, of every archive, the newest first; a file the lawyer put into
    // a folder meanwhile stays, and the folder with it. A record is dropped only once its folder
    // is taken back; where the data is locked by now, the records stay for the next run, which
    // finds nothing of the export's left.
    std::vector<std::int64_t> taken;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      const bool taken_back =
          it->folder.empty() ||
          util::take_back_folder(it->folder, it->stamp, it->written, {}, it->first_content, {.contents = it->contents});
      if (it->record && taken_back) taken.push_back(*it->record);
    }
    try {
      if (!taken.empty()) {
        with_source([&](const ExportSource& source) {
          db::Tx tx(source.db);
          for (const std::int64_t record : taken) eventlog::forget_placing(source.db, record);
          tx.commit();
        });
      }
    } catch (...) {
    }
  });

  Counted counted(progress);
  if (progress) {
    with_source([&](const ExportSource& source) {
      for (const std::string& id : ids) {
        try {
          counted.expect(files_of(source.db, id));
        } catch (const AppError&) {
          // Counted as none: an archive that is not there fails the export at its turn.
        }
      }
    });
    counted.tell();
  }
  for (const std::string& id : ids) {
    write_archive(with_source, id, destination, lang, stop, runs.emplace_back(), counted);
  }
  probe(stop);
  // One export: its archives are logged together, once every one of them is written.
  with_source([&](const ExportSource& source) {
    const std::string at = util::format_rfc3339(source.clock());
    db::Tx tx(source.db);
    eventlog::EventAppender appender(source.db);
    for (ArchiveRun& run : runs) {
      run.entries.back().session_id = source.session_id;
      for (const eventlog::NewEvent& entry : run.entries) appender.append(at, entry);
      eventlog::forget_placing(source.db, *run.record);
    }
    tx.commit();
  });
  counted.all_done();
  std::vector<ExportedArchive> out;
  const fs::path chosen_now = destination.path();
  for (ArchiveRun& run : runs) {
    // An archive's folder still in the chosen folder is named where that folder is now.
    const fs::path folder = run.exported.folder;
    if (folder.parent_path() == run.chosen_then) run.exported.folder = (chosen_now / folder.filename()).string();
    out.push_back(std::move(run.exported));
  }
  return out;
}

std::vector<ExportedArchive> export_archives_job(const ExportSource& source, const std::vector<std::string>& ids,
                                                 const ChosenFolder& destination, std::string_view lang) {
  return export_archives_job(held(source), ids, destination, lang);
}

nlohmann::ordered_json exported_archives_to_json(const std::vector<ExportedArchive>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ExportedArchive& item : items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["folder"] = item.folder;
    entry["notes"] = item.notes;
    entry["documents"] = item.documents;
    entry["attachments"] = item.attachments;
    entry["research"] = item.research;
    exporting::add_undrawn(entry, item.undrawn);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace pendrel::archive_export
