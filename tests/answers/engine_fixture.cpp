#include "engine_fixture.h"

#include "answers/sqlite_database.h"

namespace qx::test {

std::vector<Engine> Engines() {
  return {
      Engine{"SQLite",
             [](const TempFolder& folder) {
               return answers::OpenSqliteDatabase(folder / "answers.db");
             }},
  };
}

}  // namespace qx::test
