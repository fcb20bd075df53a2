// The commands that write where the lawyer chooses, with the names the file system allows:
// every one of up to 255 bytes, and folders named on another system (bytes that are not
// UTF-8), whose names the answers show with U+FFFD in place of each bad sequence; and what
// they leave there when the activity log cannot take their entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/placing_take_back.h"
#include "commands/command_test_fixture.h"
#include "core/eventlog/logged_file.h"
#include "core/eventlog/pending_placing.h"
#include "core/util/data_folder_target.h"
#include "core/util/drive.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"
#include "core/util/valid_utf8.h"
#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using pendrel::testing::FolderView;
using pendrel::testing::names_in;

class PathCommands : public test_support::CommandTest {
 protected:
  PathCommands() {
    fs::create_directories(data_);
    fs::create_directories(folder_);
    {
      auto guard = services_->state.lock();
      guard->data_dir = data_;
      guard->kdf = keys::KdfParams{8, 1, 1};
    }
    ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                              {"bar_number", "B-1"}}},
                 {"password", "correct horse"},
                 {"locale", "es"}});
  }

  std::string make_document(const std::string& archive, const std::string& title) {
    return ok("create_document", {{"archiveId", archive}, {"caseId", nullptr}, {"title", title},
                                  {"bodyJson", R"({"type":"doc","content":[{"type":"paragraph"}]})"},
                                  {"templateRef", nullptr}})["id"];
  }
  static json report_request(const std::string& file_name, bool csv) {
    return {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2026-02-01T00:00:00Z"}, {"archive_id", nullptr},
                        {"case_id", nullptr}, {"revision_type_ids", json::array()}}},
            {"csv", csv}, {"lang", "es"}, {"title", "Informe"}, {"subtitle", ""}, {"file_name", file_name}};
  }

  // The path as every answer shows it.
  static std::string shown(const fs::path& path) { return util::valid_utf8_text(path.string()); }

  // An open archive with a document and an attachment, for the exports that take them out.
  struct Exported {
    std::string archive, document, attachment;
  };
  Exported exported_data() {
    Exported d;
    d.archive = ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
    ok("open_archive", {{"id", d.archive}});
    d.document = make_document(d.archive, "Acta");
    pendrel::testing::write_file(dir_ / "contrato.txt", "firmado");
    host_.open_answer = std::vector<fs::path>{dir_ / "contrato.txt"};
    const std::uint64_t token = ok("pick_files")["token"];
    d.attachment = ok("import_pending", {{"token", token}, {"archiveId", d.archive}, {"caseId", nullptr},
                                         {"skip", json::array()}})[0]["id"];
    return d;
  }

  // Bills the work session open now: the data then locks.
  void close_open_session() {
    ok("close_session", {{"sessionId", ok("current_session")["session"]["id"]},
                         {"lines", {{{"revision_type_id", "consultation"}}}},
                         {"summary", "export"},
                         {"caseId", nullptr}});
  }
  // As a process killed between placing an export of `target` and committing its entry leaves
  // it.
  void leave_unlogged(const fs::path& target, const std::optional<std::string>& drive = std::nullopt) {
    auto guard = services_->state.lock();
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    util::ReplacementFile::Placing placing{util::stamp_of_open_file(fd, target), "", ""};
    placing.mount_depth = util::mount_depth_of(target.parent_path());
    placing.drive = drive.value_or(util::drive_of(target.parent_path()));
    eventlog::note_file_placing(guard->open_db->db, target, placing, std::nullopt);
    ::close(fd);
  }
  // Returns once the take-back that the latest unlock started is over and has told the window.
  void await_take_back() {
    std::shared_ptr<app::PlacingTakeBack> take_back = services_->state.lock()->take_back;
    if (take_back) take_back->wait();
    services_->background->wait_idle();
  }
  // What the window was told of untidied exports, the latest last.
  std::vector<nlohmann::json> untidied_told() {
    std::vector<nlohmann::json> told;
    for (const auto& [name, payload] : host_.events) {
      if (name == app::kUntidiedExportsEvent) told.push_back(payload);
    }
    return told;
  }
  // A call answered on its own, while the test goes on.
  std::future<ports::Reply> send(const std::string& name, const Body& body) {
    auto answer = std::make_shared<std::promise<ports::Reply>>();
    dispatcher_->dispatch(name, body.dump(), [answer](ports::Reply reply) { answer->set_value(std::move(reply)); });
    return answer->get_future();
  }

  void exec(const char* sql) {
    auto guard = services_->state.lock();
    guard->open_db->db.exec(sql);
  }
  std::int64_t all_entries() {
    auto guard = services_->state.lock();
    db::Stmt stmt = guard->open_db->db.prepare("SELECT count(*) FROM event_log");
    stmt.step();
    return stmt.column_int64(0);
  }

  // The data folder's own path must be UTF-8 (the database refuses any other); what the
  // lawyer picks in a dialog need not be.
  const fs::path data_ = dir_ / "data";
  const fs::path folder_ = dir_ / "Expedientes \xe9";  // Latin-1
};

TEST_F(PathCommands, EachCommandAnswersItsPathInAFolderNamedInLatin1) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  const std::string document = make_document(archive, "Acta");
  const fs::path picked = folder_ / "contrato \xe9.txt";
  pendrel::testing::write_file(picked, "firmado");
  std::string attachment;

  struct Case {
    const char* command;
    Body args;
    std::function<void()> dialogs;  // the dialog answers the call meets
    const char* pointer;            // where the answer holds the path
    fs::path path;                  // the path the answer names (empty: checked by `prefix`)
    fs::path prefix;                // a folder the named path lies in
  };
  const Case cases[] = {
      {"pick_files", Body::object(), [&] { host_.open_answer = std::vector<fs::path>{picked}; }, "/names/0",
       "contrato \xe9.txt", {}},
      {"export_document", {{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}},
       [&] { host_.save_answer = folder_ / "Acta.pdf"; }, "", folder_ / "Acta.pdf", {}},
      {"export_document", {{"id", document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}},
       [&] { host_.save_answer = folder_ / "Acta \xe9.docx"; }, "", folder_ / "Acta \xe9.docx", {}},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, [&] { host_.save_answer = folder_ / "Informe.csv"; }, "",
       folder_ / "Informe.csv", {}},
      {"export_archives", {{"ids", {archive}}, {"lang", "es"}}, [&] { host_.folder_answer = folder_; }, "/0/folder", {},
       folder_},
      {"save_attachment_copy", Body::object(), [&] { host_.save_answer = folder_ / "copia.txt"; }, "",
       folder_ / "copia.txt", {}},
      {"create_backup", Body::object(), [&] { host_.save_answer = folder_ / "Respaldo.pendrel"; }, "/path",
       folder_ / "Respaldo.pendrel", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    c.dialogs();
    Body args = c.args;
    if (std::string_view(c.command) == "save_attachment_copy") {
      if (attachment.empty()) {
        const std::uint64_t token = ok("pick_files")["token"];
        attachment = ok("import_pending", {{"token", token}, {"archiveId", archive}, {"caseId", nullptr},
                                           {"skip", json::array()}})[0]["id"];
      }
      args = {{"id", attachment}};
    }
    const ports::Reply reply = call(c.command, args);
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    const json& named = reply.value.at(json::json_pointer(c.pointer));
    ASSERT_TRUE(named.is_string()) << reply.text;
    const std::string text = named.get<std::string>();
    if (!c.path.empty()) {
      EXPECT_EQ(text, shown(c.path));
      if (c.path.is_absolute()) { EXPECT_TRUE(fs::exists(c.path)) << "the work was done"; }
    } else {
      EXPECT_EQ(text.rfind(shown(c.prefix) + "/", 0), 0u) << text;
    }
  }

  // An error that names the path is written the same way.
  host_.save_answer = folder_ / "missing" / "Acta.pdf";
  const json failed = error("export_document", {{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}});
  EXPECT_NE(failed.dump().find(shown(folder_ / "missing")), std::string::npos) << failed.dump();

}

TEST_F(PathCommands, SaveTargetsOfUpTo255BytesAreWrittenWithNothingElseBesideThem) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  const std::string document = make_document(archive, "Acta");
  const fs::path out = dir_ / "out";
  fs::create_directory(out);

  struct Case {
    const char* command;
    std::string extension;
    std::function<Body(const std::string& name)> args;
  };
  const Case cases[] = {
      {"export_document", ".pdf",
       [&](const std::string&) { return Body{{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}; }},
      {"export_document", ".docx",
       [&](const std::string&) { return Body{{"id", document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}}; }},
      {"export_report", ".csv", [&](const std::string& name) { return Body{{"req", report_request(name, true)}}; }},
      {"export_report", ".pdf", [&](const std::string& name) { return Body{{"req", report_request(name, false)}}; }},
      {"create_backup", ".pendrel", [](const std::string&) { return Body::object(); }},
  };
  for (const Case& c : cases) {
    // The shortest name that failed and the longest the file system takes, the second written
    // twice: the second time over the first.
    for (const std::size_t length : {248u, 255u, 255u}) {
      const std::string name = std::string(length - c.extension.size(), 'a') + c.extension;
      SCOPED_TRACE(std::string(c.command) + " " + c.extension + " " + std::to_string(length));
      host_.save_answer = out / name;
      EXPECT_EQ(call(c.command, c.args(name)).kind, ports::Reply::Kind::Ok);
      EXPECT_EQ(names_in(out), std::vector<std::string>{name});
      EXPECT_GT(fs::file_size(out / name), 0u);
      if (length == 255) continue;
      fs::remove(out / name);
    }
    fs::remove_all(out);
    fs::create_directory(out);
  }
}

// A file export is flushed to the device before the state is taken (a slow drive keeps no other
// command waiting), and answers where the file is, also when its folder was moved meanwhile.
TEST_F(PathCommands, AFileExportIsFlushedOutsideTheStateAndAnswersWhereItIs) {
  const Exported d = exported_data();
  struct Case {
    const char* command;
    Body args;
    const char* name;
  };
  const Case cases[] = {
      {"export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.pdf"},
      {"export_document", {{"id", d.document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.docx"},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, "Informe.csv"},
      {"export_report", {{"req", report_request("Informe.pdf", false)}}, "Informe.pdf"},
      {"save_attachment_copy", {{"id", d.attachment}}, "copia.txt"},
  };
  const fs::path out = folder_ / "Salida";
  const fs::path moved = folder_ / "Salida movida";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.name);
    fs::create_directory(out);
    host_.save_answer = out / c.name;
    std::vector<bool> state_free;
    util::set_flush_probe_for_tests([&] {
      state_free.push_back(std::async(std::launch::async, [&] { return services_->state.try_lock().has_value(); }).get());
      if (!fs::exists(moved)) fs::rename(out, moved);
    });
    const ports::Reply reply = call(c.command, c.args);
    util::set_flush_probe_for_tests({});
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(state_free, std::vector<bool>{true});
    const json& named = reply.value.is_string() ? reply.value : reply.value.at("path");
    EXPECT_EQ(named, shown(moved / c.name));
    EXPECT_EQ(names_in(moved), std::vector<std::string>{c.name});
    fs::remove_all(moved);
  }
}

TEST_F(PathCommands, ADocumentTitleOfLongCharactersFitsTheFolderExportWithItsExtension) {
  const std::string archive =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  std::string title;
  for (int i = 0; i < 75; ++i) title += "😀";  // four bytes each
  make_document(archive, title);
  make_document(archive, title);
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  host_.folder_answer = out;
  const json exported = ok("export_archives", {{"ids", {archive}}, {"lang", "es"}});
  EXPECT_EQ(exported[0]["documents"], 2);
  const fs::path documents = fs::path(exported[0]["folder"].get<std::string>()) / "General" / "Documentos";
  const std::vector<std::string> names = names_in(documents);
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf") << name;
  }
}

// Everything in the folder, by its path: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> everything_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      out[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = pendrel::testing::read_file(entry.path());
    }
  }
  return out;
}

class DataFolderTargets : public PathCommands {
 protected:
  // Every command that writes where the lawyer chooses, with what it asks for.
  struct Writer {
    const char* command;
    Body args;
    bool folder;  // asks for a folder
  };
  static std::vector<Writer> every_writer(const Exported& d) {
    return {
        {"export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}, false},
        {"export_document", {{"id", d.document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}}, false},
        {"export_report", {{"req", report_request("Informe.csv", true)}}, false},
        {"export_report", {{"req", report_request("Informe.pdf", false)}}, false},
        {"save_attachment_copy", {{"id", d.attachment}}, false},
        {"create_backup", Body::object(), false},
        {"export_archives", {{"ids", {d.archive}}, {"lang", "es"}}, true},
    };
  }

  // Each writer, sent to each target of its kind, is refused and leaves everything below the
  // test's folder as it was, and nothing logged. A writer that answers anything else fails its
  // own row.
  void expect_each_refused(const Exported& d, const std::vector<fs::path>& files, const std::vector<fs::path>& folders) {
    const std::map<std::string, std::string> before = everything_in(dir_.path());
    const std::int64_t entries = all_entries();
    host_.save_answer_once = true;
    for (const Writer& w : every_writer(d)) {
      for (const fs::path& target : w.folder ? folders : files) {
        SCOPED_TRACE(std::string(w.command) + " " + w.args.dump() + " to " + target.string());
        if (w.folder) {
          host_.folder_answer = target;
        } else {
          host_.save_answer = target;
        }
        const ports::Reply reply = call(w.command, w.args);
        EXPECT_EQ(reply.kind, ports::Reply::Kind::Error) << reply.text;
        EXPECT_EQ(reply.value.is_object() ? reply.value.value("message", json()) : reply.value,
                  "invalid input: cannot save inside the data folder")
            << reply.text;
        EXPECT_TRUE(everything_in(dir_.path()) == before) << "something was written";
        EXPECT_EQ(all_entries(), entries);
      }
    }
    host_.save_answer_once = false;
  }

  // The data is whole: it opens again from its files, and the attachment still opens.
  void expect_data_whole(const Exported& d) {
    {
      auto guard = services_->state.lock();
      guard->open_db.reset();
      guard->open_session_id.reset();
    }
    ok("unlock", {{"password", "correct horse"}});
    host_.save_answer = folder_ / "copia.txt";
    ok("save_attachment_copy", {{"id", d.attachment}});
    EXPECT_EQ(pendrel::testing::read_file(folder_ / "copia.txt"), "firmado");
  }

  fs::path a_sealed_file() const {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data_ / "vault")) {
      if (entry.is_regular_file() && entry.path().filename() != util::kDataFolderMarkName) return entry.path();
    }
    return {};
  }
};

TEST_F(DataFolderTargets, NoWriterWritesInsideTheDataFolderHoweverTheTargetLeadsThere) {
  const Exported d = exported_data();
  const fs::path sealed = a_sealed_file();
  ASSERT_FALSE(sealed.empty());
  fs::create_directory_symlink(data_, folder_ / "datos");
  fs::create_symlink(data_ / "pendrel.db", folder_ / "enlace");
  fs::create_directory_symlink(data_ / "vault", folder_ / "enlace-vault");
  expect_each_refused(d,
                      {data_ / "pendrel.db", data_ / "config.json", sealed, folder_ / "datos" / "nuevo.pdf",
                       folder_ / "enlace"},
                      {data_, data_ / "vault", folder_ / "datos", folder_ / "enlace-vault"});
  expect_data_whole(d);
}

// The data folder, its vault, or a folder of sealed files shown elsewhere by a bind mount (the
// same device and inodes) or through FUSE (another device, other inodes).
TEST_F(DataFolderTargets, NoWriterWritesThroughAnotherViewOfTheDataFolderOrAFolderInIt) {
  const Exported d = exported_data();
  const fs::path sealed = a_sealed_file();
  ASSERT_FALSE(sealed.empty());
  const fs::path shard = sealed.parent_path();
  using Kind = FolderView::Kind;
  struct Case {
    const char* what;
    Kind kind;
    fs::path shown;
    std::vector<fs::path> files;    // below the view
    std::vector<fs::path> folders;  // the view, and these below it
  };
  const fs::path in_shard = shard.filename() / sealed.filename();
  const Case cases[] = {
      {"the data folder", Kind::Bind, data_, {"pendrel.db", "keys.json", "vault" / in_shard, "nuevo.csv"}, {"vault"}},
      {"the data folder", Kind::Fuse, data_, {"pendrel.db", "keys.json", "vault" / in_shard, "nuevo.csv"}, {"vault"}},
      {"the vault", Kind::Bind, data_ / "vault", {in_shard, "nuevo.csv"}, {shard.filename()}},
      {"the vault", Kind::Fuse, data_ / "vault", {in_shard, "nuevo.csv"}, {shard.filename()}},
      {"a folder of sealed files", Kind::Bind, shard, {sealed.filename(), "nuevo.csv"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(describe(c.kind)) + " of " + c.what);
    // Outside the test's folder, whose every file is compared: the view shows the data again.
    const pendrel::testing::TempDir outside;
    const FolderView view(c.kind, c.shown, outside / "vista");
    if (!view.made()) GTEST_SKIP() << view.why_not();
    std::vector<fs::path> files, folders = {view.path()};
    for (const fs::path& file : c.files) files.push_back(view.path() / file);
    for (const fs::path& folder : c.folders) folders.push_back(view.path() / folder);
    expect_each_refused(d, files, folders);
  }
  expect_data_whole(d);
}

// The check looks at the disk, on a slow or hung share for as long as the share takes: every
// writer makes it with the state free for the other commands.
TEST_F(DataFolderTargets, EachWriterChecksItsTargetWithTheStateFree) {
  const Exported d = exported_data();
  const fs::path out = folder_ / "Salida";
  for (const Writer& w : every_writer(d)) {
    SCOPED_TRACE(std::string(w.command) + " " + w.args.dump());
    fs::create_directory(out);
    if (w.folder) {
      host_.folder_answer = out;
    } else {
      host_.save_answer = out / "salida";
    }
    std::vector<bool> state_free;
    util::set_data_folder_check_probe_for_tests([&] {
      state_free.push_back(std::async(std::launch::async, [&] { return services_->state.try_lock().has_value(); }).get());
    });
    ok(w.command, w.args);
    util::set_data_folder_check_probe_for_tests({});
    EXPECT_FALSE(state_free.empty()) << "the target was not checked";
    EXPECT_EQ(std::count(state_free.begin(), state_free.end(), false), 0);
    fs::remove_all(out);
  }
}

// The chosen folder swapped for a link to the data folder after the writer looked at it: at each
// look of the check at the disk, and as the file is flushed. Each writer writes through the
// folder it opened and checked, or refuses: the data folder gets nothing, whatever the target's
// name.
TEST_F(DataFolderTargets, AChosenFolderSwappedForALinkToTheDataFolderAfterItsCheckGetsNothingOfIt) {
  const Exported d = exported_data();
  const fs::path out = folder_ / "Salida";
  const fs::path moved = folder_ / "Salida movida";
  // The data folder's files by name, each with its inode: a file written over one has another.
  const auto data_files = [&] {
    std::map<std::string, std::uint64_t> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(data_)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) continue;
      struct stat info {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << name;
      files[name] = info.st_ino;
    }
    return files;
  };
  const auto swap_out = [&] {
    fs::rename(out, moved);
    fs::create_directory_symlink(data_, out);
  };
  for (const Writer& w : every_writer(d)) {
    for (const char* name : {"pendrel.db", "keys.json"}) {
      if (w.folder && std::string_view(name) != "pendrel.db") continue;  // a folder export names its own
      // How often the check looks at the disk, untouched.
      int looks = 0;
      fs::create_directory(out);
      if (w.folder) {
        host_.folder_answer = out;
      } else {
        host_.save_answer = out / name;
      }
      util::set_data_folder_check_probe_for_tests([&] { ++looks; });
      ok(w.command, w.args);
      util::set_data_folder_check_probe_for_tests({});
      fs::remove_all(out);
      ASSERT_GT(looks, 0) << w.command << " did not check its target";
      // Each look, then the flush (-1).
      for (int at = -1; at < looks; ++at) {
        SCOPED_TRACE(std::string(w.command) + " " + w.args.dump() + " to " + name + " swapped " +
                     (at < 0 ? std::string("at the flush") : "at look " + std::to_string(at)));
        const std::map<std::string, std::uint64_t> before = data_files();
        fs::create_directory(out);
        int seen = 0;
        bool swapped = false;
        if (at >= 0) {
          util::set_data_folder_check_probe_for_tests([&] {
            if (seen++ == at) {
              swap_out();
              swapped = true;
            }
          });
        } else {
          util::set_flush_probe_for_tests([&] {
            if (!swapped && fs::is_directory(fs::symlink_status(out))) {
              swap_out();
              swapped = true;
            }
          });
        }
        const ports::Reply reply = call(w.command, w.args);
        util::set_data_folder_check_probe_for_tests({});
        util::set_flush_probe_for_tests({});
        if (reply.kind == ports::Reply::Kind::Error) {
          EXPECT_EQ(reply.value.is_object() ? reply.value.value("message", json()) : reply.value,
                    "invalid input: cannot save inside the data folder")
              << reply.text;
        }
        EXPECT_EQ(data_files(), before) << "the data folder was written";
        fs::remove_all(out);  // the link alone, where it is one
        fs::remove_all(moved);
        if (at < 0 && !swapped) continue;  // a writer that flushes nothing of its own
        EXPECT_TRUE(swapped);
      }
    }
  }
  expect_data_whole(d);
}

// The commands that take client data out of the program: each file is at its target exactly
// when its activity-log entry is committed. With the log failing as a full data folder makes it
// fail (at the entry, or at the commit), the target stays as it was, nothing is left beside it
// and nothing is logged.

// Where the log fails.
enum class Fault { Entry, Commit };

const char* describe(Fault fault) { return fault == Fault::Entry ? "at the entry" : "at the commit"; }

// Test-only schema in the connection's own temporary database, dropped with it.
constexpr const char* kFailingEntry =
    "CREATE TEMP TRIGGER full_log BEFORE INSERT ON main.event_log "
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;";
// Each entry leaves a row that breaks a deferred rule: the statement succeeds, and the
// transaction that holds it fails at its commit, as a commit that cannot be written does.
constexpr const char* kFailingCommit =
    "CREATE TEMP TABLE full_parent (id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE full_child (parent INTEGER REFERENCES full_parent (id) DEFERRABLE INITIALLY DEFERRED);"
    "CREATE TEMP TRIGGER full_log AFTER INSERT ON main.event_log "
    "BEGIN INSERT INTO full_child (parent) VALUES (1); END;";
constexpr const char* kHealed =
    "DROP TRIGGER IF EXISTS temp.full_log; DROP TABLE IF EXISTS temp.full_child; "
    "DROP TABLE IF EXISTS temp.full_parent;";

TEST_F(PathCommands, AFileWhoseEntryCannotBeCommittedIsNotLeftAtItsTarget) {
  const Exported d = exported_data();
  struct Case {
    const char* command;
    Body args;
    const char* file;  // the target's name
    const char* kind;  // the entry it is logged with
  };
  const Case cases[] = {
      {"export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.pdf",
       "document_exported"},
      {"export_document", {{"id", d.document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.docx",
       "document_exported"},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, "Informe.csv", "report_exported"},
      {"export_report", {{"req", report_request("Informe.pdf", false)}}, "Informe.pdf", "report_exported"},
      {"save_attachment_copy", {{"id", d.attachment}}, "copia.txt", "attachment_exported"},
  };
  for (const Case& c : cases) {
    for (const Fault fault : {Fault::Entry, Fault::Commit}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string(c.command) + " " + c.file + " " + describe(fault) + (existing ? " over a file" : ""));
        const fs::path target = folder_ / c.file;
        if (existing) pendrel::testing::write_file(target, "the lawyer's own file");
        host_.save_answer = target;
        const std::int64_t before = all_entries();
        const std::int64_t logged_before = log_entries(c.kind);
        exec(fault == Fault::Entry ? kFailingEntry : kFailingCommit);
        const json failed = error(c.command, c.args);
        exec(kHealed);
        EXPECT_EQ(failed["code"], "database") << failed.dump();
        EXPECT_EQ(all_entries(), before);
        if (existing) {
          EXPECT_TRUE(pendrel::testing::read_file(target) == "the lawyer's own file") << "replaced";
          EXPECT_EQ(names_in(folder_), std::vector<std::string>{c.file});
        } else {
          EXPECT_TRUE(names_in(folder_).empty()) << names_in(folder_).front();
        }
        // With the log healed, the same export is written and logged once.
        ok(c.command, c.args);
        EXPECT_EQ(log_entries(c.kind), logged_before + 1);
        EXPECT_EQ(all_entries(), before + 1);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{c.file});
        fs::remove(target);
      }
    }
  }
}

// An export whose commit failed and whose take-back could not act (the folder became read-only
// at that moment) leaves the lawyer's old file beside the target under a sibling name, with its
// record. Each writer's next export to that target leaves that sibling alone, and the next run's
// take-back puts the old file back beside it.
TEST_F(PathCommands, ANewExportNeverRemovesTheOldFileThatAWaitingTakeBackHolds) {
  const Exported d = exported_data();
  struct Case {
    const char* command;
    Body args;
    const char* file;    // the target's name
    const char* beside;  // where the old file comes back
  };
  const Case cases[] = {
      {"export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.pdf",
       "Acta (2).pdf"},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, "Informe.csv", "Informe (2).csv"},
      {"save_attachment_copy", {{"id", d.attachment}}, "copia.txt", "copia (2).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path target = folder_ / c.file;
    pendrel::testing::write_file(target, "the lawyer's own file");
    host_.save_answer = target;
    exec(kFailingCommit);
    eventlog::set_placed_probe_for_tests([] { util::refuse_folder_changes_for_tests(EROFS); });
    const json failed = error(c.command, c.args);
    eventlog::set_placed_probe_for_tests({});
    util::refuse_folder_changes_for_tests(0);
    exec(kHealed);
    EXPECT_EQ(failed["code"], "database") << failed.dump();
    ASSERT_EQ(names_in(folder_).size(), 2u);

    ok(c.command, c.args);
    close_open_session();
    ok("lock");
    services_->state.lock()->opened_in_run = false;  // as the next run starts
    ok("unlock", {{"password", "correct horse"}});
    await_take_back();
    ok("open_archive", {{"id", d.archive}});
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{c.beside, c.file}));
    EXPECT_EQ(pendrel::testing::read_file(folder_ / c.beside), "the lawyer's own file");
    for (const std::string& name : names_in(folder_)) fs::remove(folder_ / name);
  }
}

// Where the folder refuses unnamed files (a USB stick, a share; a FUSE folder here), each writer
// writes under a name beside the target that a record names before the file exists, readable by
// the lawyer alone until placed: a kill while it writes leaves nothing that the next run's unlock
// does not remove. Placed, the file has the writer's mode.
TEST_F(PathCommands, OnAFolderWithoutUnnamedFilesEachWriterRecordsItsFileBeforeWritingIt) {
  const pendrel::testing::FuseFolder fuse(folder_);
  if (!fuse.reason().empty()) GTEST_SKIP() << fuse.reason();
  const Exported d = exported_data();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* command;
    Body args;
    const char* file;  // the target's name
    mode_t mode;       // the placed file's
  };
  const Case cases[] = {
      {"export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}, "Acta.pdf",
       0600},
      {"export_report", {{"req", report_request("Informe.csv", true)}}, "Informe.csv", 0600},
      {"save_attachment_copy", {{"id", d.attachment}}, "copia.txt", 0666 & ~mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path target = fuse.path() / c.file;
    pendrel::testing::write_file(target, "the lawyer's own file");
    host_.save_answer = target;
    // Looked at where the writer has written the whole file, before it takes the state.
    std::vector<std::string> siblings;
    std::int64_t records = 0;
    struct stat sibling {};
    util::set_flush_probe_for_tests([&] {
      if (!siblings.empty()) return;
      for (const std::string& name : names_in(fuse.path())) {
        if (name.rfind(".pendrel-", 0) == 0) siblings.push_back(name);
      }
      if (siblings.size() != 1) return;
      ::stat((fuse.path() / siblings.front()).c_str(), &sibling);
      auto guard = services_->state.lock();
      db::Db& db = guard->open_db->db;
      if (!db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'local_pending_placing'").step()) return;
      db::Stmt stmt = db.prepare("SELECT count(*) FROM local_pending_placing WHERE aside = ?1");
      stmt.bind(1, siblings.front());
      stmt.step();
      records = stmt.column_int64(0);
    });
    ok(c.command, c.args);
    util::set_flush_probe_for_tests({});
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(sibling.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(fuse.path()), std::vector<std::string>{c.file});
    struct stat placed {};
    ASSERT_EQ(::stat(target.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_mode & 07777, c.mode);
    fs::remove(target);
  }
}

TEST_F(PathCommands, AnArchiveExportWhoseEntriesCannotBeCommittedLeavesNoFolder) {
  const Exported d = exported_data();
  host_.folder_answer = folder_;
  for (const Fault fault : {Fault::Entry, Fault::Commit}) {
    SCOPED_TRACE(describe(fault));
    const std::int64_t before = all_entries();
    exec(fault == Fault::Entry ? kFailingEntry : kFailingCommit);
    const json failed = error("export_archives", {{"ids", {d.archive}}, {"lang", "es"}});
    exec(kHealed);
    EXPECT_EQ(failed["code"], "database") << failed.dump();
    EXPECT_EQ(all_entries(), before);
    EXPECT_TRUE(names_in(folder_).empty()) << names_in(folder_).front();
  }
  // Healed: the folder with its session history, document and attachment, and their entries.
  const json exported = ok("export_archives", {{"ids", {d.archive}}, {"lang", "es"}});
  EXPECT_EQ(exported[0]["documents"], 1);
  EXPECT_EQ(exported[0]["attachments"], 1);
  EXPECT_EQ(names_in(folder_).size(), 1u);
  EXPECT_EQ(log_entries("report_exported"), 1);
  EXPECT_EQ(log_entries("document_exported"), 1);
  EXPECT_EQ(log_entries("archive_exported"), 1);
}

TEST_F(PathCommands, TheRunsFirstUnlockTakesBackAnExportLeftWithoutItsEntry) {
  const fs::path target = folder_ / "Acta.pdf";
  pendrel::testing::write_file(target, "the client's document");
  leave_unlogged(target);
  const json nothing_left = {
      {"pending", false}, {"waiting", json::array()}, {"refused", json::array()}, {"kept_changed", json::array()},
      {"records", json::array()}};
  // A later unlock of the same run leaves it: an export of this run may be on its way.
  ok("lock");
  ok("unlock", {{"password", "correct horse"}});
  await_take_back();
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(ok("untidied_exports"), nothing_left);
  ok("lock");
  services_->state.lock()->opened_in_run = false;  // as the next run starts
  // A folder that cannot be changed then (read-only, a write-protected stick): the record stays,
  // the window learns of the folder as refusing the change (its drive is there), and the next
  // unlock of the run, where no export of this run touches that record, tries again.
  util::refuse_folder_changes_for_tests(EROFS);
  ok("unlock", {{"password", "correct horse"}});
  await_take_back();
  util::refuse_folder_changes_for_tests(0);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Acta.pdf"});
  const json waiting = {{"pending", false},
                       {"waiting", json::array()},
                       {"refused", {shown(folder_)}},
                       {"kept_changed", json::array()},
                       {"records", {{{"id", 1}, {"folder", shown(folder_)}, {"name", "Acta.pdf"}, {"why", "refused"}}}}};
  EXPECT_EQ(ok("untidied_exports"), waiting);
  const auto as_told = [](const json& answer) { return nlohmann::json::parse(answer.dump()); };
  EXPECT_EQ(untidied_told(), std::vector<nlohmann::json>{as_told(waiting)});
  ok("lock");
  EXPECT_EQ(error("untidied_exports")["code"], "locked");
  ok("unlock", {{"password", "correct horse"}});
  await_take_back();
  EXPECT_TRUE(names_in(folder_).empty()) << names_in(folder_).front();
  // Tidied: the window is told that nothing waits any more.
  EXPECT_EQ(ok("untidied_exports"), nothing_left);
  EXPECT_EQ(untidied_told(), (std::vector<nlohmann::json>{as_told(waiting), as_told(nothing_left)}));
}

// A record that waits for a drive that will never come back as it was (formatted again, a share
// mounted under another name) is ended by the lawyer herself: it is dropped, what its export left
// stays as it is, and nothing waits any more; an id that names no waiting record is refused.
TEST_F(PathCommands, TheLawyerEndsARecordThatWaitsForItsDriveHerself) {
  const fs::path target = folder_ / "Acta.pdf";
  pendrel::testing::write_file(target, "the export's copy");
  leave_unlogged(target, "uuid:7F67-BF92");  // a stick that is not the one there now
  ok("lock");
  services_->state.lock()->opened_in_run = false;  // as the next run starts
  ok("unlock", {{"password", "correct horse"}});
  await_take_back();
  const json told = ok("untidied_exports");
  EXPECT_EQ(told["waiting"], json::array({shown(folder_)}));
  ASSERT_EQ(told["records"].size(), 1u);
  EXPECT_EQ(told["records"][0]["name"], "Acta.pdf");
  EXPECT_EQ(told["records"][0]["why"], "waiting");
  const std::int64_t id = told["records"][0]["id"];

  EXPECT_EQ(error("end_waiting_export", {{"id", id + 1}})["code"], "validation");
  ok("end_waiting_export", {{"id", id}});
  EXPECT_EQ(error("end_waiting_export", {{"id", id}})["code"], "validation");
  const json nothing_left = {{"pending", false}, {"waiting", json::array()}, {"refused", json::array()},
                             {"kept_changed", json::array()}, {"records", json::array()}};
  EXPECT_EQ(ok("untidied_exports"), nothing_left);
  EXPECT_EQ(pendrel::testing::read_file(target), "the export's copy");
  {
    auto guard = services_->state.lock();
    db::Stmt left = guard->open_db->db.prepare("SELECT count(*) FROM local_pending_placing");
    ASSERT_TRUE(left.step());
    EXPECT_EQ(left.column_int64(0), 0);
  }
  // The next run finds nothing to wait for.
  ok("lock");
  services_->state.lock()->opened_in_run = false;
  ok("unlock", {{"password", "correct horse"}});
  await_take_back();
  EXPECT_EQ(ok("untidied_exports"), nothing_left);
  ok("lock");
  EXPECT_EQ(error("end_waiting_export", {{"id", id}})["code"], "locked");
}

// The take-back at the run's first unlock reads whole files (a file is known by its bytes on a
// drive mounted again): the unlock answers without waiting for it, and other commands answer
// while it runs; an export waits for it, since it could write where the take-back removes.
TEST_F(PathCommands, TheTakeBackKeepsNoOtherCommandWaitingWhileExportsWaitForIt) {
  const Exported d = exported_data();
  const fs::path left = folder_ / "Acta.pdf";
  pendrel::testing::write_file(left, "the export's copy");
  leave_unlogged(left);
  close_open_session();
  ok("lock");
  services_->state.lock()->opened_in_run = false;  // as the next run starts

  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app::set_take_back_probe_for_tests([&] {
    held.set_value();
    released.wait();
  });
  std::promise<void> waits;
  std::once_flag waiting;
  app::set_placing_wait_probe_for_tests([&] { std::call_once(waiting, [&] { waits.set_value(); }); });
  // Whatever fails below, the take-back ends with the test.
  const util::ScopeExit let_go([&] {
    if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
    await_take_back();
    app::set_take_back_probe_for_tests({});
    app::set_placing_wait_probe_for_tests({});
  });

  std::future<ports::Reply> unlocked = send("unlock", {{"password", "correct horse"}});
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_EQ(unlocked.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the unlock waits";
  EXPECT_EQ(unlocked.get().kind, ports::Reply::Kind::Ok);
  EXPECT_EQ(ok("get_profile")["full_name"], "Ana Ruiz");
  EXPECT_EQ(ok("untidied_exports")["pending"], true);
  host_.save_answer = folder_ / "Carta.pdf";
  std::future<ports::Reply> exported =
      send("export_document", {{"id", d.document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Carta"}});
  ASSERT_EQ(waits.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Acta.pdf"});

  release.set_value();
  ASSERT_EQ(exported.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const ports::Reply reply = exported.get();
  EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
  await_take_back();
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Carta.pdf"});
}

}  // namespace
}  // namespace pendrel::commands
