// A thin RAII layer over the SQLCipher C API.
//
// Db owns one connection, Stmt one prepared statement, Tx one transaction. Every value that
// reaches SQL goes through a bind call: SQL text is always the program's own.
// Failures throw db::Error with SQLite's primary and extended result codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/figure.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace pendrel::db {

// A failed SQLite call. code() is the primary result code (SQLITE_NOTADB, SQLITE_CONSTRAINT...),
// extended_code() the extended one. A typed column read of the wrong storage class is
// SQLITE_MISMATCH.
// What a failed read of a damaged (or foreign) database file says.
inline constexpr std::string_view kDamagedText = "the database file is damaged or belongs to other data";
// What a failed write says once the database's folder was renamed, moved or deleted while it
// was open (the engine itself says only "readonly").
inline constexpr std::string_view kFolderMovedText = "the data folder was moved or renamed while it was open";
// What a commit refused by its folder's guard says (see guard_commits): nothing of it was saved.
inline constexpr std::string_view kCommitRefusedText =
    "the data folder could not be confirmed as this Pendrel's own: nothing was saved";
// What a text of a damaged row (a value of another type where a text belongs) reads as: U+FFFD.
inline constexpr std::string_view kDamagedValue = "\xEF\xBF\xBD";

class Error : public std::runtime_error {
 public:
  // disk_full: the engine could not write for want of space (SQLITE_FULL, or an I/O error whose
  // system error says the disk is full).
  Error(int code, int extended_code, const std::string& message, bool disk_full = false)
      : std::runtime_error(message), code_(code), extended_code_(extended_code), disk_full_(disk_full) {}
  int code() const { return code_; }
  int extended_code() const { return extended_code_; }
  bool disk_full() const { return disk_full_; }

 private:
  int code_;
  int extended_code_;
  bool disk_full_;
};

// SQLite's storage classes as column_type() reports them.
enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Stmt;
struct ConnectionFolder;  // the folder of a connection's file, as its commit hooks know it

// A folder's guard of the commits of every connection opened on a database file in it (see
// guard_commits). Each is called on the committing thread, inside the engine's commit or
// rollback, and must not use that connection.
struct CommitGuard {
  // Asked before a transaction commits: false turns the commit into a rollback, which fails as
  // SQLITE_CONSTRAINT with kCommitRefusedText.
  std::function<bool()> may_commit;
  // Around each commit let through: `began` before the engine writes, `ended` once the statement
  // that committed has returned.
  std::function<void()> began;
  std::function<void()> ended;
};

// Guards the commits of every connection on a database file in the folder of device `device`
// and inode `inode`, opened before or after (the folder as Db::open's path names it, by its
// device and inode). Replaces a guard there; unguard_commits drops it.
void guard_commits(std::uint64_t device, std::uint64_t inode, std::shared_ptr<const CommitGuard> guard);
void unguard_commits(std::uint64_t device, std::uint64_t inode);

// One value of a statement's current row, as Stmt::cell gives it: the same reads as Stmt's, for
// passes over many rows. Each of Stmt's column reads looks the column up again and checks the
// statement (about as much work as a plain row's step); a cell is looked up once and its reads
// go straight to the value. Valid until the statement steps or is reset, as column_text_view's
// views are; its views likewise.
class Cell {
 public:
  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  // Refuse a value of another storage class (SQLITE_MISMATCH), as Stmt's typed reads do.
  std::int64_t int64() const;
  std::string_view text_view() const;
  // As Stmt's shown_ reads.
  std::string_view shown_text_view() const;
  std::optional<std::string> shown_opt_text() const;
  Figure shown_figure() const;
  std::optional<Figure> shown_opt_figure() const;

 private:
  friend class Stmt;
  Cell(sqlite3_value* value, const Stmt& stmt, int column) : value_(value), stmt_(stmt), column_(column) {}
  void expect(Type type) const;

  sqlite3_value* value_;
  const Stmt& stmt_;  // for the column's name in a refusal
  int column_;
};

class Db {
 public:
  // Opens (or with SQLITE_OPEN_CREATE creates) the file. Extended result codes are on.
  // Default flags: read-write, create, full mutex off (one connection is used by one thread at
  // a time, under the caller's lock).
  static Db open(const std::filesystem::path& path, int flags = kDefaultFlags);

  Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  bool is_open() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  // Runs one or more statements that take no values (schema, pragmas of fixed text).
  void exec(std::string_view sql);
  // Compiles one statement; text after the first statement is an error.
  Stmt prepare(std::string_view sql);
  // The statement of `sql`, compiled on its first use and kept with the connection until it
  // closes: for a statement that a frequent operation would otherwise compile again on every
  // call (an insert of many rows, the log's). It comes reset with nothing bound, and is the
  // caller's until it returns; KeptUse resets it and drops its values however the caller ends.
  Stmt& kept(std::string_view sql);

  void busy_timeout(std::chrono::milliseconds timeout);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  bool in_transaction() const;

  // Closes now; errors of closing are reported (the destructor ignores them).
  void close();

  static constexpr int kDefaultFlags = 0x00000002 /*READWRITE*/ | 0x00000004 /*CREATE*/ |
                                       0x00008000 /*NOMUTEX*/;

 private:
  struct Kept;
  explicit Db(sqlite3* handle, std::unique_ptr<ConnectionFolder> folder);
  sqlite3* handle_ = nullptr;
  std::unique_ptr<Kept> kept_;  // finalised before the connection closes
  std::unique_ptr<ConnectionFolder> folder_;  // named by the connection's commit hooks; none: unguarded
};

class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in SQL's ?1.
  Stmt& bind_null(int index);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::nullptr_t) { return bind_null(index); }
  Stmt& bind_blob(int index, std::span<const std::uint8_t> bytes);
  // A figure's number; a damaged or overflowing figure is never written (SQLITE_MISMATCH).
  Stmt& bind(int index, const Figure& value);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Binds values to ?1, ?2, ... in order.
  template <class... Args>
  Stmt& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances; true when a row is ready, false when the statement is done.
  bool step();
  // Runs a statement that gives no rows (or whose rows are not wanted) to its end.
  void run();
  // Makes the statement ready to run again; bindings stay unless clear_bindings() is called.
  void reset();
  void clear_bindings();

  int column_count() const;
  Type column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == Type::Null; }

  // Typed reads of the current row, columns numbered from 0. Each refuses a value of another
  // storage class (SQLITE_MISMATCH); the opt_ forms read NULL as nullopt.
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  std::optional<double> opt_double(int column) const;
  std::optional<std::string> opt_text(int column) const;
  // Views into SQLite's own copy of a text column: valid until the next step, reset or column
  // read of another type on this statement. For hot loops that would otherwise copy each text.
  std::string_view column_text_view(int column) const;
  std::optional<std::string_view> opt_text_view(int column) const;
  std::optional<std::vector<std::uint8_t>> opt_blob(int column) const;

  // Reads of what a screen shows. Rows written before incoming values were checked (merged
  // from another computer, restored from an older backup) may hold a value of another type
  // where the schema names one: such a value reads as damaged (kDamagedValue for a text,
  // Figure::damaged for a number) instead of failing the read of every row with it.
  // A whole or real number where a text belongs reads as its text; NULL where a value is
  // required is damaged, and the opt_ forms read it as nullopt.
  std::string shown_text(int column) const;
  std::optional<std::string> shown_opt_text(int column) const;
  // As shown_text, a view valid as column_text_view's.
  std::string_view shown_text_view(int column) const;
  Figure shown_figure(int column) const;
  std::optional<Figure> shown_opt_figure(int column) const;

  // The value in `column` of the current row, for many reads of it at little cost (see Cell).
  Cell cell(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  friend class Db;
  friend class Cell;
  Stmt(sqlite3_stmt* handle, sqlite3* db) : handle_(handle), db_(db) {}
  void expect(int column, Type type) const;
  void check_bind(int rc) const;

  sqlite3_stmt* handle_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A kept statement in use: reset, and its values dropped, when the scope is left.
class KeptUse {
 public:
  KeptUse(Db& db, std::string_view sql) : stmt_(db.kept(sql)) {}
  KeptUse(const KeptUse&) = delete;
  KeptUse& operator=(const KeptUse&) = delete;
  ~KeptUse() {
    stmt_.reset();
    stmt_.clear_bindings();
  }
  Stmt& operator*() const { return stmt_; }
  Stmt* operator->() const { return &stmt_; }

 private:
  Stmt& stmt_;
};

// Whether the main database holds a table named `name`: for a table of this computer's own that
// is made only when first needed. Throws db::Error.
bool table_exists(Db& db, std::string_view name);

// The VALUES list of a statement that inserts `rows` rows of `columns` values each, numbered
// in order: "(?1, ?2), (?3, ?4)" for 2 and 2.
std::string row_placeholders(std::size_t columns, std::size_t rows);

// Inserts `count` rows by statements "<head> VALUES (...), (...)" of many rows each: each
// page of the table, its indexes and what its triggers write is then changed, and saved for
// the statement's undo, once per statement instead of once per row. The runs are of
// kRowsPerInsert rows while that many are left, then of a power of two each, so that few
// distinct statements are compiled; each is kept with the connection. bind_row(stmt, first,
// row) binds row `row`'s values to ?first, ?first + 1, ... (`columns` of them).
inline constexpr std::size_t kRowsPerInsert = 32;
static_assert((kRowsPerInsert & (kRowsPerInsert - 1)) == 0, "runs halve down to one row");

template <class BindRow>
void insert_rows(Db& db, std::string_view head, std::size_t columns, std::size_t count, BindRow&& bind_row) {
  std::size_t row = 0;
  while (row < count) {
    std::size_t rows = kRowsPerInsert;
    while (rows > count - row) rows /= 2;
    std::string sql(head);
    sql += " VALUES ";
    sql += row_placeholders(columns, rows);
    KeptUse insert(db, sql);
    for (std::size_t i = 0; i < rows; ++i) bind_row(*insert, static_cast<int>(i * columns + 1), row + i);
    insert->run();
    row += rows;
  }
}

// A transaction that rolls back unless commit() is reached: an exception that leaves the
// scope undoes everything done since the constructor.
class Tx {
 public:
  enum class Mode { Deferred, Immediate, Exclusive };
  explicit Tx(Db& db, Mode mode = Mode::Immediate);
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  void commit();
  // Rolls back now (the destructor then does nothing).
  void rollback();

 private:
  Db& db_;
  bool open_ = true;
};

// Throws db::Error for a result code other than SQLITE_OK, with the connection's message.
void check(sqlite3* db, int rc, std::string_view what);

}  // namespace pendrel::db
