#pragma once
// The PostgreSQL server the tests may use: QX_TEST_PG, a libpq connection
// string (./x test starts a private server and sets it). Each test keeps
// its tables in a schema of its own, named after its temporary folder, and
// drops it at the end.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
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
  return "qxtest_" + answers::Sha256Hex(folder.path().string()).substr(0, 20);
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

// A key=value connection string as a URL, the way a user writes one for
// --db: postgresql://[qx:PASSWORD@]/DBNAME?host=...&schema=SCHEMA.
inline std::string PgUrl(const std::string& conninfo, const std::string& schema,
                         const std::string& password = "") {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  std::string query;
  std::string dbname;
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    const std::string_view keyword = o->keyword;
    if (o->val == nullptr || keyword == "password") continue;
    if (keyword == "dbname") {
      dbname = o->val;
      continue;
    }
    query += std::string(query.empty() ? "?" : "&") + o->keyword + "=";
    for (const char* c = o->val; *c != '\0'; ++c) {
      const bool plain = std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '.' || *c == '_' || *c == '-';
      if (plain) {
        query += *c;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        query += '%';
        query += kHex[static_cast<unsigned char>(*c) >> 4];
        query += kHex[static_cast<unsigned char>(*c) & 15];
      }
    }
  }
  PQconninfoFree(options);
  if (!schema.empty()) query += std::string(query.empty() ? "?" : "&") + "schema=" + schema;
  const std::string user_info = password.empty() ? "" : "qx:" + password + "@";
  return "postgresql://" + user_info + "/" + dbname + query;
}

inline void DropSchemaOf(const TempFolder& folder) {
  if (!TestPgConninfo().empty()) PgExec("DROP SCHEMA IF EXISTS " + SchemaFor(folder) + " CASCADE");
}

// A test against that server (skipped without one), in its own schema.
class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = PgUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { DropSchemaOf(folder_); }
  std::string Schema() const { return SchemaFor(folder_); }

  TempFolder folder_;
};

}  // namespace qx::test
