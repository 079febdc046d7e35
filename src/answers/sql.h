#pragma once
// The one seam between the answer store and a database engine. The store's
// statements are written once, in the SQL that both engines speak, with "?"
// for every value; each engine binds the values itself (the PostgreSQL side
// turns the n-th "?" into $n). No statement text ever holds a value.
//
// The schema both engines hold, and how it is created and migrated:
// schema.h. Which engine a database's name means: open_store.h.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "system/wait.h"

namespace qx::answers {

// A bound value: NULL, an integer or a text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

// One row of a result, valid only during the callback that receives it.
class SqlRow {
 public:
  virtual ~SqlRow() = default;
  virtual std::size_t size() const = 0;
  virtual bool IsNull(std::size_t column) const = 0;
  virtual std::int64_t Int(std::size_t column) const = 0;
  virtual std::string Text(std::size_t column) const = 0;
};

using RowCallback = std::function<void(const SqlRow&)>;

enum class SqlErrorKind {
  kOther,
  kCannotOpen,      // missing folder, no permission, server refuses
  kNotADatabase,    // the file is something else
  kNewerSchema,     // made by a newer program
  kReadOnly,
  kFull,            // disk or quota full
  kBusy,            // still locked after the busy bound
  kConstraint,      // a unique or foreign key rule refused the row
  kConnectionLost,  // the server went away; the statement may not have run
  kReplaced,        // the file's name now leads elsewhere: it was moved, removed or replaced
};

class SqlError : public std::runtime_error {
 public:
  SqlError(SqlErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  SqlErrorKind kind() const { return kind_; }

 private:
  SqlErrorKind kind_;
};

class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;

  // Runs one statement with its values bound in order, calling on_row for
  // each row of its result. Throws SqlError.
  virtual void Run(std::string_view sql, std::span<const SqlValue> values,
                   const RowCallback& on_row = {}) = 0;
  void Run(std::string_view sql, std::initializer_list<SqlValue> values,
           const RowCallback& on_row = {}) {
    Run(sql, std::span<const SqlValue>(values.begin(), values.size()), on_row);
  }

  // A transaction that writes: takes the write lock at its start, so a busy
  // database is waited for (with a bound) before any work is done.
  virtual void BeginWrite() = 0;
  // A transaction that writes only rows of its own (one respondent's
  // response and answers), whose rules the database itself keeps: unique
  // keys, and a row lock on the response (RowLock) where a write depends on
  // what the response holds. On a server it waits for no other writer,
  // only for the rows it locks; on SQLite, the same as BeginWrite.
  virtual void BeginOwnRowsWrite() { BeginWrite(); }
  // What a SELECT of one row ends with to lock that row until the
  // transaction ends, so that no other writer changes it meanwhile: "FOR
  // NO KEY UPDATE" on a server; nothing on SQLite, where a write
  // transaction holds the whole file.
  virtual std::string_view RowLock() const { return {}; }
  // A transaction that only reads, seeing one snapshot throughout.
  virtual void BeginRead() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // The database as a message names it: the file's path, or the URL with
  // any password masked.
  virtual std::string Describe() const = 0;

  // Ends every wait for the database from now on (for a lock, a statement's
  // result, connecting again) by until at the latest, beside the
  // connection's own bound on each wait: the deadline of the request the
  // connection works for. A wait it cuts short fails as one past the bound
  // does. Deadline::Never() lifts it. A wrapper passes it on.
  virtual void LimitWaits(const sys::Deadline& until) { (void)until; }

  // Throws SqlError (kReplaced) when the database's name no longer leads to
  // the file this connection holds: the file was moved away, removed or
  // replaced by another. Writing on would split what was answered between
  // the two files, and the files beside it (which go by the name) would then
  // spoil the other one. Once found so, it stays so. Every write transaction
  // looks first; any thread may call it. Nothing to look at on a server.
  virtual void CheckStillNamed() {}
};

// Begin in the constructor; rolled back by the destructor unless committed.
class Transaction {
 public:
  enum class Mode { kRead, kWrite, kWriteOwnRows };
  Transaction(SqlDatabase& db, Mode mode) : db_(db) {
    switch (mode) {
      case Mode::kRead: db_.BeginRead(); break;
      case Mode::kWrite: db_.BeginWrite(); break;
      case Mode::kWriteOwnRows: db_.BeginOwnRowsWrite(); break;
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!done_) {
      try { db_.Rollback(); } catch (...) {}  // NOLINT(bugprone-empty-catch)
    }
  }
  void Commit() {
    db_.Commit();
    done_ = true;
  }

 private:
  SqlDatabase& db_;
  bool done_ = false;
};

// A bound on a wait as a message says it: "10 s", or "250 ms".
inline std::string BoundText(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// How a command means to use the database: kWrite creates it on first use
// and brings its schema up to date; kRead (export, report) needs an
// existing database that holds answers and reads only, so a file the user
// may only read will do and a mistyped name is an error, not a new file.
enum class OpenMode { kWrite, kRead };

}  // namespace qx::answers
