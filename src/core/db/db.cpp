#include "core/db/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/util/app_error.h"

namespace pendrel::db {

namespace {

const char* type_name(Type type) {
  switch (type) {
    case Type::Integer: return "INTEGER";
    case Type::Real: return "REAL";
    case Type::Text: return "TEXT";
    case Type::Blob: return "BLOB";
    case Type::Null: return "NULL";
  }
  return "?";
}

}  // namespace

namespace {

// A write refused for want of space: the engine says SQLITE_FULL where its own write found the
// disk full, and an I/O error with the system's ENOSPC (or EDQUOT) where a sync or a truncation
// did.
bool is_full(int primary, int system_errno) {
  if (primary == SQLITE_FULL) return true;
  return (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && is_disk_full_errno(system_errno);
}

// A page that fails its authentication check is reported as "database disk image is
// malformed" on the first read and by the pager as "out of memory" (SQLITE_NOMEM) on every
// read after it: both are damage to the file, and are reported in the program's own words.
// (The engine's own allocations do not fail on this system: memory is overcommitted.)
[[noreturn]] void raise(int rc, int extended, std::string message, int system_errno) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_NOMEM || primary == SQLITE_CORRUPT) {
    const auto colon = message.rfind(": ");
    message = (colon == std::string::npos ? std::string() : message.substr(0, colon + 2)) + std::string(kDamagedText);
    if (primary == SQLITE_NOMEM) extended = SQLITE_CORRUPT;
    throw Error(SQLITE_CORRUPT, extended, message);
  }
  // Its folder's guard refused the commit (see guard_commits): rolled back.
  if (extended == SQLITE_CONSTRAINT_COMMITHOOK) {
    const auto colon = message.rfind(": ");
    message = (colon == std::string::npos ? std::string() : message.substr(0, colon + 2)) +
              std::string(kCommitRefusedText);
  }
  // The file is no longer where it was opened (its folder renamed or moved): the engine only
  // says "readonly".
  if (extended == SQLITE_READONLY_DBMOVED) {
    const auto colon = message.rfind(": ");
    message = (colon == std::string::npos ? std::string() : message.substr(0, colon + 2)) +
              std::string(kFolderMovedText) + ": nothing can be saved until it is back where it was opened";
  }
  throw Error(primary, extended, message, is_full(primary, system_errno));
}

}  // namespace

// ---- Guarded folders

struct ConnectionFolder {
  sqlite3* handle = nullptr;
  std::pair<std::uint64_t, std::uint64_t> key;  // the folder's device and inode
};

namespace {

using FolderKey = std::pair<std::uint64_t, std::uint64_t>;

std::mutex guards_mutex;
std::map<FolderKey, std::shared_ptr<const CommitGuard>>& guards() {
  static auto* held = new std::map<FolderKey, std::shared_ptr<const CommitGuard>>();
  return *held;
}

std::shared_ptr<const CommitGuard> guard_of(const FolderKey& key) {
  std::lock_guard lock(guards_mutex);
  const auto found = guards().find(key);
  return found == guards().end() ? nullptr : found->second;
}

// The commit of a guarded connection that this thread is in: ended once the statement that made
// it has returned (the engine calls its hook before it writes). A rollback leaves the files as
// they were, but for pages a large transaction spilled into the database before it ended.
struct Pending {
  sqlite3* handle = nullptr;
  std::shared_ptr<const CommitGuard> guard;
};
thread_local Pending t_pending;

void begin_pending(sqlite3* handle, std::shared_ptr<const CommitGuard> guard) {
  if (t_pending.guard) return;  // begun already (a commit of another connection in the middle)
  if (guard->began) guard->began();
  t_pending = Pending{handle, std::move(guard)};
}

// After a call on `handle` returned: ends this thread's commit on it, once the connection is out
// of its transaction (or closing).
void end_pending(sqlite3* handle, bool closing = false) {
  if (!t_pending.guard || t_pending.handle != handle) return;
  if (!closing && sqlite3_get_autocommit(handle) == 0) return;
  const Pending done = std::exchange(t_pending, Pending{});
  if (done.guard->ended) done.guard->ended();
}

// Before `handle` closes: its commit ended, and its hook (whose folder goes with the Db) gone.
void detach(sqlite3* handle) {
  end_pending(handle, /*closing=*/true);
  sqlite3_commit_hook(handle, nullptr, nullptr);
}

int on_commit(void* arg) {
  const auto* folder = static_cast<const ConnectionFolder*>(arg);
  std::shared_ptr<const CommitGuard> guard = guard_of(folder->key);
  if (!guard) return 0;
  if (guard->may_commit && !guard->may_commit()) return 1;
  begin_pending(folder->handle, std::move(guard));
  return 0;
}

}  // namespace

void guard_commits(std::uint64_t device, std::uint64_t inode, std::shared_ptr<const CommitGuard> guard) {
  std::lock_guard lock(guards_mutex);
  guards()[FolderKey{device, inode}] = std::move(guard);
}

void unguard_commits(std::uint64_t device, std::uint64_t inode) {
  std::lock_guard lock(guards_mutex);
  guards().erase(FolderKey{device, inode});
}

void check(sqlite3* db, int rc, std::string_view what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  std::string message(what);
  message += ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  raise(rc, extended, std::move(message), db ? sqlite3_system_errno(db) : 0);
}

// ---- Db

Db Db::open(const std::filesystem::path& path, int flags) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "open " + path.string() + ": " +
                          (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    int extended = handle ? sqlite3_extended_errcode(handle) : rc;
    const bool full = is_full(rc & 0xff, handle ? sqlite3_system_errno(handle) : 0);
    sqlite3_close_v2(handle);
    throw Error(rc & 0xff, extended, message, full);
  }
  sqlite3_extended_result_codes(handle, 1);
  // Every commit passes its folder's guard, where it has one now or later.
  std::unique_ptr<ConnectionFolder> folder;
  struct stat info {};
  if (::stat(path.parent_path().empty() ? "." : path.parent_path().c_str(), &info) == 0) {
    folder = std::make_unique<ConnectionFolder>(ConnectionFolder{
        handle, {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}});
    sqlite3_commit_hook(handle, on_commit, folder.get());
  }
  return Db(handle, std::move(folder));
}

struct Db::Kept {
  std::map<std::string, Stmt, std::less<>> statements;
};

Db::Db() = default;
Db::Db(sqlite3* handle, std::unique_ptr<ConnectionFolder> folder) : handle_(handle), folder_(std::move(folder)) {}

Db::Db(Db&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      kept_(std::move(other.kept_)),
      folder_(std::move(other.folder_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    kept_.reset();
    if (handle_) {
      detach(handle_);
      sqlite3_close_v2(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
    kept_ = std::move(other.kept_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

Db::~Db() {
  kept_.reset();
  if (handle_) {
    detach(handle_);
    sqlite3_close_v2(handle_);
  }
}

void Db::close() {
  if (!handle_) return;
  kept_.reset();
  sqlite3* handle = std::exchange(handle_, nullptr);
  detach(handle);
  int rc = sqlite3_close_v2(handle);
  if (rc != SQLITE_OK) throw Error(rc & 0xff, rc, std::string("close: ") + sqlite3_errstr(rc));
}

void Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &err);
  end_pending(handle_);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    raise(rc, sqlite3_extended_errcode(handle_), std::move(message), sqlite3_system_errno(handle_));
  }
}

Stmt Db::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  check(handle_, rc, "prepare");
  Stmt result(stmt, handle_);
  if (tail) {
    std::string_view rest(tail, sql.data() + sql.size() - tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      throw Error(SQLITE_MISUSE, SQLITE_MISUSE, "prepare: more than one statement");
    }
  }
  return result;
}

Stmt& Db::kept(std::string_view sql) {
  if (!kept_) kept_ = std::make_unique<Kept>();
  auto found = kept_->statements.find(sql);
  if (found == kept_->statements.end()) found = kept_->statements.emplace(std::string(sql), prepare(sql)).first;
  return found->second;
}

void Db::busy_timeout(std::chrono::milliseconds timeout) {
  check(handle_, sqlite3_busy_timeout(handle_, static_cast<int>(timeout.count())), "busy_timeout");
}

int Db::changes() const { return sqlite3_changes(handle_); }
bool Db::in_transaction() const { return handle_ && sqlite3_get_autocommit(handle_) == 0; }

// ---- Stmt

Stmt::Stmt(Stmt&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), db_(other.db_) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Stmt::~Stmt() {
  if (handle_) {
    sqlite3_finalize(handle_);
    end_pending(db_);
  }
}

void Stmt::check_bind(int rc) const { check(db_, rc, "bind"); }

Stmt& Stmt::bind_null(int index) {
  check_bind(sqlite3_bind_null(handle_, index));
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(handle_, index, value));
  return *this;
}

Stmt& Stmt::bind(int index, double value) {
  check_bind(sqlite3_bind_double(handle_, index, value));
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view text) {
  // An empty view may have a null data pointer, which SQLite would bind as NULL.
  static const char kEmpty[] = "";
  const char* data = text.data() ? text.data() : kEmpty;
  check_bind(sqlite3_bind_text64(handle_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must stay a blob, not NULL.
  if (bytes.empty()) {
    check_bind(sqlite3_bind_zeroblob(handle_, index, 0));
  } else {
    check_bind(sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  return *this;
}

Stmt& Stmt::bind(int index, const Figure& value) {
  const std::optional<std::int64_t> number = value.number();
  if (!number) throw Error(SQLITE_MISMATCH, SQLITE_MISMATCH, "bind: a damaged or overflowing figure is not stored");
  return bind(index, *number);
}

bool Stmt::step() {
  int rc = sqlite3_step(handle_);
  end_pending(db_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  check(db_, rc, "step");
  return false;
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  // A statement left on a row ends its own transaction here.
  sqlite3_reset(handle_);
  end_pending(db_);
}
void Stmt::clear_bindings() { sqlite3_clear_bindings(handle_); }

int Stmt::column_count() const { return sqlite3_column_count(handle_); }

Type Stmt::column_type(int column) const {
  return static_cast<Type>(sqlite3_column_type(handle_, column));
}

void Stmt::expect(int column, Type type) const {
  Type actual = column_type(column);
  if (actual != type) {
    const char* name = sqlite3_column_name(handle_, column);
    throw Error(SQLITE_MISMATCH, SQLITE_MISMATCH,
                std::string("column ") + (name ? name : "?") + " is " + type_name(actual) +
                    ", expected " + type_name(type));
  }
}

std::int64_t Stmt::column_int64(int column) const {
  expect(column, Type::Integer);
  return sqlite3_column_int64(handle_, column);
}

double Stmt::column_double(int column) const {
  expect(column, Type::Real);
  return sqlite3_column_double(handle_, column);
}

std::string Stmt::column_text(int column) const {
  expect(column, Type::Text);
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  int size = sqlite3_column_bytes(handle_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

namespace {

std::string_view text_view_of(sqlite3_stmt* stmt, int column) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  int size = sqlite3_column_bytes(stmt, column);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace

std::string_view Stmt::column_text_view(int column) const {
  expect(column, Type::Text);
  return text_view_of(handle_, column);
}

std::optional<std::string_view> Stmt::opt_text_view(int column) const {
  // The storage class is asked once when it is text or null: these views serve loops over
  // many rows.
  const Type actual = column_type(column);
  if (actual == Type::Null) return std::nullopt;
  if (actual != Type::Text) expect(column, Type::Text);  // throws the mismatch
  return text_view_of(handle_, column);
}

std::vector<std::uint8_t> Stmt::column_blob(int column) const {
  expect(column, Type::Blob);
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
  int size = sqlite3_column_bytes(handle_, column);
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

std::optional<std::int64_t> Stmt::opt_int64(int column) const {
  // The storage class is asked once when it is an integer or null, as for opt_text_view.
  const Type actual = column_type(column);
  if (actual == Type::Null) return std::nullopt;
  if (actual != Type::Integer) expect(column, Type::Integer);  // throws the mismatch
  return sqlite3_column_int64(handle_, column);
}

std::optional<double> Stmt::opt_double(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_double(column);
}

std::optional<std::string> Stmt::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

// The shown reads are the cell's (one storage-class question each).
std::string_view Stmt::shown_text_view(int column) const { return cell(column).shown_text_view(); }

std::string Stmt::shown_text(int column) const { return std::string(shown_text_view(column)); }

std::optional<std::string> Stmt::shown_opt_text(int column) const { return cell(column).shown_opt_text(); }

Figure Stmt::shown_figure(int column) const { return cell(column).shown_figure(); }

std::optional<Figure> Stmt::shown_opt_figure(int column) const { return cell(column).shown_opt_figure(); }

Cell Stmt::cell(int column) const { return Cell(sqlite3_column_value(handle_, column), *this, column); }

// ---- Cell
//
// The value is SQLite's own copy in the statement's row. The connection is used by one thread
// at a time (see Db::open), which is what reading such a value directly asks for.

Type Cell::type() const { return static_cast<Type>(sqlite3_value_type(value_)); }

void Cell::expect(Type type) const {
  if (this->type() != type) stmt_.expect(column_, type);  // throws the mismatch
}

std::int64_t Cell::int64() const {
  expect(Type::Integer);
  return sqlite3_value_int64(value_);
}

namespace {

std::string_view text_view_of(sqlite3_value* value) {
  auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  int size = sqlite3_value_bytes(value);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace

std::string_view Cell::text_view() const {
  expect(Type::Text);
  return text_view_of(value_);
}

std::string_view Cell::shown_text_view() const {
  switch (type()) {
    case Type::Text:
    case Type::Integer:
    case Type::Real: return text_view_of(value_);
    case Type::Blob:
    case Type::Null: break;
  }
  return kDamagedValue;
}

std::optional<std::string> Cell::shown_opt_text() const {
  if (is_null()) return std::nullopt;
  return std::string(shown_text_view());
}

Figure Cell::shown_figure() const {
  if (type() != Type::Integer) return Figure::damaged();
  return Figure(sqlite3_value_int64(value_));
}

std::optional<Figure> Cell::shown_opt_figure() const {
  if (is_null()) return std::nullopt;
  return shown_figure();
}

std::optional<std::vector<std::uint8_t>> Stmt::opt_blob(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_blob(column);
}

// ---- Tx

Tx::Tx(Db& db, Mode mode) : db_(db) {
  switch (mode) {
    case Mode::Deferred: db_.exec("BEGIN DEFERRED"); break;
    case Mode::Immediate: db_.exec("BEGIN IMMEDIATE"); break;
    case Mode::Exclusive: db_.exec("BEGIN EXCLUSIVE"); break;
  }
}

Tx::~Tx() {
  if (open_ && db_.in_transaction()) {
    // Nothing can be reported from here; a failed rollback leaves SQLite to roll back when
    // the connection closes.
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    end_pending(db_.handle());
  }
}

void Tx::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

void Tx::rollback() {
  open_ = false;
  if (db_.in_transaction()) db_.exec("ROLLBACK");
}

bool table_exists(Db& db, std::string_view name) {
  Stmt row = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  row.bind(1, name);
  return row.step();
}

std::string row_placeholders(std::size_t columns, std::size_t rows) {
  std::string out;
  std::size_t n = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    out += row == 0 ? "(" : ", (";
    for (std::size_t column = 0; column < columns; ++column) {
      if (column > 0) out += ", ";
      out += '?';
      out += std::to_string(++n);
    }
    out += ')';
  }
  return out;
}

}  // namespace pendrel::db
