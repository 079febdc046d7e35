#include "engine_fixture.h"

#include "answers/sqlite_database.h"
#include "pg_fixture.h"

namespace qx::test {

std::vector<Engine> Engines() {
  return {
      Engine{"SQLite",
             [](const TempFolder& folder) {
               return answers::OpenSqliteDatabase(folder / "answers.db");
             }},
      Engine{"PostgreSQL",
             [](const TempFolder& folder) -> std::unique_ptr<answers::SqlDatabase> {
               return std::make_unique<answers::PostgresDatabase>(TargetFor(folder));
             },
             PgUnavailable, DropSchemaOf},
  };
}

}  // namespace qx::test
