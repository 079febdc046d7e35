#pragma once
// The PostgreSQL server the tests may use: QX_TEST_PG, a libpq connection
// string (./x test starts a private server and sets it). Each test keeps
// its tables in a schema of its own, named after its temporary folder, and
// drops it at the end.

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "answers/digest.h"
#include "answers/postgres_database.h"
#include "support/temp_folder.h"

namespace qx::test {

inline std::string TestPgConninfo() {
  const char* conninfo = std::getenv("QX_TEST_PG");
  return conninfo != nullptr ? conninfo : "";
}

inline std::string PgUnavailable() {
  if (!TestPgConninfo().empty()) return "";
  return "QX_TEST_PG is not set: no PostgreSQL server to test against "
         "(./x test starts a private one)";
}

inline std::string SchemaFor(const TempFolder& folder) {
  return "qxtest_" + answers::Sha256Hex(folder.path().string() + std::to_string(::getpid())).substr(0, 20);
}

inline answers::PostgresTarget TargetFor(const TempFolder& folder,
                                         const std::string& conninfo = TestPgConninfo()) {
  answers::PostgresTarget target;
  target.conninfo = conninfo;
  target.schema = SchemaFor(folder);
  return target;
}

// Runs one statement on its own connection, as another program would.
inline std::string PgExec(const std::string& sql, const std::string& conninfo = TestPgConninfo()) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return PQerrorMessage(conn.get());
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return PQresultErrorMessage(result.get());
  return "";
}

inline void DropSchemaOf(const TempFolder& folder) {
  if (!TestPgConninfo().empty()) PgExec("DROP SCHEMA IF EXISTS " + SchemaFor(folder) + " CASCADE");
}

}  // namespace qx::test
