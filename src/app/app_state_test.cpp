#include "app/app_state.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/activity_recorder.h"
#include "app/work_gate.h"
#include "backend/backend.h"
#include "core/device/device.h"
#include "core/util/data_folder_target.h"
#include "ports/pending.h"
#include "ports/window_events.h"
#include "app/runtime.h"
#include "testing/fake_host.h"

#include <asio/use_future.hpp>
#include "testing/cloud_fake.h"
#include "testing/temp_dir.h"
#include "testing/eventually.h"

namespace pendrel::app {
namespace {

using namespace std::chrono_literals;

StateRecord record_for(const std::filesystem::path& dir, keys::MemoryCredentialStore::Backing& backing) {
  StateRecord record;
  record.data_dir = dir;
  record.version = "1.1.1";
  record.clock = system_clock();
  record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing, credential_account(dir));
  return record;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CredentialAccount, IsDataKeyAndSixteenHexDigitsOfThePathsHash) {
  std::string account = credential_account("/home/ana/.local/share/com.pendrel.desktop");
  ASSERT_EQ(account.size(), 9u + 16u);
  EXPECT_EQ(account.substr(0, 9), "data-key-");
  EXPECT_EQ(account.find_first_not_of("0123456789abcdef", 9), std::string::npos);
  EXPECT_EQ(account, credential_account("/home/ana/.local/share/com.pendrel.desktop"));
  // Folders that differ only in the case of a letter are different folders.
  EXPECT_NE(account, credential_account("/home/Ana/.local/share/com.pendrel.desktop"));
  // A trailing separator is part of the path as determined.
  EXPECT_NE(account, credential_account("/home/ana/.local/share/com.pendrel.desktop/"));
  // Bytes that are not UTF-8 hash as U+FFFD.
  EXPECT_EQ(credential_account("/data/\xFF" "x"), credential_account("/data/\xEF\xBF\xBD" "x"));
}

TEST(FindDataDir, PrefersTheVariableThenXdgDataHomeThenHome) {
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv data("PENDREL_DATA_DIR", "/tmp/pendrel-data");
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(find_data_dir(), "/tmp/pendrel-data");
  }
  ScopedEnv data("PENDREL_DATA_DIR", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(find_data_dir(), "/xdg/com.pendrel.desktop");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(find_data_dir(), "/home/ana/.local/share/com.pendrel.desktop");
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(find_data_dir(), "/home/ana/.local/share/com.pendrel.desktop");
}

TEST(AppState, CopiesShareOneRecordAndTryLockFailsWhileHeld) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  AppState state(record_for(dir.path(), backing));
  AppState copy = state;
  {
    auto guard = state.lock();
    guard->open_session_id = "s1";
    EXPECT_FALSE(copy.try_lock());
  }
  auto guard = copy.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->open_session_id, "s1");
  EXPECT_TRUE((*guard)->is_locked());
}

TEST(AppState, OnlyAnAbnormalEndOfABlockingJobUnderTheLockPoisonsIt) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  AppState state(record_for(dir.path(), backing));

  auto run = [](auto fn) {
    auto future = asio::co_spawn(Runtime::get().executor(), run_blocking(std::move(fn)), asio::use_future);
    future.get();
  };
  EXPECT_THROW(run([state] {
                 auto guard = state.lock();
                 throw AppError::locked();
               }),
               AppError);
  EXPECT_FALSE(state.poisoned());
  EXPECT_THROW(run([state] {
                 auto guard = state.lock();
                 throw db::Error(5, 5, "database is locked");
               }),
               db::Error);
  EXPECT_FALSE(state.poisoned());
  EXPECT_THROW(run([] { throw std::logic_error("outside the lock"); }), std::logic_error);
  EXPECT_FALSE(state.poisoned());
  EXPECT_THROW(run([state] {
                 auto guard = state.lock();
                 throw std::logic_error("broken invariant");
               }),
               std::logic_error);
  EXPECT_TRUE(state.poisoned());
  // Taken all the same, and it says so.
  auto guard = state.lock();
  EXPECT_TRUE(guard.poisoned());
}

// An error that passes a held lock and is caught inside the job leaves nothing on the pool
// thread that keeps the state (and its database) alive: the pool's threads outlive every
// state, and at exit one would close the database after the libraries it uses were gone.
TEST(AppState, AnErrorCaughtInsideAJobKeepsNothingOfTheStateOnThePoolThread) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  std::optional<AppState> state(record_for(dir.path(), backing));
  WeakAppState weak = state->weak();
  auto future = asio::co_spawn(Runtime::get().executor(), run_blocking([s = *state] {
                                 try {
                                   auto guard = s.lock();
                                   throw AppError::validation("refused");
                                 } catch (const AppError&) {
                                 }
                                 return 0;
                               }),
                               asio::use_future);
  future.get();
  state.reset();
  EXPECT_FALSE(weak.lock());
}

// The gate of the work beside the commands: closing it waits for the piece inside, and no piece
// enters once it is closed.
TEST(WorkGate, ClosingWaitsForThePieceInsideAndLetsNoneInAfter) {
  WorkGate work;
  std::optional<WorkGate::Pass> pass = work.enter();
  ASSERT_TRUE(pass);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    work.close_and_wait();
    closed = true;
  });
  // Once no piece may enter, the closer is waiting for the one inside.
  for (;;) {
    if (!work.enter()) break;
    std::this_thread::yield();
  }
  EXPECT_FALSE(closed);
  pass.reset();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(work.enter());
  work.close_and_wait();  // again, with nothing inside: at once
}

// What a job holds is dropped before its result is handed back: once the answer is out, nothing of
// it is left to be destroyed on a pool thread while the process may already be exiting.
TEST(Runtime, WhatABlockingJobHoldsIsGoneWhenItsResultArrives) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto held = std::make_shared<int>(attempt);
    std::weak_ptr<int> watch = held;
    auto future = asio::co_spawn(Runtime::get().executor(), run_blocking([held = std::move(held)] { return *held; }),
                                 asio::use_future);
    ASSERT_EQ(future.get(), attempt);
    ASSERT_TRUE(watch.expired()) << "attempt " << attempt;
  }
}

TEST(ActivityRecorder, RecordsEachPeriodButSkipsBusyAndPoisonedTicks) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  AppState state(record_for(dir.path(), backing));
  std::atomic<int> ticks{0};
  ActivityRecorder recorder(state.weak(), 10ms, [&](StateRecord&) { ++ticks; });
  // Three ticks that come due after `from` have each been recorded or skipped.
  auto three_ticks_after = [&](std::uint64_t from) {
    return testing::eventually([&] { return recorder.ticks_due() >= from + 3; });
  };

  ASSERT_TRUE(testing::eventually([&] { return ticks >= 2; }));
  {
    auto guard = state.lock();  // busy: every tick is skipped, none waits
    const int before = ticks;
    ASSERT_TRUE(three_ticks_after(recorder.ticks_due()));
    EXPECT_EQ(ticks, before);
  }
  const int before = ticks;
  ASSERT_TRUE(testing::eventually([&] { return ticks > before; }));

  // Poison the lock as a failed job would.
  auto future = asio::co_spawn(Runtime::get().executor(), run_blocking([state] {
                                 auto guard = state.lock();
                                 throw std::runtime_error("crash");
                               }),
                               asio::use_future);
  EXPECT_THROW(future.get(), std::runtime_error);
  ASSERT_TRUE(state.poisoned());
  const int poisoned_at = ticks;
  ASSERT_TRUE(three_ticks_after(recorder.ticks_due()));
  EXPECT_EQ(ticks, poisoned_at);
}

TEST(ActivityRecorder, EndsWhenTheStateIsGone) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  auto state = std::make_optional<AppState>(record_for(dir.path(), backing));
  std::atomic<int> ticks{0};
  ActivityRecorder recorder(state->weak(), 5ms, [&](StateRecord&) { ++ticks; });
  // A loaded machine may let a tick or two run before the state goes; once it is gone, the
  // recorder ends, and records nothing more than a tick that had already taken the state.
  const int ticked = ticks.load();
  const std::uint64_t due = recorder.ticks_due();
  state.reset();
  ASSERT_TRUE(testing::eventually([&] { return recorder.ended(); }));
  EXPECT_LE(ticks, ticked + 1);
  EXPECT_LE(recorder.ticks_due(), due + 1);
}

backend::BackendOptions options_for(const std::filesystem::path& dir, keys::MemoryCredentialStore::Backing& backing,
                           std::string* account = nullptr) {
  backend::BackendOptions options;
  options.data_dir = dir;
  options.credential_store = [&backing, account](const std::string& name) {
    if (account) *account = name;
    return std::make_unique<keys::MemoryCredentialStore>(backing, name);
  };
  return options;
}

TEST(StartBackend, StartsLockedWithTheFoldersAccountAndRemovesTheCloudWorkFolder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "cloud" / "part");
  testing::write_file(dir / "cloud" / "part" / "chunk.bin", "leftover");
  testing::write_file(dir / "keep.txt", "mine");
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  std::string account;
  auto backend = backend::start_backend(host, options_for(dir.path(), backing, &account));

  EXPECT_EQ(account, credential_account(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "cloud"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
  // A folder not set up holds nothing to guard: no mark is made in it.
  const std::filesystem::path mark_name(util::kDataFolderMarkName);
  EXPECT_FALSE(std::filesystem::exists(dir / mark_name));
  {
    auto guard = backend->state().lock();
    EXPECT_TRUE(guard->is_locked());
    EXPECT_FALSE(guard->open_session_id);
    EXPECT_EQ(guard->data_dir, dir.path());
    EXPECT_EQ(guard->version, PENDREL_VERSION);
    EXPECT_EQ(guard->kdf.m_cost_kib, 65536u);
    EXPECT_EQ(guard->kdf.t_cost, 3u);
    EXPECT_EQ(guard->kdf.p_cost, 1u);
  }
  const auto& cloud = backend->services().cloud;
  EXPECT_EQ(cloud.base, default_service_base());
  EXPECT_FALSE(cloud.loopback);
  ASSERT_TRUE(backend->services().media_base);
  EXPECT_EQ(backend->services().media_base->rfind("http://127.0.0.1:", 0), 0u);
  backend->window_closing();

  // A second start without a cloud folder is no error. A folder set up without a mark (by an
  // earlier version) gets it there, in its vault too.
  backend.reset();
  testing::write_file(dir / "keys.json", "{}");
  testing::write_file(dir / "pendrel.db", "");
  EXPECT_NO_THROW(backend::start_backend(host, options_for(dir.path(), backing)));
  const std::string mark = testing::read_file(dir / mark_name);
  EXPECT_EQ(mark.size(), 64u);
  EXPECT_EQ(testing::read_file(dir / "vault" / mark_name), mark);
}

TEST(StartBackend, FilesDroppedOnTheWindowAreStagedWhereTheImportLooksForThem) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  ports::Pending window_pending;
  auto options = options_for(dir.path(), backing);
  options.pending = &window_pending;
  auto backend = backend::start_backend(host, std::move(options));
  testing::write_file(dir / "dropped.pdf", "x");
  ASSERT_TRUE(ports::handle_files_dropped({dir / "dropped.pdf"}, window_pending, host));
  const std::uint64_t token = window_pending.current()->token;
  EXPECT_TRUE(backend->services().pending->take(token)) << "the import takes the window's batch";

  auto own = backend::start_backend(host, options_for(dir.path(), backing));
  EXPECT_NE(own->services().pending.get(), nullptr);
}

TEST(StartBackend, ALoopbackCloudBaseLosesItsTrailingSlashAndSetsTheLoopbackFlag) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  auto options = options_for(dir.path(), backing);
  options.addresses.cloud_base = "http://127.0.0.1:8765//";
  auto backend = backend::start_backend(host, std::move(options));
  EXPECT_EQ(backend->services().cloud.base, "http://127.0.0.1:8765");
  EXPECT_TRUE(backend->services().cloud.loopback);
}

// Start, a failed import of a change set, quit, many times over. The import fails under the
// state lock and the sync pass turns the failure into its outcome inside the job: the error
// passed a held lock and was caught. Once the backend is gone nothing holds its state, so the
// database was closed by the quit itself and not later by a pool thread.
TEST(StartBackend, StartAFailedImportAndQuitLeaveNothingOfTheStateBehind) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  testing::CloudFake cloud;
  cloud.add_device("tok-a", "Office");
  auto start = [&] {
    backend::BackendOptions options = options_for(dir.path(), backing);
    options.kdf = KdfParams{8, 1, 1};
    options.addresses.cloud_base = cloud.base();
    options.cloud_loops = false;
    options.cloud_second = 1ms;
    return backend::start_backend(host, std::move(options));
  };
  auto call = [](backend::Backend& backend, const std::string& name, const std::string& args) {
    std::promise<ports::Reply> answer;
    backend.dispatcher().dispatch(name, args, [&](ports::Reply r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  auto set_cursor = [&dir](std::int64_t cursor) {
    device::Device d = device::read_device_file(dir.path()).value_or(device::Device{"dev-a", "tok-a", "Office", {}});
    d.cloud.sync = true;
    d.cloud.sync_cursor = cursor;
    device::write_device_file(dir.path(), d);
  };

  // A data folder with sync on, whose first pass put this computer's changes on the service.
  {
    auto backend = start();
    ports::Reply reply = call(*backend, "setup",
                              R"({"profile": {"full_name": "Ana Ruiz", "email": "ana@firm.es", "firm_name": "Ruiz",)"
                              R"( "bar_number": "B-1"}, "password": "correct horse", "locale": "es"})");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    set_cursor(0);
    reply = call(*backend, "cloud_sync_now", "{}");
    ASSERT_EQ(reply.value["sent"], true) << reply.value.dump();
  }
  ASSERT_EQ(cloud.change_count(), 1u);
  std::string change_id;
  std::optional<std::string> bytes;
  for (int n = 0; n < 100 && !bytes; ++n) bytes = cloud.object_bytes(change_id = "change-" + std::to_string(n));
  ASSERT_TRUE(bytes);
  std::string damaged = *bytes;
  damaged[0] ^= 0x20;  // not a change set: refused by the import, under the lock

  for (int run = 0; run < 200; ++run) {
    set_cursor(0);  // the change set is fetched again
    cloud.script({.method = "GET", .path_prefix = "/get/" + change_id, .body = damaged});
    auto backend = start();
    WeakAppState weak = backend->state().weak();
    ports::Reply reply = call(*backend, "unlock", R"({"password": "correct horse"})");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    reply = call(*backend, "cloud_sync_now", "{}");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    ASSERT_EQ(reply.value["outcome"], "failed") << reply.value.dump();
    ASSERT_EQ(reply.value["code"], "validation") << reply.value.dump();
    backend.reset();
    ASSERT_FALSE(weak.lock()) << "run " << run;
  }
}

// A quit while the documents' upkeep runs after an unlock: the upkeep's part that holds the
// state ends before the backend does, and none begins after it, so nothing of the state is left
// to end on a pool thread.
TEST(StartBackend, AQuitDuringTheDocumentsUpkeepLeavesNothingOfTheStateBehind) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  auto start = [&] {
    backend::BackendOptions options = options_for(dir.path(), backing);
    options.kdf = KdfParams{8, 1, 1};
    return backend::start_backend(host, std::move(options));
  };
  auto call = [](backend::Backend& backend, const std::string& name, const std::string& args) {
    std::promise<ports::Reply> answer;
    backend.dispatcher().dispatch(name, args, [&](ports::Reply r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  {
    auto backend = start();
    ports::Reply reply = call(*backend, "setup",
                              R"({"profile": {"full_name": "Ana Ruiz", "email": "ana@firm.es", "firm_name": "Ruiz",)"
                              R"( "bar_number": "B-1"}, "password": "correct horse", "locale": "es"})");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    reply = call(*backend, "create_archive", R"({"input": {"kind": "person", "display_name": "Marta Gil"}})");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    // Documents written as an older program did, without their facts: each unlock's upkeep
    // has them all to do again, as the quit leaves before it is done.
    auto guard = backend->state().lock();
    guard->open_db->db
        .prepare(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) "
            "SELECT printf('doc-%05d', i), ?1, 'Escrito ' || i, "
            "'{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",' || "
            "'\"text\":\"de la renta del local ' || i || '\"}]}]}', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n")
        .bind_all(reply.value["archive"]["id"].get<std::string>())
        .run();
  }
  for (int run = 0; run < 30; ++run) {
    auto backend = start();
    WeakAppState weak = backend->state().weak();
    ports::Reply reply = call(*backend, "unlock", R"({"password": "correct horse"})");
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
    backend.reset();
    ASSERT_FALSE(weak.lock()) << "run " << run;
  }
}

TEST(StartBackend, DispatchesThroughTheFullCommandTable) {
  testing::TempDir dir;
  keys::MemoryCredentialStore::Backing backing;
  TestHost host;
  auto backend = backend::start_backend(host, options_for(dir.path(), backing));
  std::promise<ports::Reply> answer;
  backend->dispatcher().dispatch("research_categories", "", [&](ports::Reply r) { answer.set_value(r); });
  auto reply = answer.get_future().get();
  EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok);
}

}  // namespace
}  // namespace pendrel::app
