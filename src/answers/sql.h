#pragma once
// The one seam between the answer store and a database engine. The store's
// statements are written once, in the SQL that both engines speak, with "?"
// for every value; each engine binds the values itself (the PostgreSQL side
// turns the n-th "?" into $n). No statement text ever holds a value.
//
// The schema (version 2), the same on both engines; ids are 64-bit integers
// made by the database, times are text in ISO 8601 UTC ("2026-12-22T08:15:02Z",
// made by the program, so they sort and compare as text on both engines):
//
//   questionnaires(id PK, name TEXT NOT NULL UNIQUE)
//       -- the questionnaire file's own name, e.g. "SURVEY.QUE"
//   versions(id PK, questionnaire_id -> questionnaires, number INTEGER NOT NULL,
//            fingerprint TEXT NOT NULL, created TEXT NOT NULL,
//            UNIQUE(questionnaire_id, number), UNIQUE(questionnaire_id, fingerprint))
//       -- number counts 1, 2, ... per questionnaire; fingerprint is the
//       -- SHA-256 (hex) of the questions as asked (markers and texts)
//   questions(version_id -> versions, number INTEGER NOT NULL, marker TEXT NOT NULL,
//             text TEXT NOT NULL, PRIMARY KEY(version_id, number))
//       -- marker is one of "?", "#", ":", ";", "@", or " " (no kind);
//       -- text is UTF-8
//   responses(id PK, version_id -> versions, started TEXT NOT NULL, finished TEXT,
//             complete INTEGER NOT NULL DEFAULT 0, respondent TEXT,
//             invitation_id -> invitations (NULL when not invited),
//             token_hash TEXT UNIQUE, origin TEXT UNIQUE)
//       -- token_hash: hex SHA-256 of a web respondent's token, else NULL
//       -- origin (version 2): a random key (32 hex digits) given by the
//       -- program that began the response, so that a response kept in two
//       -- databases (held locally while a server was away, imported
//       -- later) is found again rather than kept twice; else NULL
//   answers(response_id -> responses, question_number INTEGER NOT NULL,
//           value TEXT NOT NULL, answered TEXT NOT NULL,
//           PRIMARY KEY(response_id, question_number))
//       -- value as kept: "Y"/"N", the 10 or 6 digits, or the line (UTF-8)
//   invitations(id PK, version_id -> versions, number INTEGER NOT NULL,
//               token_hash TEXT NOT NULL UNIQUE, created TEXT NOT NULL,
//               UNIQUE(version_id, number))
//   indexes: responses(version_id, complete), answers(question_number, value)
//
// Each engine creates the schema on first use and migrates it forward in
// order, one transaction per step; a schema newer than the program knows is
// refused (SqlErrorKind::kNewerSchema).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
  // A transaction that writes only rows no other one writes at the same
  // time (one respondent's response and answers) and decides nothing from
  // what others wrote: on a server it does not wait for other such writers,
  // only for a BeginWrite transaction (and that one for it). On SQLite, the
  // same as BeginWrite.
  virtual void BeginOwnRowsWrite() { BeginWrite(); }
  // A transaction that only reads, seeing one snapshot throughout.
  virtual void BeginRead() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // The database as a message names it: the file's path, or the URL with
  // any password masked.
  virtual std::string Describe() const = 0;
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

// A SQLite file (created on first use with permissions from the umask) or,
// for a "postgresql://" or "postgres://" URL, a PostgreSQL server.
std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where);

// How a command means to use the database: kWrite creates it on first use
// and brings its schema up to date; kRead (export, report) needs an
// existing database that holds answers and reads only, so a file the user
// may only read will do and a mistyped name is an error, not a new file.
enum class OpenMode { kWrite, kRead };
std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where, OpenMode mode);

}  // namespace qx::answers
