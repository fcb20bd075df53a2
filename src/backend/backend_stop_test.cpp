// An exit that cannot wait stops a restore of a backup that is reading its archive: the
// restore answers cancelled instead of holding the exit until it has read the whole file. A
// caller that gives up its call stops that call's render, and no other caller's. The exports
// to a chosen file are listed while they write, and a stop of them (the window's close, or the
// exit) leaves the lawyer's file as it was.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <stop_token>
#include <nlohmann/json.hpp>

#include "backend/backend.h"
#include "core/backup/archive_format.h"
#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/db/db.h"
#include "core/eventlog/pending_placing.h"
#include "core/backup_jobs/restore.h"
#include "core/export/typeset.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/scope_exit.h"
#include "core/vault/sealed_file.h"
#include "lib/typeset/engine.h"
#include "lib/typeset/fonts.h"
#include "testing/eventually.h"
#include "testing/fake_host.h"
#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::backend {
namespace {

void write_archive(const std::filesystem::path& path) {
  const std::string database(3 * backup::kStreamBuffer, 'd');
  const std::string keys = "{}";
  backup::Manifest manifest;
  for (const auto* bytes : {&database, &keys}) {
    manifest.files.push_back({bytes == &database ? "pendrel.db" : "keys.json", bytes->size(),
                              util::to_hex(util::blake3(*bytes))});
  }
  backup::StoredZipWriter zip(path);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"pendrel.db", database},
                                    {"keys.json", keys},
                                    {"manifest.json", backup::write_backup_manifest(manifest)}}) {
    zip.start_entry(name);
    zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  zip.finish();
}

std::unique_ptr<Backend> start_test_backend(const testing::TempDir& dir, keys::MemoryCredentialStore::Backing& keyring,
                                            app::TestHost& host) {
  BackendOptions options;
  options.data_dir = dir.path() / "data";
  options.kdf = app::KdfParams{8, 1, 1};
  options.cloud_loops = false;
  options.credential_store = [&keyring](const std::string& name) {
    return std::make_unique<keys::MemoryCredentialStore>(keyring, name);
  };
  return start_backend(host, std::move(options));
}

// Calls of one backend from a test, each answered on its own.
struct Calls {
  Backend& backend;

  std::future<ports::Reply> send(const std::string& name, const nlohmann::json& args, std::stop_token stop = {}) {
    auto answer = std::make_shared<std::promise<ports::Reply>>();
    backend.dispatcher().dispatch(
        name, args.dump(), [answer](ports::Reply reply) { answer->set_value(std::move(reply)); }, std::move(stop));
    return answer->get_future();
  }
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const ports::Reply reply = send(name, args).get();
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << name << ": " << reply.text << reply.value.dump();
    return reply.value;
  }
  // An unlocked data folder with one open archive; answers the archive's id.
  std::string open_client() {
    ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                              {"bar_number", "B-1"}}},
                 {"password", "correct horse"},
                 {"locale", "es"}});
    const std::string archive =
        ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Cliente"}}}})["archive"]["id"];
    ok("open_archive", {{"id", archive}});
    return archive;
  }
  std::string document(const std::string& archive, const std::string& title, const std::string& text) {
    const nlohmann::json body = {
        {"type", "doc"},
        {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}};
    return ok("create_document", {{"archiveId", archive}, {"caseId", nullptr}, {"title", title},
                                  {"bodyJson", body.dump()}, {"templateRef", nullptr}})["id"];
  }
};

// A backend started over a fresh data folder, unlocked, with one client open.
struct Started {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_test_backend(dir, keyring, host);
  Calls calls{*backend};
  std::string archive = calls.open_client();
};

// The error code of an answer, or its text when it is not an error.
std::string code_of(const ports::Reply& reply) {
  const bool coded = reply.value.is_object() && reply.value.contains("code") && reply.value["code"].is_string();
  return coded ? reply.value["code"].get<std::string>() : reply.value.dump();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BackendStop, StoppingRequestsStopsARestoreThatReadsItsArchive) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_test_backend(dir, keyring, host);
  write_archive(dir.path() / "b.pendrel");
  // The choice as choose_backup leaves it (the test host shows no dialog).
  const std::uint64_t token =
      const_cast<app::Services&>(backend->services()).pending_restore.store(dir.path() / "b.pendrel");

  // The restore waits at its first step, after the archive's layout and manifest, until the
  // requests were stopped.
  std::promise<void> stopped;
  std::shared_future<void> stopped_seen = stopped.get_future().share();
  backup::set_restore_probe([stopped_seen] { stopped_seen.wait(); });
  std::promise<ports::Reply> answer;
  auto future = answer.get_future();
  backend->dispatcher().dispatch("restore_backup", nlohmann::json({{"token", token}, {"password", "pw"}}).dump(),
                                 [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
  backend->stop_requests();
  stopped.set_value();
  const ports::Reply reply = future.get();
  backup::set_restore_probe(nullptr);
  EXPECT_EQ(reply.kind, ports::Reply::Kind::Error);
  EXPECT_EQ(reply.value["code"], "cancelled") << reply.value.dump();
}

// Two callers export at once: the first one's document (one unbroken word of a megabyte) would
// take many seconds to lay out, and the second waits behind it for the one render thread. The
// first gives its call up: its render ends between two lines, it answers cancelled and leaves
// nothing at its target, and the second's export is written as usual.
TEST(BackendStop, ACallGivenUpStopsItsRenderAndNoOtherCallers) {
  Started started;
  auto& [dir, keyring, host, backend, calls, archive] = started;
  const std::string long_one = calls.document(archive, "Largo", std::string(1'000'000, 'a'));
  const std::string short_one = calls.document(archive, "Corto", "Dos palabras");
  auto export_of = [](const std::string& id, const std::string& name) {
    return nlohmann::json{{"id", id}, {"format", "pdf"}, {"lang", "es"}, {"fileName", name}};
  };
  const auto out = dir.path() / "out";
  std::filesystem::create_directory(out);

  // The test holds the render thread's turn until the first export waits for it, so that the
  // first render runs before the second is asked for.
  auto& engine = typeset::shared_resources(exporting::embedded_typeset_resources);
  std::unique_lock turn(engine.render_lock);
  std::stop_source first_caller;
  host.save_answer = out / "Largo.pdf";
  auto first = calls.send("export_document", export_of(long_one, "Largo"), first_caller.get_token());
  ASSERT_TRUE(testing::eventually([] { return typeset::renders_waiting() == 1; }));
  turn.unlock();
  ASSERT_TRUE(testing::eventually([] { return typeset::renders_waiting() == 0; })) << "the first render began";
  std::stop_source second_caller;
  host.save_answer = out / "Corto.pdf";
  auto second = calls.send("export_document", export_of(short_one, "Corto"), second_caller.get_token());
  ASSERT_TRUE(testing::eventually([] { return typeset::renders_waiting() == 1; })) << "the second waits for its turn";

  first_caller.request_stop();
  const ports::Reply stopped = first.get();
  EXPECT_EQ(stopped.kind, ports::Reply::Kind::Error);
  EXPECT_EQ(code_of(stopped), "cancelled");
  const ports::Reply written = second.get();
  ASSERT_EQ(written.kind, ports::Reply::Kind::Ok) << written.value.dump();
  EXPECT_EQ(written.value, (out / "Corto.pdf").string());
  EXPECT_FALSE(second_caller.stop_requested());

  // The other exports that render take their call's stop too: a caller that gave up before the
  // render began gets cancelled, and nothing is left at the target.
  std::stop_source gone;
  gone.request_stop();
  host.save_answer = out / "Informe.pdf";
  host.folder_answer = out;
  const nlohmann::json report = {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2027-01-01T00:00:00Z"}}},
                                 {"csv", false}, {"lang", "es"}, {"title", "Informe"}, {"subtitle", ""},
                                 {"file_name", "Informe.pdf"}};
  const std::vector<std::pair<std::string, nlohmann::json>> others = {
      {"export_report", {{"req", report}}},
      {"export_archives", {{"ids", {archive}}, {"lang", "es"}}},
  };
  for (const auto& [command, args] : others) {
    const ports::Reply reply = calls.send(command, args, gone.get_token()).get();
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Error) << command;
    EXPECT_EQ(code_of(reply), "cancelled") << command;
  }

  EXPECT_EQ(testing::names_in(out), std::vector<std::string>{"Corto.pdf"});
}

// The last list of running exports the page was told.
nlohmann::json last_told(const app::TestHost& host) {
  nlohmann::json told;
  for (const auto& [name, payload] : host.events) {
    if (name == app::kExportsEvent) told = payload;
  }
  return told;
}

// A long document is being exported over the lawyer's older file of the same name, and its
// client into a folder beside it: both are listed (and the page told) while they write; stopped
// by the window's close or by the exit, each answers cancelled, the older file stays as it was
// with nothing beside it (the client's folder taken back, and its record with it), and the
// list is empty.
TEST(BackendStop, AStoppedExportLeavesTheLawyersFileAsItWas) {
  struct Way {
    const char* name;
    std::function<void(Backend&, Calls&)> stop;
  };
  const Way ways[] = {
      {"the close of the window", [](Backend&, Calls& calls) { EXPECT_EQ(calls.ok("stop_exports"), 2); }},
      {"the exit", [](Backend& backend, Calls&) { backend.stop_requests(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Started started;
    auto& [dir, keyring, host, backend, calls, archive] = started;
    const std::string long_one = calls.document(archive, "Largo", std::string(1'000'000, 'a'));
    const auto target = dir.path() / "out" / "Largo.pdf";
    std::filesystem::create_directory(target.parent_path());
    write_file(target, "the lawyer's older file");

    // The render waits for its turn while the test looks.
    auto& engine = typeset::shared_resources(exporting::embedded_typeset_resources);
    std::unique_lock turn(engine.render_lock);
    host.save_answer = target;
    auto exported =
        calls.send("export_document", {{"id", long_one}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Largo"}});
    ASSERT_TRUE(testing::eventually([] { return typeset::renders_waiting() == 1; }));
    host.folder_answer = target.parent_path();
    auto folder = calls.send("export_archives", {{"ids", {archive}}, {"lang", "es"}});
    ASSERT_TRUE(testing::eventually([] { return typeset::renders_waiting() == 2; }));
    const nlohmann::json listed = {{{"kind", "document"}, {"name", "Largo.pdf"}, {"path", target.string()}},
                                   {{"kind", "archives"}, {"name", "out"}, {"path", target.parent_path().string()}}};
    EXPECT_EQ(calls.ok("running_exports"), listed);
    EXPECT_EQ(last_told(host), listed);

    way.stop(*backend, calls);
    turn.unlock();
    EXPECT_EQ(code_of(exported.get()), "cancelled");
    EXPECT_EQ(code_of(folder.get()), "cancelled");
    EXPECT_EQ(read_file(target), "the lawyer's older file");
    EXPECT_EQ(testing::names_in(target.parent_path()), std::vector<std::string>{"Largo.pdf"});
    {
      auto guard = backend->state().lock();
      db::Stmt left = guard->open_db->db.prepare("SELECT count(*) FROM local_pending_placing");
      ASSERT_TRUE(left.step());
      EXPECT_EQ(left.column_int64(0), 0) << "the folder's record is dropped with the folder";
    }
    EXPECT_EQ(calls.ok("running_exports"), nlohmann::json::array());
    EXPECT_EQ(last_told(host), nlohmann::json::array());
  }
}

// Every export to a chosen file heeds the stop, also one that draws nothing (a Word file, a
// CSV report) or writes no document (a copy of an attachment, a backup): started after the
// exit's stop, each answers cancelled, and every target keeps the lawyer's older file.
TEST(BackendStop, EveryExportHeedsTheStopBeforeItPlacesItsFile) {
  Started started;
  auto& [dir, keyring, host, backend, calls, archive] = started;
  const std::string document = calls.document(archive, "Carta", "Dos palabras");
  write_file(dir.path() / "contract.txt", "the signed contract");
  host.open_answer = std::vector<std::filesystem::path>{dir.path() / "contract.txt"};
  const std::uint64_t picked = calls.ok("pick_files")["token"];
  const nlohmann::json imported = calls.ok(
      "import_pending", {{"token", picked}, {"archiveId", archive}, {"caseId", nullptr}, {"skip", nlohmann::json::array()}});
  const auto out = dir.path() / "out";
  std::filesystem::create_directory(out);

  backend->stop_requests();
  const nlohmann::json report = {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2027-01-01T00:00:00Z"}}},
                                 {"csv", true}, {"lang", "es"}, {"title", "Informe"}, {"subtitle", ""},
                                 {"file_name", "Informe.csv"}};
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"export_document", {{"id", document}, {"format", "docx"}, {"lang", "es"}, {"fileName", "Carta"}}, "Carta.docx"},
      {"export_report", {{"req", report}}, "Informe.csv"},
      {"save_attachment_copy", {{"id", imported[0]["id"]}}, "contract.txt"},
      {"create_backup", nlohmann::json::object(), "Copia.pendrel"},
  };
  std::vector<std::string> targets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    write_file(out / c.target, "the lawyer's older file");
    targets.push_back(c.target);
    host.save_answer = out / c.target;
    const ports::Reply reply = calls.send(c.command, c.args).get();
    EXPECT_EQ(code_of(reply), "cancelled");
    EXPECT_EQ(read_file(out / c.target), "the lawyer's older file");
  }
  // The folder export takes back the client's folder it began.
  host.folder_answer = out;
  EXPECT_EQ(code_of(calls.send("export_archives", {{"ids", {archive}}, {"lang", "es"}}).get()), "cancelled");
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(testing::names_in(out), targets);
  EXPECT_EQ(calls.ok("running_exports"), nlohmann::json::array());
}

// The window's "Stop and close" while one large attachment is being written, as a decrypted copy
// or into its client's folder: the stop is heeded between the attachment's pieces, so the copy
// ends long before the file's end, answers cancelled and leaves nothing.
TEST(BackendStop, AStopEndsALargeAttachmentBetweenItsPieces) {
  Started started;
  auto& [dir, keyring, host, backend, calls, archive] = started;
  constexpr std::uint64_t kPieces = 64;
  write_file(dir.path() / "scan.bin", std::string(kPieces * vault::kSegmentSize, 's'));
  host.open_answer = std::vector<std::filesystem::path>{dir.path() / "scan.bin"};
  const std::uint64_t picked = calls.ok("pick_files")["token"];
  const std::string attachment = calls.ok("import_pending", {{"token", picked}, {"archiveId", archive},
                                                             {"caseId", nullptr}, {"skip", nlohmann::json::array()}})[0]["id"];
  const auto out = dir.path() / "out";
  std::filesystem::create_directory(out);

  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case cases[] = {
      {"save_attachment_copy", {{"id", attachment}}},
      {"export_archives", {{"ids", {archive}}, {"lang", "es"}}},
  };
  host.save_answer = out / "scan.bin";
  host.folder_answer = out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::atomic<std::uint64_t> written{0};
    std::promise<void> begun;
    std::promise<void> stopped;
    std::shared_future<void> stopped_then = stopped.get_future().share();
    vault::set_decrypt_write_probe_for_tests([&](std::uint64_t index) {
      ++written;
      if (index != 2) return;
      begun.set_value();
      stopped_then.wait();
    });
    auto answer = calls.send(c.command, c.args);
    ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(calls.ok("stop_exports"), 1);
    stopped.set_value();
    EXPECT_EQ(code_of(answer.get()), "cancelled");
    vault::set_decrypt_write_probe_for_tests({});
    EXPECT_LT(written.load(), kPieces / 2) << "the rest of the file was still written";
    EXPECT_TRUE(testing::names_in(out).empty()) << testing::names_in(out).front();
  }
}

}  // namespace
}  // namespace pendrel::backend

namespace pendrel::backend {
namespace {

// A cut export's record on an office share whose server went away (its FUSE daemon stopped):
// the take-back waits for that share alone, on a thread that holds nothing of the data folder.
// Lock, a copy to a folder of the computer's own disk and the close each answer at once; the
// next start opens the folder, and the record waits for the share as for a drive away.
TEST(BackendStop, AShareThatStopsAnsweringHoldsUpNoCommandNoCloseAndNoNextStart) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "server");
  testing::StoppableView share(dir.path() / "server", dir.path() / "share");
  if (!share.why_not().empty()) GTEST_SKIP() << share.why_not();
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_test_backend(dir, keyring, host);
  auto calls = std::make_unique<Calls>(*backend);
  const std::string archive = calls->open_client();
  write_file(dir.path() / "contract.txt", "the signed contract");
  host.open_answer = std::vector<std::filesystem::path>{dir.path() / "contract.txt"};
  const std::uint64_t picked = calls->ok("pick_files")["token"];
  const std::string attachment = calls->ok("import_pending", {{"token", picked}, {"archiveId", archive},
                                                              {"caseId", nullptr}, {"skip", nlohmann::json::array()}})[0]["id"];
  // As a process killed between placing an export on the share and logging it leaves it.
  const std::filesystem::path cut = share.path() / "Acta.pdf";
  write_file(cut, "the export's copy");
  {
    auto guard = backend->state().lock();
    const int fd = ::open(cut.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    eventlog::note_file_placing(guard->open_db->db, cut, {util::stamp_of_open_file(fd, cut), "", ""}, std::nullopt);
    ::close(fd);
  }
  calls->ok("close_session", {{"sessionId", calls->ok("current_session")["session"]["id"]},
                              {"lines", {{{"revision_type_id", "consultation"}}}},
                              {"summary", "export"},
                              {"caseId", nullptr}});
  calls->ok("lock");
  const_cast<app::AppState&>(backend->state()).lock()->opened_in_run = false;  // as the next run starts

  share.stop();
  // Whatever fails below, the share answers again before anything is torn down.
  const util::ScopeExit answer_again([&] { share.go_on(); });
  // Generous beside the second it takes, and short of the take-back's own bound for a drive that
  // does not answer (app::kDriveAnswerBound): only a take-back that is stopped answers within it.
  constexpr auto kBound = std::chrono::seconds(5);
  const auto answers = [&](std::future<ports::Reply>& reply) { return reply.wait_for(kBound) == std::future_status::ready; };
  auto unlocked = calls->send("unlock", {{"password", "correct horse"}});
  ASSERT_TRUE(answers(unlocked));
  EXPECT_EQ(unlocked.get().kind, ports::Reply::Kind::Ok);

  const std::filesystem::path own = dir.path() / "own";
  std::filesystem::create_directory(own);
  host.save_answer = own / "copia.txt";
  auto copied = calls->send("save_attachment_copy", {{"id", attachment}});
  ASSERT_TRUE(answers(copied)) << "a copy to the computer's own disk waits for the share";
  EXPECT_EQ(copied.get().kind, ports::Reply::Kind::Ok);
  EXPECT_EQ(read_file(own / "copia.txt"), "the signed contract");

  auto locked = calls->send("lock", nlohmann::json::object());
  ASSERT_TRUE(answers(locked)) << "the lock waits for the share";
  EXPECT_EQ(locked.get().kind, ports::Reply::Kind::Ok);

  std::future<void> closed = std::async(std::launch::async, [&] {
    backend->window_closing();
    calls.reset();
    backend.reset();
  });
  ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready) << "the close waits for the share";

  // The next start opens the folder; the record waits for the share.
  backend = start_test_backend(dir, keyring, host);
  calls = std::make_unique<Calls>(*backend);
  auto unlocked_again = calls->send("unlock", {{"password", "correct horse"}});
  ASSERT_TRUE(answers(unlocked_again));
  EXPECT_EQ(unlocked_again.get().kind, ports::Reply::Kind::Ok);
  nlohmann::json untidied;
  ASSERT_TRUE(testing::eventually([&] {
    untidied = calls->ok("untidied_exports");
    return untidied["pending"] == false;
  }));
  EXPECT_EQ(untidied["waiting"], nlohmann::json::array({share.path().string()}));
}

}  // namespace
}  // namespace pendrel::backend
