// The started backend serves stored attachments: through its media server (the address that
// `media_base` answers) and through the lookup it gives the window's vault: scheme, both
// backed by the application state.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "backend/backend.h"
#include "testing/fake_host.h"
#include "core/vault/put_file.h"
#include "core/vault/sealed_file.h"
#include "testing/http_request.h"
#include "testing/temp_dir.h"

namespace pendrel::backend {
namespace {

using nlohmann::json;

using pendrel::testing::HttpAnswer;

// Without `range` no Range header is sent, so the whole body is asked for; otherwise the text goes
// out as given, e.g. "bytes=0-9".
HttpAnswer http_get(const std::string& url, const std::optional<std::string>& range = std::nullopt) {
  std::vector<std::string> headers;
  if (range) headers.push_back("Range: " + *range);
  return pendrel::testing::http_request(url, "GET", headers);
}

// Each test gets its own backend, started in the constructor on a new temporary folder and still
// without a setup: a test that needs unlocked data calls `set_up_and_unlock` first, and `store`
// after that.
class BackendMedia : public ::testing::Test {
 protected:
  BackendMedia() {
    BackendOptions options;
    options.data_dir = dir_.path() / "data";
    options.kdf = app::KdfParams{8, 1, 1};
    // The factory keeps `this` and builds its stores over `keyring_`, so the fixture has to
    // outlive the backend that holds it.
    options.credential_store = [this](const std::string& name) {
      return std::make_unique<keys::MemoryCredentialStore>(keyring_, name);
    };
    backend_ = start_backend(host_, std::move(options));
  }

  // Turns the dispatcher's callback into a blocking call. The callback refers to the local
  // promise, which stays alive because `get` waits for the answer; a command that never replied
  // would hang the test here.
  ports::Reply call(const std::string& name, const json& args = json::object()) {
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    backend_->dispatcher().dispatch(name, args.dump(),
                                    [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
    return future.get();
  }

  void set_up_and_unlock() {
    json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                    {"bar_number", "B-123"}};
    ports::Reply reply = call("setup", {{"profile", profile}, {"password", "correct horse"}, {"locale", "en"}});
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.value.dump() << reply.text;
  }

  // Stores `bytes` as `name` in the data folder's vault and records its attachment row the way
  // the importing code does (the archive and session rows it names are not needed here).
  std::string store(const std::string& name, const std::string& bytes) {
    // The source file lies beside the data folder, not in it; only `vault_put_file` writes into
    // the vault.
    const auto source = dir_.path() / name;
    testing::write_file(source, bytes);
    // Held until the return, so the data cannot be locked between the check below and the insert
    // that uses the open database and its key.
    auto guard = backend_->state().lock();
    // Thrown because gtest's fatal assertions only work in functions that return void.
    if (guard->is_locked()) throw std::runtime_error("store needs unlocked data");
    const auto vault_dir = guard->data_dir / std::string(vault::kVaultFolderName);
    vault::StoredFile stored = vault::vault_put_file(vault_dir, source);
    auto& open = *guard->open_db;
    std::span<const std::uint8_t, 32> db_key(open.key.data(), 32);
    const std::string id = "att-" + stored.blob.substr(0, 8);
    open.db.exec("PRAGMA foreign_keys = OFF");
    open.db
        .prepare(
            "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, "
            "blob, wrapped_key, created_at, updated_at, deleted_at) "
            "VALUES (?1, 'archive-1', NULL, 'session-1', ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "'2026-01-05T10:00:00Z', '2026-01-05T10:00:00Z', NULL)")
        .bind_all(id, std::string(vault::attachment_kind_text(stored.kind)), stored.name, stored.mime,
                  static_cast<std::int64_t>(stored.size), stored.blake3, stored.blob,
                  vault::new_wrapped_file_key(std::span<const std::uint8_t, 32>(stored.key.data(), 32), db_key))
        .run();
    // Enforced again for the commands that follow on this connection; SQLite does not recheck rows
    // already there, so the new one stays.
    open.db.exec("PRAGMA foreign_keys = ON");
    return id;
  }

  // The fixed seed gives the same bytes on every run, and their lack of a regular pattern makes a
  // slice read from a wrong offset show up as a difference.
  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 gen(7);
    for (char& c : bytes) c = static_cast<char>(gen());
    return bytes;
  }

  // Members are destroyed in reverse order: the backend ends first, while the host, keyring and
  // folder it was started with still exist. Keep `backend_` last.
  testing::TempDir dir_;
  keys::MemoryCredentialStore::Backing keyring_;
  app::TestHost host_;
  std::unique_ptr<Backend> backend_;
};

TEST_F(BackendMedia, MediaBaseAnswersTheRunningServersLoopbackAddressWithAFreshToken) {
  ports::Reply reply = call("media_base");
  ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text;
  const std::string base = reply.value.get<std::string>();
  EXPECT_EQ(backend_->services().media_base, base);
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  const std::string token = base.substr(base.rfind('/') + 1);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The server answers at once, also while locked: every attachment is then unknown.
  EXPECT_EQ(http_get(base + "/nothing").status, 404);
  // Same server, but a token that is not its own: refused with 403, where an unknown id under the
  // right token gets 404.
  EXPECT_EQ(http_get(base.substr(0, base.rfind('/')) + "/" + std::string(64, '0') + "/nothing").status, 403);

  // Every start draws a new token.
  app::TestHost other_host;
  BackendOptions options;
  options.data_dir = dir_.path() / "other";
  options.credential_store = [this](const std::string& name) {
    return std::make_unique<keys::MemoryCredentialStore>(keyring_, name);
  };
  auto other = start_backend(other_host, std::move(options));
  EXPECT_NE(other->services().media_base, base);
}

TEST_F(BackendMedia, ServesAStoredAttachmentWholeAndByRangeUntilTheDataIsLocked) {
  set_up_and_unlock();
  const std::string bytes = pattern(100000);
  const std::string id = store("scan.png", bytes);
  const std::string url = *backend_->services().media_base + "/" + id;

  HttpAnswer whole = http_get(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.header("content-type"), "image/png");
  EXPECT_EQ(whole.header("cache-control"), "no-store");
  EXPECT_EQ(whole.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(whole.header("access-control-allow-origin"), "app://main");

  // Both ends of a byte range are inclusive, so 70000-70099 is 100 bytes; the number after the
  // slash in Content-Range is the whole size.
  HttpAnswer part = http_get(url, "bytes=70000-70099");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(70000, 100));
  EXPECT_EQ(part.header("content-range"), "bytes 70000-70099/100000");

  // The window's vault: scheme reads through the same state.
  vault::BlobLookup lookup = backend_->blob_lookup();
  // A suffix range: the last ten bytes, here offsets 99990 to 99999.
  vault::VaultResponse answer = vault::handle_vault_request("GET", "/" + id, {{"Range", "bytes=-10"}}, lookup);
  EXPECT_EQ(answer.status, 206);
  ASSERT_TRUE(answer.body);
  // Larger than the ten bytes expected, so a body running past its range would be noticed; `read`
  // fills the buffer first, then the resize cuts it to the count returned.
  std::vector<std::uint8_t> tail(64);
  tail.resize(answer.body->read(tail));
  EXPECT_EQ(std::string(tail.begin(), tail.end()), bytes.substr(bytes.size() - 10));
  EXPECT_EQ(vault::handle_vault_request("GET", "/unknown", {}, lookup).status, 404);
  // A miss is an ordinary answer: it leaves the state lock usable for the commands.
  EXPECT_FALSE(backend_->state().poisoned());

  // The address and the lookup obtained while unlocked are used again below, so the lock must take
  // effect on ones already handed out.
  ASSERT_EQ(call("lock").kind, ports::Reply::Kind::Ok);
  try {
    // Called directly, the lookup throws the locked error; the media server and the vault handler
    // both answer the same state with a plain 404.
    lookup(id);
    ADD_FAILURE() << "the lookup answered while locked";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Locked);
  }
  EXPECT_EQ(http_get(url).status, 404);
  EXPECT_EQ(vault::handle_vault_request("GET", "/" + id, {}, lookup).status, 404);
}

}  // namespace
}  // namespace pendrel::backend
