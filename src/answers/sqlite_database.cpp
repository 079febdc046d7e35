// The SQLite engine. One connection per SqliteDatabase; statements are
// prepared once per text and kept, bound afresh for every run and reset
// afterwards whatever happens.

#include "answers/sqlite_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <unistd.h>

#include "answers/schema.h"
#include "answers/sqlite_files.h"

namespace qx::answers {

namespace {

using Clock = std::chrono::steady_clock;

SqlErrorKind KindOfCode(int code) {
  switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return SqlErrorKind::kCannotOpen;
    case SQLITE_NOTADB:
      return SqlErrorKind::kNotADatabase;
    case SQLITE_READONLY:
      return SqlErrorKind::kReadOnly;
    case SQLITE_FULL:
      return SqlErrorKind::kFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqlErrorKind::kBusy;
    case SQLITE_CONSTRAINT:
      return SqlErrorKind::kConstraint;
    default:
      return SqlErrorKind::kOther;
  }
}

// How long a busy database is waited for: the bound since the first try,
// and no later than the deadline of the request at hand.
struct BusyLimits {
  std::chrono::milliseconds bound;
  sys::Deadline until = sys::Deadline::Never();
};

// Waits for a busy database in short steps within its limits (context
// points at them, as BusyLimits). SQLite's own handler sleeps longer and
// longer between tries, up to 100 ms, so that among many writers one could
// wait several of those sleeps after the lock was free; here each waiter
// looks again within a millisecond or two (with jitter, so that they do not
// look all at once).
extern "C" int WaitWhileBusy(void* context, int tries) {
  thread_local Clock::time_point since;
  thread_local std::minstd_rand jitter(static_cast<std::minstd_rand::result_type>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(Clock::now().time_since_epoch().count()) ^
      static_cast<std::size_t>(::getpid())));
  const Clock::time_point now = Clock::now();
  if (tries == 0) since = now;
  const auto& limits = *static_cast<const BusyLimits*>(context);
  if (now - since >= limits.bound || limits.until.Passed()) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(500 + jitter() % 1000));
  return 1;
}

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class SqliteRow final : public SqlRow {
 public:
  explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
  std::size_t size() const override {
    return static_cast<std::size_t>(sqlite3_column_count(statement_));
  }
  bool IsNull(std::size_t column) const override {
    return sqlite3_column_type(statement_, Index(column)) == SQLITE_NULL;
  }
  std::int64_t Int(std::size_t column) const override {
    return sqlite3_column_int64(statement_, Index(column));
  }
  std::string Text(std::size_t column) const override {
    const unsigned char* text = sqlite3_column_text(statement_, Index(column));
    if (text == nullptr) return {};
    auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement_, Index(column)));
    return std::string(reinterpret_cast<const char*>(text), length);
  }

 private:
  static int Index(std::size_t column) { return static_cast<int>(column); }
  sqlite3_stmt* statement_;
};

class SqliteDatabase final : public SqlDatabase {
 public:
  SqliteDatabase(std::string path, const SqliteOptions& options)
      : path_(std::move(path)), options_(options), busy_{options.busy_bound} {
    Open();
  }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  // SQLite closes a file that has moved without emptying its write-ahead
  // log, which goes by the name and so would now be read as the log of the
  // file put in its place. A moved file's log is emptied into it first.
  ~SqliteDatabase() override {
    if (options_.mode != OpenMode::kWrite) return;
    try {
      CheckStillNamed();
    } catch (const SqlError&) {
      sqlite3_exec(connection_.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
  }

  using SqlDatabase::Run;
  void Run(std::string_view sql, std::span<const SqlValue> values,
           const RowCallback& on_row) override {
    Cached& cached = Prepare(sql);
    // A statement already stepping (a caller running a statement from inside
    // the row callback of the same one) gets a fresh copy.
    StatementHandle fresh;
    sqlite3_stmt* statement = cached.handle.get();
    if (cached.in_use) {
      fresh = PrepareNew(sql, 0);
      statement = fresh.get();
    }
    struct InUse {
      bool& flag;
      sqlite3_stmt* statement;
      bool owned;
      ~InUse() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (owned) flag = false;
      }
    } in_use{cached.in_use, statement, !cached.in_use};
    cached.in_use = true;

    Bind(statement, values);
    SqliteRow row(statement);
    // The busy handler waits within the bound, but SQLite answers some
    // conflicts with SQLITE_BUSY at once (a connection that would deadlock,
    // a WAL being set up or recovered by another process). A statement that
    // has not yet handed over a row had no effect then, and is tried again
    // until the same bound has passed since it began.
    const sys::Deadline deadline = sys::Deadline::Earlier(sys::Deadline::After(options_.busy_bound), busy_.until);
    bool delivered = false;
    for (;;) {
      int code = sqlite3_step(statement);
      if (code == SQLITE_ROW) {
        delivered = true;
        if (on_row) on_row(row);
        continue;
      }
      if (code == SQLITE_DONE) return;
      // (A read transaction's snapshot that became stale never gets better.)
      if ((code & 0xff) == SQLITE_BUSY && code != SQLITE_BUSY_SNAPSHOT && !delivered &&
          !deadline.Passed()) {
        sqlite3_reset(statement);
        PauseAfterBusy();
        continue;
      }
      Fail(code);
    }
  }

  // Takes the write lock at once, waiting for it within the busy bound; the
  // file is looked at before the wait and once the lock is had.
  void BeginWrite() override {
    CheckStillNamed();
    Run("BEGIN IMMEDIATE", {});
    try {
      CheckStillNamed();
    } catch (const SqlError&) {
      Rollback();
      throw;
    }
  }

  void BeginRead() override { Run("BEGIN DEFERRED", {}); }
  void Commit() override { Run("COMMIT", {}); }
  void Rollback() override {
    if (sqlite3_get_autocommit(connection_.get()) == 0) Run("ROLLBACK", {});
  }

  std::string Describe() const override { return path_; }

  void LimitWaits(const sys::Deadline& until) override { busy_.until = until; }

  void CheckStillNamed() override {
    if (options_.mode != OpenMode::kWrite) return;
    if (held_.load() == Held::kSame) {
      struct stat now {};
      if (::stat(path_.c_str(), &now) != 0) {
        held_ = Held::kGone;
      } else if (now.st_dev != device_ || now.st_ino != inode_) {
        held_ = Held::kReplaced;
      }
    }
    switch (held_.load()) {
      case Held::kSame:
        return;
      case Held::kGone:
        throw SqlError(SqlErrorKind::kReplaced, path_ + ": the database file was moved away or removed while in use; " +
                                                    kNoMoreAnswers);
      case Held::kReplaced:
        throw SqlError(SqlErrorKind::kReplaced,
                       path_ + ": another file was put in the place of the database file in use; " + kNoMoreAnswers);
    }
  }

 private:
  // What the database's name leads to, for CheckStillNamed.
  enum class Held { kSame, kGone, kReplaced };
  static constexpr const char* kNoMoreAnswers =
      "no more answers are taken, and every answer kept is in the file that was opened";

  // A short pause of a few milliseconds, different for each connection, so
  // that processes retrying together spread out.
  void PauseAfterBusy() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + jitter_() % 10));
  }

  struct Cached {
    StatementHandle handle;
    bool in_use = false;
  };

  [[noreturn]] void Fail(int code) const {
    // A file that the VFS refused (sqlite_files.h) says why itself.
    if (std::string refusal = TakeFileRefusal(); !refusal.empty()) {
      throw SqlError(SqlErrorKind::kCannotOpen, path_ + ": cannot open the database: " + refusal);
    }
    std::string detail = sqlite3_errmsg(connection_.get());
    SqlErrorKind kind = KindOfCode(code);
    if (kind == SqlErrorKind::kCannotOpen) {
      int system_error = sqlite3_system_errno(connection_.get());
      if (system_error != 0) detail = std::strerror(system_error);
    }
    throw SqlError(kind, Message(kind, detail));
  }

  std::string Message(SqlErrorKind kind, const std::string& detail) const {
    switch (kind) {
      case SqlErrorKind::kCannotOpen:
        return path_ + ": cannot open the database: " + detail;
      case SqlErrorKind::kNotADatabase:
        return path_ + ": not an answer database (" + detail + ")";
      case SqlErrorKind::kReadOnly:
        if (options_.mode == OpenMode::kRead) {
          // Reading a WAL database needs its -shm file, made beside it.
          return path_ + ": cannot be read without write access to it or to its folder (" +
                 detail + ")";
        }
        return path_ + ": the database cannot be written (" + detail + ")";
      case SqlErrorKind::kFull:
        return path_ + ": the disk is full";
      case SqlErrorKind::kBusy:
        if (busy_.until.Passed()) {
          return path_ + ": the database stayed busy for all the time the request had; nothing was written";
        }
        return path_ + ": the database stayed busy for " + BoundText(options_.busy_bound) + "; nothing was written";
      default:
        return path_ + ": " + detail;
    }
  }

  StatementHandle PrepareNew(std::string_view sql, unsigned flags) {
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v3(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                  flags, &raw, nullptr);
    StatementHandle handle(raw);
    if (code != SQLITE_OK) Fail(code);
    if (!handle) throw SqlError(SqlErrorKind::kOther, path_ + ": an empty statement");
    return handle;
  }

  Cached& Prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second;
    Cached cached{PrepareNew(sql, SQLITE_PREPARE_PERSISTENT)};
    return statements_.emplace(std::string(sql), std::move(cached)).first->second;
  }

  void Bind(sqlite3_stmt* statement, std::span<const SqlValue> values) {
    int expected = sqlite3_bind_parameter_count(statement);
    if (static_cast<std::size_t>(expected) != values.size()) {
      throw SqlError(SqlErrorKind::kOther,
                     path_ + ": a statement wants " + std::to_string(expected) +
                         " values, given " + std::to_string(values.size()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      int code = SQLITE_OK;
      if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
        code = sqlite3_bind_int64(statement, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&values[i])) {
        code = sqlite3_bind_text64(statement, index, text->data(), text->size(),
                                   SQLITE_STATIC, SQLITE_UTF8);
      } else {
        code = sqlite3_bind_null(statement, index);
      }
      if (code != SQLITE_OK) Fail(code);
    }
  }

  void Exec(const std::string& script) {
    int code = sqlite3_exec(connection_.get(), script.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) Fail(code);
  }

  std::int64_t OneInt(std::string_view sql) {
    std::int64_t value = 0;
    Run(sql, {}, [&](const SqlRow& row) { value = row.Int(0); });
    return value;
  }

  std::string OneText(std::string_view sql) {
    std::string value;
    Run(sql, {}, [&](const SqlRow& row) { value = row.Text(0); });
    return value;
  }

  void Open() {
    OpenFile();
    SetUp();
    Schema schema(*this);
    MigrateSchema(*this, schema, options_.mode);
  }

  // The file itself (SQLite makes its -wal and -shm files beside it): kWrite
  // creates it, kRead wants it there and takes one this user may only read.
  void OpenFile() {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE;
    if (options_.mode == OpenMode::kWrite) {
      flags |= SQLITE_OPEN_CREATE;
    } else if (::access(path_.c_str(), W_OK) != 0 && errno != ENOENT) {
      // A file this user may only read: SQLite reads it as such, WAL included.
      flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE;
    }
    sqlite3* raw = nullptr;
    TakeFileRefusal();
    int code = sqlite3_open_v2(path_.c_str(), &raw, flags, GuardedVfsName());
    connection_.reset(raw);
    if (connection_ == nullptr) throw SqlError(SqlErrorKind::kOther, path_ + ": out of memory");
    if (code != SQLITE_OK) {
      if (options_.mode == OpenMode::kRead && (code & 0xff) == SQLITE_CANTOPEN &&
          sqlite3_system_errno(connection_.get()) == ENOENT) {
        throw SqlError(SqlErrorKind::kCannotOpen, path_ + ": no such database");
      }
      Fail(code);
    }
    sqlite3_extended_result_codes(connection_.get(), 1);
    sqlite3_busy_handler(connection_.get(), WaitWhileBusy, &busy_);
    // The file just opened, as its name leads to it now.
    struct stat held {};
    if (::stat(path_.c_str(), &held) != 0) {
      throw SqlError(SqlErrorKind::kCannotOpen, path_ + ": cannot open the database: " + std::strerror(errno));
    }
    device_ = held.st_dev;
    inode_ = held.st_ino;
  }

  // The connection's settings. The first statement reads the file: "not a
  // database" shows here.
  void SetUp() {
    if (options_.mode == OpenMode::kWrite) {
      if (sqlite3_db_readonly(connection_.get(), "main") == 1) {
        throw SqlError(SqlErrorKind::kReadOnly,
                       path_ + ": the database cannot be written (no permission)");
      }
      std::string journal = OneText("PRAGMA journal_mode=WAL");
      if (journal != "wal") {
        throw SqlError(SqlErrorKind::kOther,
                       path_ + ": the database refuses write-ahead logging (journal mode " +
                           journal + ")");
      }
    } else {
      OneText("PRAGMA journal_mode");
    }
    Run("PRAGMA synchronous=FULL", {});
    Run("PRAGMA foreign_keys=ON", {});
    if (OneInt("PRAGMA foreign_keys") != 1) {
      throw SqlError(SqlErrorKind::kOther, path_ + ": this SQLite has no foreign keys");
    }
  }

  // Where SQLite keeps the version (PRAGMA user_version) and how a step
  // takes its turn (a write transaction: one writer at a time).
  class Schema final : public SchemaHost {
   public:
    explicit Schema(SqliteDatabase& db) : db_(db) {}
    Dialect dialect() const override { return Dialect::kSqlite; }
    std::int64_t ReadVersion() override { return db_.OneInt("PRAGMA user_version"); }
    void BeginStep() override { db_.BeginWrite(); }
    std::int64_t ReadVersionInStep() override { return ReadVersion(); }
    void RunStatement(std::string_view sql) override { db_.Exec(std::string(sql)); }
    void WriteVersion(int version) override {
      db_.Exec("PRAGMA user_version=" + std::to_string(version));
    }

    [[noreturn]] void RefuseNewer(std::int64_t version) override {
      throw SqlError(SqlErrorKind::kNewerSchema,
                     db_.path_ + ": made by a newer version of the program (schema " +
                         std::to_string(version) + ", this program knows up to " +
                         std::to_string(CurrentSchemaVersion()) + ")");
    }
    [[noreturn]] void RefuseNothingToRead() override {
      throw SqlError(SqlErrorKind::kNotADatabase, db_.path_ + ": not an answer database (no answers)");
    }
    // Another program's database: its own tables, or a version this program
    // never writes (below zero).
    void RefuseForeign(std::int64_t version) override {
      if (version <= 0 && HoldsOtherTables()) {
        throw SqlError(SqlErrorKind::kNotADatabase,
                       db_.path_ + ": not an answer database (it holds other tables)");
      }
      if (version < 0) {
        throw SqlError(SqlErrorKind::kNotADatabase,
                       db_.path_ + ": not an answer database (unknown schema " +
                           std::to_string(version) + ")");
      }
    }

   private:
    bool HoldsOtherTables() {
      return db_.OneInt("SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'") > 0;
    }
    SqliteDatabase& db_;
  };

  // Declared first, so that the statements are finalized before it closes.
  ConnectionHandle connection_;
  std::unordered_map<std::string, Cached> statements_;
  std::string path_;
  SqliteOptions options_;
  BusyLimits busy_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::atomic<Held> held_{Held::kSame};
  std::minstd_rand jitter_{static_cast<std::minstd_rand::result_type>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(Clock::now().time_since_epoch().count()) ^
      static_cast<std::size_t>(::getpid()))};
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path,
                                                const SqliteOptions& options) {
  return std::make_unique<SqliteDatabase>(path, options);
}

}  // namespace qx::answers
