// Choosing the engine from where the database is: a URL names a server, any
// other text a SQLite file.

#include <string_view>

#include "answers/postgres_database.h"
#include "answers/sql.h"
#include "answers/sqlite_database.h"

namespace qx::answers {

namespace {

bool IsServerUrl(std::string_view where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

}  // namespace

std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where, OpenMode mode) {
  if (IsServerUrl(where)) return OpenPostgres(where, mode);
  SqliteOptions options;
  options.mode = mode;
  return OpenSqliteDatabase(where, options);
}

std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& where) {
  return OpenDatabase(where, OpenMode::kWrite);
}

}  // namespace qx::answers
