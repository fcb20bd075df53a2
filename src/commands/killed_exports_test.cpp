// Exports killed by SIGKILL inside the real commands, through the built pendrel-headless: each
// run dies at one point where a file of the lawyer's may be changed (PENDREL_TEST_PLACING_KILL_AT)
// and the next run's unlock must leave the lawyer's file as it was, or the logged export, and
// nothing else beside it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/stick.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace killed_exports {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using pendrel::testing::names_in;
using pendrel::testing::read_file;
using pendrel::testing::write_file;
using test_support::Headless;
using test_support::kPassword;

constexpr char kClock[] = "2026-03-02T10:00:00Z";

// The lawyer's own file at the target, older and of a mode of its own: both of its times are
// given (a FUSE view may drop a change that leaves one of them as it is). A file system keeps the
// time to its own grain (exFAT here: whole seconds), and may keep no mode at all: what it shows
// once they are given is the lawyer's.
constexpr struct timespec kLawyersTime = {1'600'000'000, 123'456'789};
constexpr fs::perms kLawyersMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

struct timespec modified(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_mtim : timespec{};
}

struct timespec give_lawyers_time_and_mode(const fs::path& file) {
  fs::permissions(file, kLawyersMode);
  const struct timespec times[2] = {kLawyersTime, kLawyersTime};
  EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  return modified(file);
}

bool has_time(const fs::path& file, const struct timespec& time) {
  const struct timespec seen = modified(file);
  return seen.tv_sec == time.tv_sec && seen.tv_nsec == time.tv_nsec;
}

fs::perms mode_of(const fs::path& file) { return fs::status(file).permissions() & fs::perms::all; }

// What the folder holds, as it is seen mounted: each name, and a file's bytes and modification
// time.
std::string files_in(const fs::path& folder) {
  std::string listed;
  for (const std::string& name : pendrel::testing::tree_in(folder)) {
    listed += name;
    if (fs::is_regular_file(fs::symlink_status(folder / name))) {
      const struct timespec time = modified(folder / name);
      listed += " " + std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec) + ": " + read_file(folder / name);
    }
    listed += "\n";
  }
  return listed;
}

// One export command: how it is run with the dialog answering `target` (the file to save; for
// an export into a folder, that folder), the name of the file it writes (empty for a folder
// export: it makes a folder of its own in the one chosen), and the kind of the activity-log
// entry that logs it.
struct Export {
  const char* name;
  std::string file_name;
  std::string logged_as;
  std::function<json(Headless& app, const std::string& archive, const fs::path& target)> run;
};

// What the lawyer keeps in the folder a folder export is made in.
constexpr char kLawyersNotes[] = "Mis notas.txt";

// How a run of kills is done: on a stick where given, which is put back between the kill and
// the next unlock, or, `away_once`, is away at that unlock and back at the one after (the same
// program's, locked while the stick is put back), with
// `in_its_place` mounted at its place meanwhile where given (another stick of the same file
// system, holding a file of its own at the lawyer's file's name); a kill is tried at point
// `first`, then at every `stride`-th point after it (a long run is dealt over several tests,
// which run side by side).
struct Kills {
  testing::Stick* stick = nullptr;
  bool away_once = false;
  testing::Stick* in_its_place = nullptr;
  int first = 1;
  int stride = 1;
  // The target is the lawyer's symbolic link to her file in a folder of her own.
  bool over_link = false;
};

class KilledExport : public ::testing::Test {
 protected:
  KilledExport() {
    // The report shows local times; the program inherits the zone.
    setenv("TZ", "UTC", 1);
    make_pristine();
  }

  // A data folder with one client, her attachment, her document and an hour of work, as every
  // run starts from.
  void make_pristine() {
    Headless app(pristine_);
    app.control({{"clock", kClock}});
    app.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                                  {"bar_number", "B-1"}}},
                     {"password", kPassword},
                     {"locale", "es"}});
    archive_ = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"}}}})["archive"]["id"];
    app.ok("save_revision_type", {{"input", {{"id", "consultation"}, {"name_es", "Consulta"},
                                             {"name_en", "Consultation"}, {"pricing", "hourly"},
                                             {"rate_cents", 10000}, {"active", true}}}});
    const std::string session = app.ok("open_archive", {{"id", archive_}})["session"]["id"];
    const fs::path picked = dir_ / "contrato.pdf";
    write_file(picked, "%PDF- the signed contract");
    app.control({{"dialog", {{"open", {picked.string()}}}}});
    const json staged = app.ok("pick_files");
    attachment_ = app.ok("import_pending", {{"token", staged["token"]}, {"archiveId", archive_}, {"caseId", nullptr},
                                            {"skip", json::array()}})[0]["id"];
    const json body = {{"type", "doc"},
                       {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "Acta"}}}}}}}};
    document_ = app.ok("create_document", {{"archiveId", archive_}, {"caseId", nullptr}, {"title", "Acta"},
                                           {"bodyJson", body.dump()}, {"templateRef", nullptr}})["id"];
    app.control({{"advance", 3600}});
    app.ok("close_session", {{"sessionId", session},
                             {"lines", {{{"revision_type_id", "consultation"}, {"billed_minutes", 60}}}},
                             {"summary", nullptr},
                             {"caseId", nullptr}});
    ASSERT_EQ(app.end(), 0);
  }

  Export attachment_copy() const {
    return {"attachment copy", "contrato.pdf", "attachment_exported",
            [id = attachment_](Headless& app, const std::string&, const fs::path& target) {
              app.control({{"dialog", {{"save", target.string()}}}});
              return app.call("save_attachment_copy", {{"id", id}});
            }};
  }
  static Export report_csv() {
    return {"report CSV", "Informe.csv", "report_exported", [](Headless& app, const std::string& archive,
                                                                const fs::path& target) {
              app.control({{"dialog", {{"save", target.string()}}}});
              const json filter = {{"from", "2026-03-01T00:00:00Z"}, {"to", "2026-04-01T00:00:00Z"},
                                   {"archive_id", archive}, {"case_id", nullptr},
                                   {"revision_type_ids", json::array()}};
              return app.call("export_report", {{"req", {{"filter", filter}, {"csv", true}, {"lang", "es"},
                                                         {"title", "Informe"}, {"subtitle", ""},
                                                         {"file_name", "Informe.csv"}}}});
            }};
  }
  Export document_pdf() const {
    return {"document PDF", "Acta.pdf", "document_exported",
            [id = document_](Headless& app, const std::string&, const fs::path& target) {
              app.control({{"dialog", {{"save", target.string()}}}});
              return app.call("export_document", {{"id", id}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}});
            }};
  }

  static Export folder_export() {
    return {"folder export", "", "archive_exported", [](Headless& app, const std::string& archive,
                                                        const fs::path& folder) {
              app.control({{"dialog", {{"folder", folder.string()}}}});
              return app.call("export_archives", {{"ids", {archive}}, {"lang", "es"}});
            }};
  }

  // A copy of the pristine data folder at `data` (whatever was there goes).
  void fresh_data(const fs::path& data) const {
    fs::remove_all(data);
    fs::copy(pristine_, data, fs::copy_options::recursive);
  }

  // The program on `data`, unlocked at the tests' clock.
  static void unlock(Headless& app) {
    app.control({{"clock", kClock}});
    app.ok("unlock", {{"password", kPassword}});
  }

  // How many entries of the client's activity log are of `kind`.
  std::size_t logged(Headless& app, const std::string& kind) const {
    std::size_t n = 0;
    for (const json& entry : app.ok("archive_activity", {{"archiveId", archive_}})) n += entry["kind"] == kind;
    return n;
  }

  // What the export writes, and the mode it gives its file, from a run of its own.
  struct Written {
    std::string bytes;
    fs::perms mode;
  };
  Written written_by(const Export& e) {
    const fs::path data = dir_ / "reference";
    fresh_data(data);
    const fs::path out = dir_ / "reference-out";
    fs::create_directories(out);
    Headless app(data);
    unlock(app);
    Written written;
    for (const char* name : {"first", "second"}) {
      const fs::path target = out / (std::string(name) + "-" + e.file_name);
      const json answer = e.run(app, archive_, target);
      EXPECT_TRUE(answer.contains("ok")) << answer.dump();
      const std::string bytes = read_file(target);
      // The lawyer's file holds exactly what the export writes: each export writes the same.
      if (!written.bytes.empty()) EXPECT_EQ(bytes, written.bytes) << "the export writes other bytes each time";
      written = {bytes, mode_of(target)};
    }
    EXPECT_NE(written.mode, kLawyersMode);
    app.end();
    fs::remove_all(data);
    fs::remove_all(out);
    return written;
  }

  // Kills the export at its first counted point, then at its next, and so on until it ends
  // whole, each time over the lawyer's file in `folder` (for a file, the export's very bytes at
  // its target; for a folder export, notes of hers beside where its folder goes). After the next
  // unlock the folder holds the lawyer's file (its bytes, time and mode) or, logged, the export
  // too or instead, and nothing else; the window was told of nothing left to tidy. With the
  // stick away at an unlock, the window is told the folder waits, and nothing is changed on it,
  // nor on a stick in its place. Over a link, the link stands at the target unless the export is
  // logged there, then beside it under a plain name or, the export ended whole, replaced; the
  // file it leads to is never touched. Answers how many runs were killed.
  int kill_at_every_point(const Export& e, const fs::path& folder, const Kills& kills = {}) {
    testing::Stick* const stick = kills.stick;
    const bool into_folder = e.file_name.empty();
    const Written exported = into_folder ? Written{} : written_by(e);
    const fs::path lawyers = folder / (into_folder ? std::string(kLawyersNotes) : e.file_name);
    const std::string lawyers_bytes = into_folder ? "the lawyer's notes" : exported.bytes;
    // Over a link: the file it leads to, and the plain name it stands under beside the export.
    const fs::path linked = dir_ / "Mis documentos" / e.file_name;
    const fs::path link_beside =
        folder / (fs::path(e.file_name).stem().string() + " (2)" + fs::path(e.file_name).extension().string());
    const fs::path target = into_folder ? folder : lawyers;
    const fs::path data = dir_ / "run";
    const json nothing_untidied = {
        {"pending", false}, {"waiting", json::array()}, {"refused", json::array()}, {"kept_changed", json::array()},
      {"records", json::array()}};
    constexpr int kMostPoints = 200;
    int killed = 0;
    int told_waiting = 0;
    bool finished = false;
    const bool modes_kept = stick == nullptr || stick->keeps_modes();
    for (int point = kills.first; point <= kMostPoints && !finished; point += kills.stride) {
      SCOPED_TRACE(std::string(e.name) + " killed at point " + std::to_string(point));
      fresh_data(data);
      if (stick != nullptr) stick->as_it_was();
      for (const std::string& name : names_in(folder)) fs::remove_all(folder / name);
      if (kills.over_link) {
        fs::remove_all(linked.parent_path());
        fs::create_directories(linked.parent_path());
        write_file(linked, lawyers_bytes);
        fs::create_symlink(linked, lawyers);
      } else {
        write_file(lawyers, lawyers_bytes);
      }
      const struct timespec lawyers_time = give_lawyers_time_and_mode(lawyers);
      const fs::perms lawyers_mode = mode_of(lawyers);
      // The program of the checks after the kill: one for both unlocks where the stick is away at
      // the first (each start of a sanitized program costs a second or more).
      std::optional<Headless> checker;
      bool record_waits = false;
      {
        Headless app(data, {"PENDREL_TEST_PLACING_KILL_AT=" + std::to_string(point)});
        unlock(app);
        const json answer = e.run(app, archive_, target);
        finished = answer.contains("ok");
        EXPECT_TRUE(finished || answer == "no answer") << answer.dump();
        const int status = app.end();
        if (!finished) {
          EXPECT_EQ(status, -1) << "the program ended on its own";
          ++killed;
        }
      }
      if (kills.away_once) {
        stick->away();
        const std::string on_the_stick = stick->contents();
        testing::Stick* const other = kills.in_its_place;
        std::string on_the_other;
        if (other != nullptr) {
          // Another stick at its place, with a file of its own where the lawyer's is on hers.
          other->as_it_was();
          for (const std::string& name : names_in(folder)) fs::remove_all(folder / name);
          write_file(lawyers, "another stick's file");
          other->put_back();
          on_the_other = files_in(folder);
        }
        checker.emplace(data);
        unlock(*checker);
        EXPECT_TRUE(checker->wait_event("untidied-exports", 120'000)) << "the take-back never ended";
        json told = checker->ok("untidied_exports");
        if (told["waiting"] == json::array({folder.string()})) {
          EXPECT_EQ(told["records"].size(), 1u);
          told.erase("records");
          ++told_waiting;
          record_waits = true;
          EXPECT_FALSE(finished);
          EXPECT_EQ(told, json({{"pending", false},
                                {"waiting", {folder.string()}},
                                {"refused", json::array()},
                                {"kept_changed", json::array()}}));
        } else {
          EXPECT_EQ(told, nothing_untidied);
        }
        // Locked (which waits for the take-back) while the stick is put back, and unlocked again
        // below: the opening after, of this same run, takes back what waited.
        checker->ok("lock");
        checker->events.clear();
        if (other != nullptr) {
          EXPECT_EQ(files_in(folder), on_the_other) << "nothing is changed on another stick in its place";
          other->away();
        }
        EXPECT_TRUE(stick->contents() == on_the_stick) << "nothing is changed on a stick away";
      }
      if (stick != nullptr) stick->put_back();
      // A later opening takes back only what an earlier one left: where nothing waited, none
      // starts, and nothing is told.
      const bool takes_back = !checker || record_waits;
      if (!checker) checker.emplace(data);
      Headless& app = *checker;
      unlock(app);
      if (takes_back) {
        EXPECT_TRUE(app.wait_event("untidied-exports", 120'000)) << "the take-back never ended";
      }
      EXPECT_EQ(app.ok("untidied_exports"), nothing_untidied);
      const std::size_t entries = logged(app, e.logged_as);
      EXPECT_LE(entries, 1u);
      if (finished) EXPECT_EQ(entries, 1u);
      std::vector<std::string> names = names_in(folder);
      if (kills.over_link) {
        EXPECT_EQ(read_file(linked), lawyers_bytes) << "the file the link leads to is untouched";
        EXPECT_TRUE(has_time(linked, lawyers_time));
        EXPECT_EQ(mode_of(linked), lawyers_mode);
        EXPECT_EQ(fs::is_symlink(lawyers), entries == 0) << "the link at its name, unless the export is logged there";
        if (entries == 1 && fs::exists(fs::symlink_status(link_beside))) {
          EXPECT_EQ(fs::read_symlink(link_beside), linked) << "the link beside the logged export";
          std::erase(names, link_beside.filename().string());
        }
      }
      if (into_folder && entries == 1) {
        EXPECT_EQ(names.size(), 2u) << "the lawyer's notes and the logged export";
        for (const std::string& name : names) {
          if (name != kLawyersNotes) EXPECT_TRUE(fs::is_directory(folder / name)) << name;
        }
      } else {
        EXPECT_EQ(names, std::vector<std::string>{lawyers.filename()}) << "nothing beside the lawyer's file";
      }
      EXPECT_EQ(read_file(lawyers), lawyers_bytes);
      if (!into_folder && entries == 1) {
        if (modes_kept) EXPECT_EQ(mode_of(lawyers), exported.mode) << "the logged export stands there";
        EXPECT_FALSE(has_time(lawyers, lawyers_time)) << "the logged export stands there";
      } else {
        EXPECT_EQ(mode_of(lawyers), lawyers_mode) << "the lawyer's file is as she left it";
        EXPECT_TRUE(has_time(lawyers, lawyers_time)) << "the lawyer's file is as she left it";
      }
      app.end();
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_TRUE(finished) << "still killed after " << kMostPoints << " points";
    if (kills.away_once) {
      EXPECT_GE(told_waiting, killed / 2) << "most kills leave a record that waits for the stick";
    }
    return killed;
  }

  fs::path on_disk();
  // Another exFAT stick, to be mounted at the place of the test's own (make_stick's) while that
  // one is away.
  testing::Stick& make_another_exfat_stick() {
    stick_->away();
    other_stick_ = std::make_unique<testing::ExFatStick>(dir_ / "another.img", stick_->path());
    other_stick_->away();
    return *other_stick_;
  }
  // A stick of `kind` for this test; skips where it cannot be made here.
  enum class StickKind { View, ExFat };
  testing::Stick& make_stick(StickKind kind) {
    if (kind == StickKind::View) {
      stick_ = std::make_unique<testing::ViewStick>(dir_ / "stick", dir_ / "mounted");
    } else {
      stick_ = std::make_unique<testing::ExFatStick>(dir_ / "exfat");
    }
    return *stick_;
  }

  pendrel::testing::TempDir dir_;
  const fs::path pristine_ = dir_ / "pristine";
  std::string archive_;
  std::string attachment_;
  std::string document_;
  std::unique_ptr<testing::Stick> stick_;
  std::unique_ptr<testing::Stick> other_stick_;  // destroyed first: it may be mounted over the first's place
};

// This machine's disk (ext4 here: unnamed files linked in, names swapped), a stick mounted
// again between the kill and the next unlock (a FUSE view: named siblings, no swaps, a new
// device), and a real exFAT stick put back on another device (no links, times in whole seconds,
// one mode for every file). Each point costs two starts of the program under the sanitizers, two
// to three seconds: on the disk and on exFAT every point is tried, the report's and the
// document's dealt over two tests each; on the FUSE view every point of the copy and every
// second of the report and the document, which place their file through the same steps.
fs::path KilledExport::on_disk() {
  const fs::path folder = dir_ / "Descargas";
  fs::create_directories(folder);
  return folder;
}

TEST_F(KilledExport, AnAttachmentCopyKilledAtAnyPointOnTheDiskLeavesTheLawyersFileOrTheLoggedCopy) {
  EXPECT_GE(kill_at_every_point(attachment_copy(), on_disk()), 3);
}

// The lawyer's target a symbolic link to her file elsewhere, on this machine's disk and on the
// FUSE view (where names cannot be swapped, so the link is set aside first).
TEST_F(KilledExport, AnAttachmentCopyKilledAtAnyPointOverALinkLeavesTheLinkOrTheLoggedCopy) {
  EXPECT_GE(kill_at_every_point(attachment_copy(), on_disk(), {.over_link = true}), 3);
}

TEST_F(KilledExport, AReportCsvKilledAtAnyPointOverALinkLeavesTheLinkOrTheLoggedReport) {
  EXPECT_GE(kill_at_every_point(report_csv(), on_disk(), {.over_link = true}), 3);
}

TEST_F(KilledExport, ADocumentPdfKilledAtAnyPointOverALinkLeavesTheLinkOrTheLoggedPdf) {
  EXPECT_GE(kill_at_every_point(document_pdf(), on_disk(), {.over_link = true}), 3);
}

TEST_F(KilledExport, AnAttachmentCopyKilledAtAnyPointOverALinkOnAStickMountedAgainLeavesTheLinkOrTheLoggedCopy) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(), {.stick = &stick, .over_link = true}), 3);
}

TEST_F(KilledExport, AnAttachmentCopyKilledAtAnyPointOnAStickMountedAgainLeavesTheLawyersFileOrTheLoggedCopy) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(), {.stick = &stick}), 3);
}

TEST_F(KilledExport, AnAttachmentCopyKilledAtAnyPointOnAnExFatStickPutBackLeavesTheLawyersFileOrTheLoggedCopy) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(), {.stick = &stick}), 3);
}

TEST_F(KilledExport, AReportCsvKilledAtAnyPointOnAStickMountedAgainLeavesTheLawyersFileOrTheLoggedReport) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(report_csv(), stick.path(), {.stick = &stick, .stride = 2}), 3);
}

TEST_F(KilledExport, ADocumentPdfKilledAtAnyPointOnAStickMountedAgainLeavesTheLawyersFileOrTheLoggedPdf) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(document_pdf(), stick.path(), {.stick = &stick, .stride = 2}), 3);
}

// The points of one run dealt over the tests of this parameter: the first point each tries.
constexpr int kShares = 2;
class KilledExportShare : public KilledExport, public ::testing::WithParamInterface<int> {
 protected:
  Kills share(testing::Stick* stick = nullptr) const {
    return {.stick = stick, .first = GetParam(), .stride = kShares};
  }
};
INSTANTIATE_TEST_SUITE_P(EveryPoint, KilledExportShare, ::testing::Range(1, kShares + 1));

TEST_P(KilledExportShare, AReportCsvKilledAtAnyPointOnTheDiskLeavesTheLawyersFileOrTheLoggedReport) {
  EXPECT_GE(kill_at_every_point(report_csv(), on_disk(), share()), 2);
}

TEST_P(KilledExportShare, AReportCsvKilledAtAnyPointOnAnExFatStickPutBackLeavesTheLawyersFileOrTheLoggedReport) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(report_csv(), stick.path(), share(&stick)), 2);
}

TEST_P(KilledExportShare, ADocumentPdfKilledAtAnyPointOnTheDiskLeavesTheLawyersFileOrTheLoggedPdf) {
  EXPECT_GE(kill_at_every_point(document_pdf(), on_disk(), share()), 2);
}

TEST_P(KilledExportShare, ADocumentPdfKilledAtAnyPointOnAnExFatStickPutBackLeavesTheLawyersFileOrTheLoggedPdf) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(document_pdf(), stick.path(), share(&stick)), 2);
}

// The stick away at the unlock after the kill and back at the next: meanwhile the window is told
// where an export waits to be tidied, and at the end nothing unlogged is left on the stick and
// no file of the lawyer's is hidden. The folder export, with a point for each piece of each file
// it writes, is killed at every third point on the FUSE view and at the others on exFAT.
TEST_F(KilledExport, AnAttachmentCopyKilledOnAStickAwayAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(), {.stick = &stick, .away_once = true}), 3);
}

TEST_F(KilledExport, AnAttachmentCopyKilledOnAnExFatStickAwayAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(), {.stick = &stick, .away_once = true}), 3);
}

TEST_F(KilledExport, AFolderExportKilledOnAStickAwayAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(folder_export(), stick.path(), {.stick = &stick, .away_once = true, .stride = 3}), 3);
}

// Another exFAT stick mounted at the stick's place at the unlock after the kill (two sticks of
// one label under the desktop's automounter, or an fstab line by device): a drive of another
// identity, so the stick is away all the same. The record waits, and nothing is changed on
// the other stick, though it holds a file at the lawyer's file's name; once her stick is back,
// nothing unlogged is left on it and no file of hers is hidden.
TEST_F(KilledExport, AnAttachmentCopyKilledOnAnExFatStickWithAnotherInItsPlaceAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  testing::Stick& other = make_another_exfat_stick();
  ASSERT_EQ(other.why_not(), "");
  EXPECT_GE(kill_at_every_point(attachment_copy(), stick.path(),
                                {.stick = &stick, .away_once = true, .in_its_place = &other}),
            3);
}

TEST_F(KilledExport, AFolderExportKilledOnAnExFatStickWithAnotherInItsPlaceAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  testing::Stick& other = make_another_exfat_stick();
  ASSERT_EQ(other.why_not(), "");
  EXPECT_GE(kill_at_every_point(folder_export(), stick.path(),
                                {.stick = &stick, .away_once = true, .in_its_place = &other, .stride = 3}),
            3);
}

class KilledFolderExportOnExFat : public KilledExport, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(TheOtherPoints, KilledFolderExportOnExFat, ::testing::Values(2, 3));

TEST_P(KilledFolderExportOnExFat, KilledOnAStickAwayAtTheNextUnlockIsTidiedWhenItIsBack) {
  testing::Stick& stick = make_stick(StickKind::ExFat);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  EXPECT_GE(kill_at_every_point(folder_export(), stick.path(),
                                {.stick = &stick, .away_once = true, .first = GetParam(), .stride = 3}),
            3);
}

// The chosen folder on the stick deleted by the lawyer, with all it held, while a record of an
// export into it waited for the stick: once the stick is back, nothing of the export can be
// there, and the record ends rather than waiting for a folder that never comes.
TEST_F(KilledExport, ARecordWhoseFolderTheLawyerDeletedOnAStickBackEnds) {
  testing::Stick& stick = make_stick(StickKind::View);
  if (!stick.why_not().empty()) GTEST_SKIP() << stick.why_not();
  const Export e = attachment_copy();
  const fs::path folder = stick.path() / "Exportaciones";
  const fs::path data = dir_ / "run";
  const json nothing_untidied = {
      {"pending", false}, {"waiting", json::array()}, {"refused", json::array()}, {"kept_changed", json::array()},
      {"records", json::array()}};
  // The first point whose kill leaves a record.
  for (int point = 1;; ++point) {
    ASSERT_LE(point, 30) << "no kill left a record";
    SCOPED_TRACE("killed at point " + std::to_string(point));
    fresh_data(data);
    stick.as_it_was();
    for (const std::string& name : names_in(stick.path())) fs::remove_all(stick.path() / name);
    fs::create_directory(folder);
    write_file(folder / e.file_name, "the lawyer's");
    {
      Headless app(data, {"PENDREL_TEST_PLACING_KILL_AT=" + std::to_string(point)});
      unlock(app);
      ASSERT_FALSE(e.run(app, archive_, folder / e.file_name).contains("ok")) << "no kill left a record";
    }
    stick.away();
    {
      Headless app(data);
      unlock(app);
      ASSERT_TRUE(app.wait_event("untidied-exports", 120'000));
      const json told = app.ok("untidied_exports");
      if (told == nothing_untidied) continue;
      EXPECT_EQ(told["waiting"], json::array({folder.string()}));
    }
    stick.put_back();
    fs::remove_all(folder);
    Headless app(data);
    unlock(app);
    ASSERT_TRUE(app.wait_event("untidied-exports", 120'000));
    EXPECT_EQ(app.ok("untidied_exports"), nothing_untidied);
    EXPECT_EQ(names_in(stick.path()), std::vector<std::string>{});
    break;
  }
}

}  // namespace killed_exports
}  // namespace pendrel::commands
