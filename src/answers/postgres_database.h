#pragma once
// The PostgreSQL engine behind sql.h, on libpq.
//
// Where: a "postgresql://" or "postgres://" URL, or a libpq key=value
// connection string (NamesPostgresServer). Everything libpq reads itself (the environment:
// PGHOST, PGUSER, PGPASSFILE, PGSERVICE, ...; ~/.pgpass) still applies; the
// program adds no connection setting of its own beyond a default
// connect_timeout and its application name. One parameter is the program's
// own and is taken out before libpq sees the URL: "schema=NAME" (in the
// query part of a URL: postgresql://host/db?schema=survey2), the schema
// that holds the tables, "qxsurvey" when not given.
//
// The schema (answers/schema.h) is created on first use (when missing, with
// the rights of the connecting role), then migrated forward in order, one
// transaction per step, under an advisory lock so that programs starting
// at once do not race; its version is the one row of the table
// schema_version.
//
// Each statement is prepared once per connection; its values travel as
// text and take the type their place needs, as on SQLite. Rows are handed
// over one at a time as they arrive, so a large result streams. Writers
// whose work spans responses take turns through one advisory lock per
// schema; a respondent's writes (BeginOwnRowsWrite, see sql.h) take none
// and lock only their response's row; reading transactions see one
// snapshot. A lost
// connection is reported as SqlErrorKind::kConnectionLost and made again
// before the next transaction.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "answers/sql.h"

namespace qx::answers {

inline constexpr std::string_view kDefaultPostgresSchema = "qxsurvey";

// "postgresql://..." or "postgres://..." (the URL forms libpq reads).
bool IsPostgresUrl(std::string_view where);

// Whether where names a server: a URL (above), or key=value settings whose
// first key is one libpq knows (or the program's own "schema"), as in
// "host=db dbname=answers" or "service=survey". Anything else is not a
// connection string: "answers.db", "./host=x.db", "a=b.db".
bool NamesPostgresServer(std::string_view where);

// The connection string as a message may show it: a URL stays a URL with
// the password (user info or "password=" parameter) replaced by "***"; a
// key=value string is rebuilt with password=***. Anything libpq cannot
// parse is still shown with its password parts masked.
std::string MaskPassword(std::string_view conninfo);

// The n-th "?" outside quotes and comments becomes $n.
std::string NumberPlaceholders(std::string_view sql);

struct PostgresTarget {
  std::string conninfo;  // for libpq: the URL without the program's own parameters
  std::string schema = std::string(kDefaultPostgresSchema);
  std::string shown;     // the string as given, password masked (MaskPassword)
};

// Takes the schema parameter out of a URL or key=value string. A schema
// name is a plain lower-case identifier (letters, digits, "_", not starting
// with a digit, at most 63 bytes); anything else is refused with
// SqlErrorKind::kCannotOpen.
PostgresTarget ParsePostgresTarget(std::string_view where);

class PostgresDatabase : public SqlDatabase {
 public:
  // Connects, sets up the session and creates or migrates the schema.
  // Throws SqlError: kCannotOpen (bad URL, server unreachable, refused,
  // no right to create the schema), kNewerSchema.
  // With OpenMode::kRead a missing schema is an error (kNotADatabase), not
  // a new one. wait_bound bounds every wait for the server: connecting, and
  // each wait for a statement's result, as SQLite's busy bound does; past
  // it the connection is dropped (kConnectionLost). Without it only the
  // first connecting is bounded (10 s) and a statement may take as long as
  // it takes (an export of a large database).
  explicit PostgresDatabase(const PostgresTarget& target, OpenMode mode = OpenMode::kWrite,
                            std::optional<std::chrono::milliseconds> wait_bound = std::nullopt);
  ~PostgresDatabase() override;
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  void Run(std::string_view sql, std::span<const SqlValue> values,
           const RowCallback& on_row = {}) override;
  using SqlDatabase::Run;
  void BeginWrite() override;
  void BeginOwnRowsWrite() override;
  std::string_view RowLock() const override;
  void BeginRead() override;
  void Commit() override;
  void Rollback() override;
  std::string Describe() const override;
  void LimitWaits(const sys::Deadline& until) override;

  // Drops the connection and connects again. Throws SqlError
  // (kConnectionLost) while the server cannot be reached. A lost
  // connection is also made again by itself at the start of the next
  // statement outside a transaction.
  void Reconnect();

  const std::string& schema() const { return schema_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string schema_;
};

// Opens a URL (postgresql:// or postgres://) or key=value string.
std::unique_ptr<PostgresDatabase> OpenPostgres(
    std::string_view where, OpenMode mode = OpenMode::kWrite,
    std::optional<std::chrono::milliseconds> wait_bound = std::nullopt);

}  // namespace qx::answers
