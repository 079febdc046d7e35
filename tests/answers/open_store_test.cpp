// What a database's name means, and how OpenStore lets the writers of each
// use share a database.

#include "answers/open_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "answers/web_queries.h"
#include "pg_fixture.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

TEST(OpenStore, ANameIsAServerOnlyWhenLibpqReadsItAsOne) {
  struct Case {
    const char* where;
    Engine engine;
  };
  const Case cases[] = {
      {"postgresql://survey@db.example/answers", Engine::kPostgres},
      {"postgres:///answers?host=/run/pg", Engine::kPostgres},
      {"host=db dbname=answers", Engine::kPostgres},
      {"  dbname = answers", Engine::kPostgres},
      {"service=survey", Engine::kPostgres},
      {"schema=site2 host=db", Engine::kPostgres},
      {"host=", Engine::kPostgres},
      {"SURVEY.db", Engine::kSqlite},
      {"/srv/survey/SURVEY.db", Engine::kSqlite},
      {"/srv/run=3/SURVEY.db", Engine::kSqlite},
      {"./host=db.db", Engine::kSqlite},
      {"a=b.db", Engine::kSqlite},
      {"Host=db", Engine::kSqlite},
      {"host db=x", Engine::kSqlite},
      {"=x", Engine::kSqlite},
      {"mysql://db/answers", Engine::kSqlite},
      {"", Engine::kSqlite},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineOf(c.where), c.engine) << '"' << c.where << '"';

  // A file's own name always reads as that file, changed only when it must.
  for (const Case& c : cases) {
    const std::string name = FileName(c.where);
    EXPECT_EQ(EngineOf(name), Engine::kSqlite) << name;
    if (c.engine == Engine::kSqlite) {
      EXPECT_EQ(name, c.where);
    }
  }
  EXPECT_EQ(FileName("host=db.db"), "./host=db.db");
}

// Which schemes each use gets, by engine: the queue file beside a SQLite
// database, writes grouped into shared transactions, answers held while a
// server is away.
struct Scheme {
  StoreUse use;
  bool queued;   // SQLite only
  bool grouped;  // either engine
  bool holds;    // a server only
};

constexpr Scheme kSchemes[] = {
    {StoreUse::kWrite, false, false, false},
    {StoreUse::kAsk, true, false, true},
    {StoreUse::kServe, false, true, false},
    {StoreUse::kRead, false, false, false},
};

const char* NameOf(StoreUse use) {
  switch (use) {
    case StoreUse::kRead: return "read";
    case StoreUse::kWrite: return "write";
    case StoreUse::kAsk: return "ask";
    case StoreUse::kServe: return "serve";
  }
  return "?";
}

// Opens where for each use in turn (kWrite first, so that kRead finds a
// database) and checks what the use gets.
void CheckSchemes(const std::string& where, bool file, const std::string& queue_path) {
  const Survey survey{"SCHEME.QUE", {{1, QuestionType::kYesNo, "Ready ?"}}};
  for (const Scheme& scheme : kSchemes) {
    SCOPED_TRACE(NameOf(scheme.use));
    std::filesystem::remove(queue_path);
    StoreOptions options;
    options.survey = survey;
    const std::unique_ptr<Store> store = OpenStore(where, scheme.use, options);
    EXPECT_EQ(std::filesystem::exists(queue_path), file && scheme.queued);
    EXPECT_EQ(store->holds_answers_while_away(), !file && scheme.holds);
    if (scheme.use == StoreUse::kRead) {
      EXPECT_EQ(store->answers().Versions(survey.name).size(), 1u);
      continue;
    }
    const SurveyVersion version = store->answers().EnsureVersion(survey);
    if (scheme.use != StoreUse::kServe) {
      EXPECT_THROW(store->connections(), std::logic_error);
      continue;
    }
    Databases& connections = store->connections();
    connections.Write([&](SqlDatabase& db) { return BeginWebResponse(db, version, "hash", std::nullopt); });
    EXPECT_EQ(connections.write_transactions(), scheme.grouped ? 1 : 0);
  }
}

TEST(OpenStore, EachUseOfAFileGetsItsSchemes) {
  test::TempFolder folder;
  CheckSchemes(folder / "S.db", true, folder / "S.db-queue");
}

TEST(OpenStore, ReadingWantsADatabaseThere) {
  test::TempFolder folder;
  EXPECT_THROW(OpenStore(folder / "none.db", StoreUse::kRead), SqlError);
  EXPECT_FALSE(std::filesystem::exists(folder / "none.db"));
}

class OpenStoreOnServer : public test::PgTest {};

TEST_F(OpenStoreOnServer, EachUseOfAServerGetsItsSchemes) {
  CheckSchemes(test::PgUrl(test::TestPgConninfo(), Schema()), false, folder_ / "unused-queue");
}

// Both ways libpq names a server reach it, the key=value one with the
// program's own schema setting among libpq's; neither makes a file.
TEST_F(OpenStoreOnServer, AUrlAndKeyValueSettingsBothNameTheServer) {
  const std::string schema = Schema();
  for (const std::string& where : {test::PgUrl(test::TestPgConninfo(), schema),
                                   test::TestPgConninfo() + " schema=" + schema}) {
    SCOPED_TRACE(where);
    const std::unique_ptr<Store> store = OpenStore(where, StoreUse::kWrite);
    store->database().Run("SELECT current_schema()", {},
                          [&](const SqlRow& row) { EXPECT_EQ(row.Text(0), schema); });
    EXPECT_FALSE(std::filesystem::exists(where));
  }
}

}  // namespace
}  // namespace qx::answers
