#include "core/archive_export/export.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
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

ExportedArchive export_through(const WithSource& with_source, std::string_view archive_id,
                               const ChosenFolder& destination, std::string_view lang, std::stop_token stop,
                               HeldFolders& held);

}  // namespace

void write_text_file(const fs::path& path, std::string_view bytes) { util::replace_via_unique_tmp(path, bytes); }

ChosenFolder::ChosenFolder(const fs::path& path, const Check& check) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) util::throw_io("cannot open folder", path, errno);
  util::OnFailure close_folder([this] { ::close(fd_); });
  // What was opened is checked.
  check(reached());
  opened_ = fs::absolute(path);
}

ChosenFolder::~ChosenFolder() { ::close(fd_); }

fs::path ChosenFolder::path() const {
  // What the system calls the folder, wherever it was moved since.
  std::error_code ec;
  fs::path now = fs::read_symlink(reached(), ec);
  return !ec && now.is_absolute() ? now : opened_;
}

fs::path ChosenFolder::reached() const { return util::proc_path_of(fd_); }

ExportedArchive export_archive_to_folder(const WithSource& with_source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang,
                                         std::stop_token stop) {
  HeldFolders held;
  try {
    return export_through(with_source, archive_id, destination, lang, std::move(stop), held);
  } catch (const AppError& error) {
    if (error.kind() != AppError::Kind::Io) throw;
    throw AppError::io(with_own_paths(error.text()), error.disk_full());
  }
}

namespace {

ExportedArchive export_through(const WithSource& with_source, std::string_view archive_id,
                               const ChosenFolder& destination, std::string_view lang, std::stop_token stop,
                               HeldFolders& held) {
  const bool english = export_english(lang);
  const ExportNames& names = export_names(english);
  ExportedArchive exported;
  // The archive's folder, made in the chosen folder and held: `real` is its path (for the
  // record, which a later run follows), `folder` the path to it through the chosen folder (for
  // the take-back in this run), `base` the path through its own descriptor, in which the files
  // are named and written (the record lists them relative to it).
  HeldFolder& archive_folder = held.archive;
  fs::path real;
  fs::path folder;
  fs::path base;
  TakenNames taken;
  std::vector<CaseFolder> folders;
  // The entries of the files that are logged one by one (the session history, each document),
  // appended with the archive's own entry once everything is written: the folder is there
  // exactly when its entries are committed, and an export that fails anywhere removes what it
  // wrote.
  std::vector<eventlog::NewEvent> entries;
  // The folder's record (eventlog::note_folder_placing), dropped with the entries' commit: a
  // process killed before it leaves the record by which the next run removes the files written
  // into the folder, and the folder where nothing else is in it. It lists each file before the
  // file is written, each once: `written` is the whole list, for the take-back in this run.
  std::optional<std::int64_t> record;
  std::optional<util::FileStamp> stamp;
  std::vector<std::string> written;
  bool stamp_noted = false;
  const auto note_written = [&](const ExportSource& source, const std::vector<fs::path>& targets) {
    std::vector<std::string> added;
    for (const fs::path& target : targets) added.push_back(target.lexically_relative(base).string());
    if (stamp_noted) {
      eventlog::note_folder_files(source.db, *record, added);
    } else {
      record = eventlog::note_folder_placing(source.db, real, stamp, record, added);
      stamp_noted = true;
    }
    written.insert(written.end(), added.begin(), added.end());
  };
  util::OnFailure remove_folder([&] {
    // What the export wrote goes; a file the lawyer put into the folder meanwhile stays, and the
    // folder with it.
    const bool taken_back = folder.empty() || util::take_back_folder(folder, stamp, written);
    // Dropped only once taken back. Where the data is locked by now, the record stays for the
    // next run, which finds nothing of the export's left.
    try {
      if (record && taken_back) {
        with_source([&](const ExportSource& source) { eventlog::forget_placing(source.db, *record); });
      }
    } catch (...) {
    }
  });

  with_source([&](const ExportSource& source) {
    const cases::Archive archive = cases::read_archive(source.db, archive_id);
    const std::string date = util::local_date_text(source.clock());

    TakenNames destination_taken;
    const fs::path named = unique_file_name(destination.reached(),
                                            archive_folder_name(archive.archive.display_name, date), destination_taken);
    const std::string name = named.filename().string();
    real = destination.path() / name;
    record = eventlog::note_folder_placing(source.db, real, std::nullopt, std::nullopt, written);
    archive_folder = HeldFolder(destination.fd(), name, true, real);
    folder = named;
    base = archive_folder.path();
    stamp = util::stamp_of_folder(base / ".");
    exported.folder = real.string();

    const fs::path details = unique_file_name(base, names.details, taken);
    const auto photo = cases::read_archive_photo(source.db, archive_id);
    fs::path photo_path;
    if (photo) {
      photo_path = unique_file_name(base, std::string(names.photo) + "." + std::string(photo_extension(*photo)), taken);
    }
    const fs::path history = unique_file_name(base, names.session_history, taken);
    std::vector<fs::path> targets = {details, history};
    if (photo) targets.push_back(photo_path);
    note_written(source, targets);

    write_text_file(details, details_text(archive, english, date));
    if (photo) {
      write_text_file(photo_path, std::string_view(reinterpret_cast<const char*>(photo->data()), photo->size()));
    }
    {
      // Every closed session of the archive, as the billing report's CSV; written (and logged as
      // a report) even when there are none.
      const fs::path& target = history;
      reports::ReportRequest request;
      request.filter = reports::ReportFilter{"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", std::string(archive_id),
                                             std::nullopt, {}};
      request.csv = true;
      request.lang = std::string(lang);
      request.title = archive.archive.display_name;
      reports::ReportFileSource history = reports::read_report_file(&source.db, request);
      reports::make_report_file(history, [&target](const util::PieceFiller& fill) {
        util::replace_via_unique_tmp_in_pieces(target, fill);
      });
      entries.push_back(reports::report_export_entry(source.session_id, history));
    }

    folders.push_back({search::CaseFilter::general(), std::string(names.general)});
    for (const cases::Case& c : cases::list_cases_of_archive(source.db, archive_id)) {
      folders.push_back({search::CaseFilter::of_case(c.id), case_folder_name(c.number, c.title, english)});
    }
  });

  for (const CaseFolder& case_folder : folders) {
    const fs::path path = unique_file_name(base, sanitize_file_name(case_folder.name, 90), taken);
    CaseFolders& made = held.case_folders.emplace(archive_folder, real, path.filename().string());

    // The notes, and what the documents need of the data, read under one lock.
    std::vector<std::pair<fs::path, exporting::PreparedExport>> documents;
    with_source([&](const ExportSource& source) {
      const std::vector<cases::Note> notes = cases::list_notes_of_archive(source.db, archive_id, case_folder.scope);
      const std::vector<documents::DocumentListItem> docs =
          documents::list_documents_query(source.db, archive_id, case_folder.scope);
      std::vector<fs::path> targets;
      if (!notes.empty()) targets.push_back(path / std::string(names.notes));
      const fs::path documents_folder = path / std::string(names.documents);
      TakenNames document_names;
      for (const documents::DocumentListItem& doc : docs) {
        targets.push_back(
            unique_file_name(documents_folder, sanitize_file_name(doc.title, 80) + ".pdf", document_names));
      }
      note_written(source, targets);

      if (!notes.empty()) {
        write_text_file(made.folder().path() / targets.front().filename(), notes_text(notes));
        exported.notes += notes.size();
      }
      if (docs.empty()) return;
      const fs::path documents_path = made.folder(std::string(names.documents)).path();
      const cases::Access access{&source.db, source.session_id, source.clock};
      for (std::size_t i = 0; i < docs.size(); ++i) {
        fs::path target = documents_path / targets[targets.size() - docs.size() + i].filename();
        documents.emplace_back(std::move(target), exporting::prepare_document_export(access, docs[i].id, lang));
        entries.push_back(exporting::document_export_entry(documents.back().second, exporting::ExportFormat::Pdf,
                                                           source.session_id));
      }
    });
    // Laid out and written without the lock.
    for (const auto& [target, prepared] : documents) {
      exporting::Undrawn undrawn;
      const std::string bytes = exporting::render_export(prepared, exporting::ExportFormat::Pdf, &undrawn, stop);
      exporting::merge_undrawn(exported.undrawn, undrawn);
      write_text_file(target, bytes);  // named with its ".pdf" above
      ++exported.documents;
    }

    with_source([&](const ExportSource& source) {
      const auto attachments = attachments::query_attachments(source.db, archive_id, case_folder.scope);
      const std::vector<research::ResearchItem> items =
          research::query_research_items(&source.db, archive_id, case_folder.scope);
      const fs::path attachments_folder = path / std::string(names.attachments);
      const fs::path research_folder = path / std::string(names.research);
      std::vector<fs::path> targets;
      TakenNames attachment_names;
      for (const attachments::Attachment& attachment : attachments) {
        targets.push_back(
            unique_file_name(attachments_folder, sanitize_file_name(attachment.filename, 120), attachment_names));
      }
      TakenNames page_names;
      for (const research::ResearchItem& item : items) {
        targets.push_back(unique_file_name(research_folder, sanitize_file_name(item.title, 80) + ".html", page_names));
      }
      note_written(source, targets);

      for (std::size_t i = 0; i < attachments.size(); ++i) {
        vault::AttachmentBlobRef blob =
            vault::lookup_attachment_blob(source.db, source.key, source.vault_dir, attachments[i].id);
        vault::SealedFile sealed = vault::open_sealed_file(blob.path, std::move(blob.key));
        vault::decrypt_sealed_to_file(sealed, made.folder(std::string(names.attachments)).path() / targets[i].filename(),
                                      blob.blake3);
        ++exported.attachments;
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        const research::ResearchItemDetail detail = research::load_research_item_detail(&source.db, items[i].id);
        write_text_file(made.folder(std::string(names.research)).path() / targets[attachments.size() + i].filename(),
                        research::research_item_html(detail, english, source.research_site));
        ++exported.research;
      }
    });
  }

  with_source([&](const ExportSource& source) {
    eventlog::NewEvent event{.kind = std::string(eventlog::kinds::archive_exported),
                             .archive_id = std::string(archive_id),
                             .session_id = source.session_id};
    event.payload = {{"attachments", exported.attachments},
                     {"documents", exported.documents},
                     {"notes", exported.notes},
                     {"research", exported.research}};
    entries.push_back(std::move(event));
    const std::string at = util::format_rfc3339(source.clock());
    db::Tx tx(source.db);
    eventlog::EventAppender appender(source.db);
    for (const eventlog::NewEvent& entry : entries) appender.append(at, entry);
    eventlog::forget_placing(source.db, *record);
    tx.commit();
  });
  // Named where it is now: a folder moved during the export is found by the answer.
  std::error_code ec;
  const fs::path now = fs::read_symlink(base, ec);
  if (!ec && now.is_absolute()) exported.folder = now.string();
  return exported;
}

WithSource held(const ExportSource& source) {
  return [&source](const std::function<void(const ExportSource&)>& work) { work(source); };
}

}  // namespace

ExportedArchive export_archive_to_folder(const ExportSource& source, std::string_view archive_id,
                                         const ChosenFolder& destination, std::string_view lang) {
  return export_archive_to_folder(held(source), archive_id, destination, lang);
}

std::vector<ExportedArchive> export_archives_job(const WithSource& with_source, const std::vector<std::string>& ids,
                                                 const ChosenFolder& destination, std::string_view lang,
                                                 std::stop_token stop) {
  std::vector<ExportedArchive> out;
  for (const std::string& id : ids) out.push_back(export_archive_to_folder(with_source, id, destination, lang, stop));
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
