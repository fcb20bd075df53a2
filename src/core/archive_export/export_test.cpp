#include "core/archive_export/export.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "core/eventlog/pending_placing.h"
#include "core/research/test_world.h"
#include "core/util/data_folder_target.h"
#include "core/util/files.h"
#include "core/vault/put_file.h"
#include "core/vault/sealed_file.h"
#include "testing/folder_views.h"
#include "testing/killed_inside.h"
#include "testing/stick.h"
#include "testing/temp_dir.h"

namespace pendrel::archive_export {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;

class ExportResearch : public research::test::World {
 protected:
  ExportSource source() {
    return ExportSource{db_, key_, dir_.path() / "vault", std::nullopt, [now = now_] { return *now; },
                        "http://127.0.0.1:9"};
  }
  // The source over a connection of the export's own, as a killed child process opens it.
  ExportSource source_on(db::Db& db) {
    return ExportSource{db, key_, dir_.path() / "vault", std::nullopt, [now = now_] { return *now; }, ""};
  }
  // The folder the lawyer chose, unchecked.
  ChosenFolder chosen() {
    return ChosenFolder(out_.path(), [](const fs::path&) {});
  }
  // `bytes` stored in the vault as the importing code stores a file, as an attachment of the
  // archive named `name`.
  void attach(const std::string& archive, const std::string& name, const std::string& bytes) {
    const fs::path source = dir_ / "sources" / name;
    fs::create_directories(source.parent_path());
    pendrel::testing::write_file(source, bytes);
    const vault::StoredFile stored = vault::vault_put_file(dir_ / "vault", source);
    fs::remove(source);
    db_.prepare(
           "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
           "wrapped_key, created_at, updated_at) VALUES (?1, ?2, NULL, ?3, 'other', ?4, ?5, ?6, ?7, ?8, ?9, "
           "'2026-01-05T10:00:00Z', '2026-01-05T10:00:00Z')")
        .bind_all(util::new_id(), archive, insert_session(archive, "2026-01-05T09:00:00Z", "2026-01-05T09:30:00Z"),
                  name, stored.mime, static_cast<std::int64_t>(stored.size), stored.blake3, stored.blob,
                  vault::new_wrapped_file_key(std::span<const std::uint8_t, 32>(stored.key.data(), 32), key_))
        .run();
  }
  // The regular files under the chosen folder.
  std::int64_t files_out() {
    return std::count_if(fs::recursive_directory_iterator(out_.path()), fs::recursive_directory_iterator(),
                         [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
  }
  WithSource held_source() {
    return [this](const std::function<void(const ExportSource&)>& work) { work(source()); };
  }
  std::array<std::uint8_t, 32> key_{};
  pendrel::testing::TempDir out_;
};

TEST_F(ExportResearch, SavedItemsBecomePagesNewestFirstInTheirCaseFolders) {
  const std::string archive = insert_archive("Ana");
  const std::string case_id = insert_case(archive, 2, "Apelación");
  save(archive, opinion("1", "Smith v. Jones"));
  advance(60);
  save(archive, opinion("2", "smith v. jones"));
  save(archive, docket("3", "Acme: Bolt"), case_id);

  const ExportedArchive exported = export_archive_to_folder(source(), archive, chosen(), "en");
  EXPECT_EQ(exported.research, 3u);
  const fs::path folder = exported.folder;
  const std::string newer = read_file(folder / "General" / "Research" / "smith v. jones.html");
  EXPECT_NE(newer.find("smith v. jones"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "General" / "Research" / "Smith v. Jones (2).html"));
  EXPECT_TRUE(fs::exists(folder / "Case 2 - Apelación" / "Research" / "Acme Bolt.html"));
  EXPECT_EQ(last_payload("archive_exported"), R"({"attachments":0,"documents":0,"notes":0,"research":3})");
}

TEST_F(ExportResearch, AnExportKilledBeforeItsEntriesAreCommittedIsTakenBackAtTheNextRun) {
  const std::string archive = insert_archive("Ana Pérez");
  save(archive, opinion("1", "Smith v. Jones"));
  const std::int64_t entries = count("SELECT count(*) FROM event_log");
  // Killed as the export asks for the data the n-th time: at the last, every file is written
  // and only the entries' commit is missing.
  for (int killed_at = 1;; ++killed_at) {
    SCOPED_TRACE(killed_at);
    const bool killed = pendrel::testing::killed_inside([&](const auto& die) {
      db::Db db = db::Db::open(dir_ / "store.db");
      db.exec("PRAGMA foreign_keys = ON;");
      ExportSource own = source_on(db);
      int calls = 0;
      const WithSource dying = [&](const std::function<void(const ExportSource&)>& work) {
        if (++calls == killed_at) die();
        work(own);
      };
      export_archive_to_folder(dying, archive, chosen(), "en");
    });
    if (!killed) {
      // The export was done before the n-th call, and is logged.
      EXPECT_GT(killed_at, 2);
      EXPECT_EQ(eventlog::take_back_unlogged_placings(db_), 0u);
      EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries + 2);  // its session history and itself
      EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
      break;
    }
    if (killed_at > 1) { EXPECT_FALSE(fs::is_empty(out_.path())); }
    EXPECT_EQ(eventlog::take_back_unlogged_placings(db_), killed_at > 1 ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(out_.path()));
    EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries);
  }
}

// An export of several clients is one export: ended anywhere before it is logged (killed, then
// taken back at the next opening of the data; or stopped, which takes it back at once), nothing
// of any of its clients is left in the chosen folder, and none of them is logged.
TEST_F(ExportResearch, AnExportOfSeveralClientsEndedBeforeItIsLoggedLeavesNothingOfAnyOfThem) {
  std::vector<std::string> archives;
  for (const char* name : {"Ana Pérez", "Luis Gómez"}) {
    archives.push_back(insert_archive(name));
    save(archives.back(), opinion(std::to_string(archives.size()), "Smith v. Jones"));
    attach(archives.back(), "contrato.pdf", std::string("%PDF signed by ") + name);
  }
  enum class End { Killed, Stopped };
  for (const End end : {End::Killed, End::Stopped}) {
    const std::int64_t entries = count("SELECT count(*) FROM event_log");
    // Ended as the export asks for the data the n-th time.
    for (int ended_at = 1;; ++ended_at) {
      SCOPED_TRACE(std::string(end == End::Killed ? "killed" : "stopped") + " at " + std::to_string(ended_at));
      bool ended = false;
      if (end == End::Killed) {
        ended = pendrel::testing::killed_inside([&](const auto& die) {
          db::Db db = db::Db::open(dir_ / "store.db");
          db.exec("PRAGMA foreign_keys = ON;");
          ExportSource own = source_on(db);
          int calls = 0;
          const WithSource dying = [&](const std::function<void(const ExportSource&)>& work) {
            if (++calls == ended_at) die();
            work(own);
          };
          export_archives_job(dying, archives, chosen(), "en");
        });
        if (ended) eventlog::take_back_unlogged_placings(db_);
      } else {
        // As the program's stop does: a step asked for after the stop fails, the take-back's own
        // steps (asked for while the failure is on its way out) still run.
        int calls = 0;
        const WithSource stopping = [&](const std::function<void(const ExportSource&)>& work) {
          if (++calls >= ended_at && std::uncaught_exceptions() == 0) {
            ended = true;
            throw AppError::cancelled();
          }
          work(source());
        };
        try {
          export_archives_job(stopping, archives, chosen(), "en");
        } catch (const AppError&) {
        }
      }
      if (!ended) {
        // Done before the n-th call: every client written and logged.
        EXPECT_GT(ended_at, 2);
        EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries + 2 * 2);  // each one's history and itself
        EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 2);
        EXPECT_EQ(files_out(), 2 * 4);  // details, history, a page, an attachment
        for (const fs::directory_entry& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
        break;
      }
      EXPECT_TRUE(pendrel::testing::tree_in(out_.path()).empty());
      EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries);
      EXPECT_EQ(eventlog::take_back_unlogged_placings(db_), 0u) << "no record is left";
    }
  }
}

// The attachments are decrypted and written without the lock, each found and opened under it:
// no other command waits for a large file's export.
TEST_F(ExportResearch, NoAttachmentIsWrittenWhileTheExportHoldsTheLock) {
  const std::string archive = insert_archive("Ana Pérez");
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  attach(archive, "grabación.wav", big);
  attach(archive, "contrato.pdf", "%PDF signed");
  std::vector<std::string> written_under_lock;
  const WithSource watched = [&](const std::function<void(const ExportSource&)>& work) {
    const std::vector<std::string> before = pendrel::testing::tree_in(out_.path());
    work(source());
    for (const std::string& name : pendrel::testing::tree_in(out_.path())) {
      if (name.find("Attachments/") != std::string::npos &&
          std::find(before.begin(), before.end(), name) == before.end()) {
        written_under_lock.push_back(name);
      }
    }
  };
  const ExportedArchive exported = export_archive_to_folder(watched, archive, chosen(), "en");
  EXPECT_EQ(exported.attachments, 2u);
  EXPECT_TRUE(written_under_lock.empty()) << written_under_lock.front();
  EXPECT_EQ(read_file(fs::path(exported.folder) / "General" / "Attachments" / "grabación.wav"), big);
  EXPECT_EQ(read_file(fs::path(exported.folder) / "General" / "Attachments" / "contrato.pdf"), "%PDF signed");
}

// The progress counts each file written of the whole export, from none to all.
TEST_F(ExportResearch, TheProgressCountsTheFilesWrittenOfTheWholeExport) {
  const std::string ana = insert_archive("Ana Pérez");
  const std::string case_id = insert_case(ana, 2, "Apelación");
  save(ana, opinion("1", "Smith v. Jones"));
  save(ana, docket("3", "Acme: Bolt"), case_id);
  attach(ana, "contrato.pdf", "%PDF signed");
  const std::string luis = insert_archive("Luis Gómez");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  export_archives_job(held_source(), {ana, luis}, chosen(), "en", {},
                      [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
  const auto files = static_cast<std::uint64_t>(files_out());
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), std::make_pair(std::uint64_t{0}, files)) << "the whole is known from the start";
  EXPECT_EQ(told.back(), std::make_pair(files, files));
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_LE(told[i].first, told[i - 1].first + 1) << i;
    EXPECT_GE(told[i].first, told[i - 1].first) << i;
  }
}

// A file the lawyer put into the export's folder before the export ended (killed, or failed in
// the process) is never removed with it: only what the export wrote goes, and the folder stays
// with the lawyer's file.
// Ended before it is logged (killed, or failed as a stop fails it), an export's files go, and
// what the lawyer put into its folder or changed there meanwhile stays: a file of theirs, the
// details with a line of theirs added, an attachment they edited. The killed export's take-back
// tells which of its files it kept for that. The same on a drive that shows every file with
// another owner (a stick mounted for another user, an office share).
TEST_F(ExportResearch, ATakenBackExportRemovesOnlyWhatItWroteAndKeepsTheLawyersFileInItsFolder) {
  const std::string archive = insert_archive("Ana Pérez");
  const std::string case_id = insert_case(archive, 2, "Apelación");
  save(archive, opinion("1", "Smith v. Jones"));
  save(archive, docket("3", "Acme: Bolt"), case_id);
  attach(archive, "contrato.txt", "the client's contract");
  const pendrel::testing::TempDir under;
  const pendrel::testing::FuseFolder other_owner(under.path(), pendrel::testing::FolderView::Kind::FuseOtherOwner);
  // A stick mounted again between the kill and the take-back: the export's folder and files all
  // have new stamps there.
  pendrel::testing::ViewStick stick(under / "stick", under / "stick-mounted");
  struct Place {
    fs::path path;
    pendrel::testing::Stick* mounted_again;
  };
  std::vector<Place> places = {{out_.path(), nullptr}};
  const auto try_also = [&](const fs::path& path, const std::string& why_not, pendrel::testing::Stick* mounted_again) {
    if (why_not.empty()) {
      places.push_back({path, mounted_again});
    } else {
      ADD_FAILURE() << path << " could not be tried: " << why_not;
    }
  };
  try_also(other_owner.path(), other_owner.reason(), nullptr);
  try_also(stick.path(), stick.why_not(), &stick);
  for (const auto& [place, mounted_again] : places) {
    SCOPED_TRACE(place.string());
    // What the lawyer changed in the export's folder, relative to it.
    std::vector<std::string> changed;
    const auto lawyer_works = [&] {
      const fs::directory_iterator found(place);
      if (found == fs::directory_iterator()) return false;
      const fs::path folder = found->path();
      pendrel::testing::write_file(folder / "Mis notas.txt", "the lawyer's");
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || (name != "Details.txt" && name != "contrato.txt")) continue;
        std::ofstream(entry.path(), std::ios::app) << "\na line of the lawyer's";
        changed.push_back(entry.path().lexically_relative(folder).string());
      }
      return true;
    };
    // Killed as the export asks for the data the n-th time, once its folder is there (between
    // two files); killed at its n-th change of a file (every third, inside the writing of a file
    // too, which leaves its file under a sibling name where the drive takes no unnamed files);
    // or failed as it asks for the data.
    enum class End { KilledBetweenFiles, KilledInsideAFile, Failed };
    for (const End end : {End::KilledBetweenFiles, End::KilledInsideAFile, End::Failed}) {
      const bool killed = end != End::Failed;
      const bool by_change = end == End::KilledInsideAFile;
      for (int ended_at = by_change ? 1 : 2;; ended_at += by_change ? 3 : 1) {
        SCOPED_TRACE(std::string(killed ? "killed" : "failed") + (by_change ? " at change " : " at ") +
                     std::to_string(ended_at));
        changed.clear();
        bool ended = false;
        const ChosenFolder chosen(place, [](const fs::path&) {});
        if (killed) {
          ended = pendrel::testing::killed_inside([&](const auto& die) {
            db::Db db = db::Db::open(dir_ / "store.db");
            ExportSource own = source_on(db);
            int calls = 0;
            if (by_change) {
              util::set_change_probe_for_tests([&] {
                if (++calls == ended_at) die();
              });
            }
            const WithSource dying = [&](const std::function<void(const ExportSource&)>& work) {
              if (!by_change && ++calls == ended_at) die();
              work(own);
            };
            export_archive_to_folder(dying, archive, chosen, "en");
          });
          if (ended && mounted_again != nullptr) mounted_again->put_back();
          if (ended && by_change && fs::is_empty(place)) {
            // Killed before its folder was made: nothing of it is there.
            EXPECT_EQ(eventlog::take_back_unlogged_placings(db_), 0u);
            continue;
          }
          ASSERT_TRUE(!ended || lawyer_works());
        } else {
          int calls = 0;
          const WithSource failing = [&](const std::function<void(const ExportSource&)>& work) {
            if (++calls == ended_at && lawyer_works()) {
              ended = true;
              throw AppError::io("the drive was removed");
            }
            work(source());
          };
          try {
            export_archive_to_folder(failing, archive, chosen, "en");
          } catch (const AppError&) {
          }
        }
        if (!ended) {
          for (const fs::directory_entry& entry : fs::directory_iterator(place)) fs::remove_all(entry.path());
          break;
        }
        ASSERT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
        const fs::path folder = fs::directory_iterator(place)->path();
        std::vector<fs::path> kept_changed;
        if (killed) { EXPECT_EQ(eventlog::take_back_unlogged_placings(db_, nullptr, nullptr, &kept_changed), 1u); }
        EXPECT_EQ(eventlog::take_back_unlogged_placings(db_), 0u);
        std::vector<std::string> expected = {"Mis notas.txt"};
        std::vector<fs::path> expected_told;
        for (const std::string& name : changed) {
          for (fs::path part = fs::path(name); !part.empty(); part = part.parent_path()) expected.push_back(part.string());
          if (killed) expected_told.push_back(folder / name);
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(pendrel::testing::tree_in(folder), expected);
        EXPECT_EQ(read_file(folder / "Mis notas.txt"), "the lawyer's");
        std::sort(kept_changed.begin(), kept_changed.end());
        std::sort(expected_told.begin(), expected_told.end());
        EXPECT_EQ(kept_changed, expected_told);
        fs::remove_all(folder);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Killed at any change of its files, then the stick out at the next run's take-back, which
// leaves its records waiting, and put back before the one after (and again after each killed
// take-back): the export's folder, its files' stamps all new, is still known as the export's,
// and the stick ends as the lawyer left it, or with the logged export, and no record is left.
TEST_F(ExportResearch, OnAStickPutBackAfterAKillAtAnyChangeTheStickEndsAsItWasOrWithTheLoggedExport) {
  const std::string archive = insert_archive("Ana Pérez");
  const std::string case_id = insert_case(archive, 2, "Apelación");
  save(archive, opinion("1", "Smith v. Jones"));
  save(archive, docket("3", "Acme: Bolt"), case_id);
  attach(archive, "contrato.txt", "the client's contract");
  const pendrel::testing::TempDir stick_dir;
  const fs::path source = stick_dir / "source";
  fs::create_directory(source);
  pendrel::testing::write_file(source / "Mis notas.txt", "the lawyer's");
  pendrel::testing::ViewStick stick(source, stick_dir / "mounted");
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  const std::int64_t entries = count("SELECT count(*) FROM event_log");
  const auto killed_at = [&](int change, const std::function<void(db::Db&)>& work) {
    return pendrel::testing::killed_inside([&](const auto& die) {
      db::Db db = db::Db::open(dir_ / "store.db");
      db.exec("PRAGMA foreign_keys = ON;");
      int seen = 0;
      util::set_change_probe_for_tests([&] {
        if (++seen == change) die();
      });
      work(db);
    });
  };
  const auto records = [&] {
    return count(
               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'local_pending_placing'") == 0
               ? 0
               : count("SELECT count(*) FROM local_pending_placing");
  };
  for (int change = 1;; ++change) {
    SCOPED_TRACE("export killed at change " + std::to_string(change));
    const bool killed = killed_at(change, [&](db::Db& db) {
      ExportSource own = source_on(db);
      export_archive_to_folder(own, archive, ChosenFolder(stick.path(), [](const fs::path&) {}), "en");
    });
    if (!killed) {
      // Done before that change: logged, with its folder beside the lawyer's file.
      EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries + 2);
      EXPECT_EQ(pendrel::testing::names_in(source).size(), 2u);
      EXPECT_EQ(records(), 0);
      break;
    }
    stick.away();
    const std::int64_t left = records();
    eventlog::take_back_unlogged_placings(db_);
    EXPECT_EQ(records(), left);
    EXPECT_EQ(eventlog::folders_of_waiting_placings(db_),
              left == 0 ? std::vector<fs::path>{} : std::vector<fs::path>{stick.path()});
    stick.put_back();
    // The take-back killed at each of its changes in turn, the stick put back after each.
    for (int taking = 1;; ++taking) {
      SCOPED_TRACE("take-back killed at change " + std::to_string(taking));
      if (!killed_at(taking, [](db::Db& db) { eventlog::take_back_unlogged_placings(db); })) break;
      stick.put_back();
    }
    EXPECT_EQ(pendrel::testing::tree_in(source), std::vector<std::string>{"Mis notas.txt"});
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(count("SELECT count(*) FROM event_log"), entries);
    if (::testing::Test::HasFailure()) return;
    stick.as_it_was();
  }
}

// What an export writes of its folder's records: the text of each statement that writes them,
// with its values in, which holds every byte of the records' rows.
class RecordWrites {
 public:
  explicit RecordWrites(db::Db& db) : db_(db) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &RecordWrites::traced, this);
  }
  ~RecordWrites() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  std::size_t bytes() const { return bytes_; }

 private:
  static int traced(unsigned, void* self, void* stmt, void* sql) {
    const std::string_view text(static_cast<const char*>(sql));
    if (text.find("local_pending_placing") == std::string_view::npos || text.starts_with("SELECT")) return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    if (expanded != nullptr) static_cast<RecordWrites*>(self)->bytes_ += std::strlen(expanded);
    sqlite3_free(expanded);
    return 0;
  }
  db::Db& db_;
  std::size_t bytes_ = 0;
};

TEST_F(ExportResearch, TheFolderRecordsBytesGrowWithTheFilesWrittenNotWithTheirSquare) {
  // Per file written, the bytes of the records of an export of `cases` cases, each with two
  // pages.
  const auto bytes_per_file = [&](int cases) {
    const std::string archive = insert_archive("Ana Pérez " + std::to_string(cases));
    for (int c = 1; c <= cases; ++c) {
      const std::string case_id = insert_case(archive, c, "Apelación");
      save(archive, opinion(std::to_string(c), "Smith v. Jones"), case_id);
      save(archive, docket(std::to_string(c), "Acme: Bolt"), case_id);
    }
    const RecordWrites writes(db_);
    const ExportedArchive exported = export_archive_to_folder(source(), archive, chosen(), "en");
    EXPECT_EQ(exported.research, 2u * cases);
    const auto files = std::count_if(fs::recursive_directory_iterator(exported.folder),
                                     fs::recursive_directory_iterator(),
                                     [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
    return static_cast<double>(writes.bytes()) / static_cast<double>(files);
  };
  const double few = bytes_per_file(4);
  const double many = bytes_per_file(16);
  // A list written whole at every step costs each file more the more files there are: about
  // twice as much at four times the cases here.
  EXPECT_LT(many, few * 1.25) << few << " bytes per file at 4 cases, " << many << " at 16";
}

// Everything in `dir` but the database's own files (which the export writes), by path: a file's
// bytes, a link's target, a folder's mark.
std::map<std::string, std::string> everything_but_the_database(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (name.starts_with("store.db")) continue;
    if (entry.is_symlink()) {
      out[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

// The chosen folder is checked once, as it is opened; whatever takes its path during the export
// (a link to the data folder, a mount of it) gets nothing: the export ends in the folder checked,
// or fails and takes back what it wrote there.
TEST_F(ExportResearch, AChosenFolderSwappedForTheDataFolderDuringTheExportGetsNothingInsideIt) {
  const std::string archive = insert_archive("Ana Pérez");
  const std::string case_id = insert_case(archive, 2, "Apelación");
  save(archive, opinion("1", "Smith v. Jones"));
  save(archive, docket("3", "Acme: Bolt"), case_id);
  fs::create_directories(dir_ / "vault");
  pendrel::testing::write_file(dir_ / "vault" / "sealed", "sealed bytes");
  const std::map<std::string, std::string> data = everything_but_the_database(dir_.path());
  const fs::path moved = out_.path().string() + " moved";
  enum class Swap { Link, BindMount };
  for (const Swap swap : {Swap::Link, Swap::BindMount}) {
    // Swapped as the export asks for the data the n-th time.
    for (int swapped_at = 1;; ++swapped_at) {
      SCOPED_TRACE(std::string(swap == Swap::Link ? "a link" : "a bind mount") + " at " + std::to_string(swapped_at));
      int calls = 0;
      bool swapped = false;
      bool mounted = false;
      const WithSource swapping = [&](const std::function<void(const ExportSource&)>& work) {
        if (++calls == swapped_at) {
          fs::rename(out_.path(), moved);
          if (swap == Swap::Link) {
            fs::create_directory_symlink(dir_.path(), out_.path());
          } else {
            fs::create_directory(out_.path());
            mounted = ::mount(dir_.path().c_str(), out_.path().c_str(), nullptr, MS_BIND, nullptr) == 0;
          }
          swapped = true;
        }
        work(source());
      };
      std::optional<ExportedArchive> exported;
      try {
        const ChosenFolder chosen(out_.path(),
                                  [this](const fs::path& opened) { util::refuse_data_folder_target(opened, dir_.path()); });
        exported = export_archive_to_folder(swapping, archive, chosen, "en");
      } catch (const AppError&) {
      }
      if (!swapped) {
        // Done before the n-th call.
        EXPECT_GT(swapped_at, 2);
        for (const fs::directory_entry& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
        break;
      }
      if (mounted) ::umount(out_.path().c_str());
      EXPECT_TRUE(everything_but_the_database(dir_.path()) == data) << "something was written into the data folder";
      fs::remove(out_.path());
      if (swap == Swap::BindMount && !mounted) {
        fs::rename(moved, out_.path());
        GTEST_SKIP() << "bind mounts are not possible here: tried the link alone";
      }
      if (exported) {
        ASSERT_EQ(fs::path(exported->folder).parent_path(), moved);
        EXPECT_EQ(exported->research, 2u);
        EXPECT_TRUE(fs::exists(fs::path(exported->folder) / "General" / "Research" / "Smith v. Jones.html"));
      } else {
        EXPECT_TRUE(fs::is_empty(moved));
      }
      fs::rename(moved, out_.path());
      for (const fs::directory_entry& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
    }
  }
}

// The files are written through the folders' descriptors; an error names the folder as the
// lawyer knows it.
TEST_F(ExportResearch, AFailedWriteNamesTheFolderByItsOwnPath) {
  const std::string archive = insert_archive("Ana Pérez");
  save(archive, opinion("1", "Smith v. Jones"));
  util::fail_unnamed_links_for_tests(EIO);
  std::string message;
  try {
    export_archive_to_folder(source(), archive, chosen(), "en");
  } catch (const AppError& error) {
    message = error.message();
  }
  util::fail_unnamed_links_for_tests(0);
  EXPECT_NE(message.find(out_.path().string() + "/Ana P"), std::string::npos) << message;
  EXPECT_EQ(message.find("/proc/"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(ExportResearch, AnUnknownArchiveWritesNothing) {
  EXPECT_THROW(export_archive_to_folder(source(), "missing", chosen(), "es"), AppError);
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

}  // namespace
}  // namespace pendrel::archive_export
