// The schema a database ends up with, on each engine: made new, or brought
// up from each version that databases in use may hold, it is the very one
// the programs before this one made (the listings in golden/, taken from
// databases those programs made).

#include "answers/schema.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "answers/postgres_database.h"
#include "answers/sqlite_database.h"
#include "answers/store.h"
#include "pg_fixture.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

std::string ReadSource(const std::string& name) {
  const char* source = std::getenv("QX_SOURCE_DIR");
  const std::string path = std::string(source != nullptr ? source : ".") + "/tests/answers/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::int64_t OneInt(SqlDatabase& db, std::string_view sql) {
  std::int64_t value = -1;
  db.Run(sql, {}, [&](const SqlRow& row) { value = row.Int(0); });
  return value;
}

// Every table and index with the statement that made it, one after another
// by name, as `sqlite3 DB "SELECT ..."` prints them.
std::string SqliteListing(SqlDatabase& db) {
  std::string listing;
  db.Run("SELECT type || ' ' || name || ' on ' || tbl_name || ': ' || coalesce(sql, '(made by SQLite)') "
         "FROM sqlite_schema ORDER BY name",
         {}, [&](const SqlRow& row) { listing += row.Text(0) + "\n"; });
  return listing;
}

// Every column with its type, collation, nullability, default and identity,
// every index and every constraint of the connection's schema, sorted.
std::string PostgresListing(SqlDatabase& db) {
  std::string listing;
  db.Run(R"(SELECT string_agg(line, E'\n' ORDER BY line COLLATE "C") FROM (
      SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type
             || coalesce(' collate ' || collation_name, '') || ' null ' || is_nullable
             || coalesce(' default ' || column_default, '') || ' identity ' || is_identity AS line
        FROM information_schema.columns WHERE table_schema = current_schema()
      UNION ALL
      SELECT 'index ' || indexname || ': ' || replace(indexdef, current_schema() || '.', '')
        FROM pg_indexes WHERE schemaname = current_schema()
      UNION ALL
      SELECT 'constraint ' || t.relname || '.' || c.conname || ': ' || pg_get_constraintdef(c.oid)
        FROM pg_constraint c JOIN pg_class t ON t.oid = c.conrelid
        WHERE c.connamespace = current_schema()::regnamespace) AS listing)",
         {}, [&](const SqlRow& row) { listing = row.Text(0) + "\n"; });
  return listing;
}

std::vector<ResponseRecord> Responses(SqlDatabase& db, std::string_view name) {
  std::vector<ResponseRecord> records;
  AnswerStore(db).ForEachResponse(name, std::nullopt, [&](const ResponseRecord& r) { records.push_back(r); });
  return records;
}

TEST(Schema, ANewSqliteFileGetsTheSchemaAsItWas) {
  test::TempFolder folder;
  auto db = OpenSqliteDatabase(folder / "a.db");
  EXPECT_EQ(OneInt(*db, "PRAGMA user_version"), CurrentSchemaVersion());
  EXPECT_EQ(SqliteListing(*db), ReadSource("golden/schema-sqlite.txt"));
}

// What a database made by an older program holds, once brought up to
// date: its two responses with their answers (none to an entry), and its
// version, found again by the questions' fingerprint. A questionnaire with
// entries is a version of its own beside it.
void ExpectTheClubsAnswers(SqlDatabase& db, const std::string& finished) {
  const std::vector<ResponseRecord> records = Responses(db, "CLUB.QUE");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].respondent, "booth 1");
  EXPECT_TRUE(records[0].complete);
  EXPECT_EQ(records[0].finished, finished);
  EXPECT_EQ(records[0].answers, (std::vector<std::optional<std::string>>{"Y", "Ann"}));
  EXPECT_EQ(records[0].entry_answers, (std::vector<std::vector<std::optional<std::string>>>(2)));
  EXPECT_FALSE(records[1].complete);
  EXPECT_EQ(records[1].answers, (std::vector<std::optional<std::string>>{"N", std::nullopt}));

  AnswerStore store(db);
  Survey club{"CLUB.QUE", {{1, QuestionType::kYesNo, "Do you operate a BBS ?"}, {2, QuestionType::kInput, "Your name ?"}}};
  EXPECT_EQ(store.EnsureVersion(club).number, 1);
  club.questions[0].entries = {{1, QuestionType::kInput, "Which one ?"}};
  const SurveyVersion second = store.EnsureVersion(club);
  EXPECT_EQ(second.number, 2);
  const std::int64_t id = store.BeginResponse(second, "");
  store.KeepAnswer(id, 1, "Y");
  store.KeepAnswer(id, AnswerPlace{1, 1}, "Ann's");
  EXPECT_EQ(Responses(db, "CLUB.QUE").at(2).entry_answers[0], (std::vector<std::optional<std::string>>{"Ann's"}));
}

// A file of each older schema version, with answers, opened to write (ask,
// serve) and to read (export, report, which also bring it up to date when
// they may write): the same schema as a new file, every answer kept, the new
// columns empty.
TEST(Schema, SqliteFilesOfOlderVersionsAreBroughtUpToDateWithTheirAnswers) {
  struct Fixture {
    std::string file;
    std::string finished;  // the first response's
  };
  for (const Fixture& fixture : {Fixture{"fixtures/answers-v1.sqlite.sql", "2026-12-01T09:05:00Z"},
                                 Fixture{"fixtures/answers-v3.sqlite.sql", "2027-01-01T20:43:53Z"}}) {
    for (const OpenMode mode : {OpenMode::kWrite, OpenMode::kRead}) {
      SCOPED_TRACE(fixture.file + (mode == OpenMode::kWrite ? ", write" : ", read"));
      test::TempFolder folder;
      const std::string path = folder / "CLUB.db";
      {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        const int code = sqlite3_exec(raw, ReadSource(fixture.file).c_str(), nullptr, nullptr, &error);
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(raw);
        ASSERT_EQ(code, SQLITE_OK) << message;
      }
      SqliteOptions options;
      options.mode = mode;
      auto db = OpenSqliteDatabase(path, options);
      EXPECT_EQ(OneInt(*db, "PRAGMA user_version"), CurrentSchemaVersion());
      EXPECT_EQ(SqliteListing(*db), ReadSource("golden/schema-sqlite.txt"));
      EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM responses WHERE origin IS NULL"), 2);
      ExpectTheClubsAnswers(*db, fixture.finished);
    }
  }
}

class PostgresSchemaTest : public test::PgTest {
 protected:
  std::unique_ptr<PostgresDatabase> Open() { return std::make_unique<PostgresDatabase>(test::TargetFor(folder_)); }
};

TEST_F(PostgresSchemaTest, ANewSchemaIsAsItWas) {
  auto db = Open();
  EXPECT_EQ(OneInt(*db, "SELECT version FROM schema_version"), CurrentSchemaVersion());
  EXPECT_EQ(PostgresListing(*db), ReadSource("golden/schema-postgres.txt"));
}

// No program of ours left a server's schema at version 1 but one whose first
// creation stopped between its two steps: here the second step fails on a
// name already taken. The next start goes on from there.
TEST_F(PostgresSchemaTest, ASchemaLeftAtVersion1IsBroughtUpToDate) {
  ASSERT_EQ(test::PgExec("CREATE SCHEMA " + Schema() + "; CREATE TABLE " + Schema() + ".responses_by_origin (x INTEGER)"),
            "");
  try {
    Open();
    FAIL() << "the second step went through";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.kind(), SqlErrorKind::kCannotOpen) << error.what();
    EXPECT_NE(std::string(error.what()).find("while creating or updating the schema"), std::string::npos)
        << error.what();
  }
  ASSERT_EQ(test::PgExec("DO $$ BEGIN IF (SELECT version FROM " + Schema() +
                         ".schema_version) <> 1 THEN RAISE EXCEPTION 'not at version 1'; END IF; END $$"),
            "");
  ASSERT_EQ(test::PgExec("DROP TABLE " + Schema() + ".responses_by_origin"), "");
  ASSERT_EQ(test::PgExec("INSERT INTO " + Schema() + ".questionnaires (name) VALUES ('KEPT.QUE')"), "");

  // Reading brings it up to date too, as on SQLite.
  auto db = std::make_unique<PostgresDatabase>(test::TargetFor(folder_), OpenMode::kRead);
  EXPECT_EQ(OneInt(*db, "SELECT version FROM schema_version"), CurrentSchemaVersion());
  EXPECT_EQ(PostgresListing(*db), ReadSource("golden/schema-postgres.txt"));
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM questionnaires WHERE name = 'KEPT.QUE'"), 1);
}

// A schema made by the programs of version 3, with answers: brought up to
// date with every answer kept.
TEST_F(PostgresSchemaTest, ASchemaOfVersion3IsBroughtUpToDateWithItsAnswers) {
  std::string dump = ReadSource("fixtures/answers-v3.postgres.sql");
  for (std::size_t at = 0; (at = dump.find("before_entries", at)) != std::string::npos; at += Schema().size()) {
    dump.replace(at, std::string_view("before_entries").size(), Schema());
  }
  ASSERT_EQ(test::PgExec(dump), "");
  auto db = Open();
  EXPECT_EQ(OneInt(*db, "SELECT version FROM schema_version"), CurrentSchemaVersion());
  EXPECT_EQ(PostgresListing(*db), ReadSource("golden/schema-postgres.txt"));
  ExpectTheClubsAnswers(*db, "2027-01-01T20:44:06Z");
}

}  // namespace
}  // namespace qx::answers
