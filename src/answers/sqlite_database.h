#pragma once
// The embedded engine: a SQLite file through the machine's libsqlite3.

#include <chrono>
#include <memory>
#include <string>

#include "answers/sql.h"

namespace qx::answers {

struct SqliteOptions {
  OpenMode mode = OpenMode::kWrite;
  // How long a busy database is waited for before a statement gives up with
  // SqlErrorKind::kBusy.
  std::chrono::milliseconds busy_bound{10000};
};

// Opens (kWrite: creates) the file at path: WAL journal, synchronous=FULL,
// foreign keys on, the schema created or migrated. Throws SqlError.
std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path,
                                                const SqliteOptions& options = {});

}  // namespace qx::answers
