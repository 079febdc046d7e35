#pragma once
// The answer database's schema: one ordered list of steps (schema.cpp), step
// n turning version n - 1 into version n, and the one runner that applies
// them on either engine. A statement whose text differs between the two
// dialects has a text for each.
//
// A new database gets every step from version 0; an older one the steps it
// lacks, in order, one transaction per step, each under a lock that lets one
// program at a time migrate. A schema newer than this program knows is
// refused (SqlErrorKind::kNewerSchema), never taken down.

#include <cstdint>
#include <string_view>

#include "answers/sql.h"

namespace qx::answers {

enum class Dialect { kSqlite, kPostgres };

// The schema version this program writes and reads.
int CurrentSchemaVersion();

// What the runner needs of an engine: where it keeps the version, how a
// step's transaction begins, how a statement of a step runs, and the
// engine's own words for a refusal. Each Refuse... throws SqlError.
class SchemaHost {
 public:
  virtual ~SchemaHost() = default;

  virtual Dialect dialect() const = 0;
  // The version the database holds, read outside any transaction; 0 when
  // it has no schema yet.
  virtual std::int64_t ReadVersion() = 0;
  // Begins one step's transaction, under the lock that makes programs
  // starting at once take turns.
  virtual void BeginStep() = 0;
  // The version again, under that lock (another program may have migrated
  // meanwhile), making what keeps it where that is missing.
  virtual std::int64_t ReadVersionInStep() = 0;
  virtual void RunStatement(std::string_view sql) = 0;
  virtual void WriteVersion(int version) = 0;

  // A version above CurrentSchemaVersion().
  [[noreturn]] virtual void RefuseNewer(std::int64_t version) = 0;
  // kRead on a database without a schema.
  [[noreturn]] virtual void RefuseNothingToRead() = 0;
  // Returns when a database at version may be migrated; throws
  // kNotADatabase for a version no program of ours made (below zero) or
  // another program's tables.
  virtual void RefuseForeign(std::int64_t version) = 0;
  // What a step that failed after it began throws instead of error.
  virtual SqlError StepFailed(const SqlError& error) { return error; }
};

// Creates the schema (kWrite) or brings it up to date, committing and
// rolling back through db, the connection host works on. kRead wants a
// schema there already.
void MigrateSchema(SqlDatabase& db, SchemaHost& host, OpenMode mode);

}  // namespace qx::answers
