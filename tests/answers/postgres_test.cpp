// What only the PostgreSQL engine does: connection strings and their
// passwords, placeholders, its own schema, and how a server that refuses or
// goes away is reported.

#include "answers/postgres_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <thread>

#include "answers/open_store.h"
#include "answers/schema.h"
#include "answers/store.h"
#include "answers/web_queries.h"
#include "pg_fixture.h"

namespace qx::answers {
namespace {

struct MaskCase {
  const char* label;
  const char* given;
  const char* shown;  // nullptr: only checked for the absence of the password
};

class MaskPasswordTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskPasswordTest, ThePasswordNeverShows) {
  const MaskCase& c = GetParam();
  const std::string shown = MaskPassword(c.given);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hunter%32"), std::string::npos) << shown;
  if (c.shown != nullptr) {
    EXPECT_EQ(shown, c.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, MaskPasswordTest,
    ::testing::Values(
        MaskCase{"UserInfo", "postgresql://qx:hunter2@db.example:5433/answers",
                 "postgresql://qx:***@db.example:5433/answers"},
        MaskCase{"ShortScheme", "postgres://qx:hunter2@db/answers", "postgres://qx:***@db/answers"},
        MaskCase{"EncodedInUserInfo", "postgresql://qx:hunter%32@db/answers",
                 "postgresql://qx:***@db/answers"},
        MaskCase{"AtSignInPassword", "postgresql://qx:p%40hunter2@db/a", "postgresql://qx:***@db/a"},
        MaskCase{"QueryParameter", "postgresql://qx@db/a?sslmode=require&password=hunter2&port=1",
                 "postgresql://qx@db/a?sslmode=require&password=***&port=1"},
        MaskCase{"BothPlaces", "postgresql://qx:hunter2@db/a?password=hunter2",
                 "postgresql://qx:***@db/a?password=***"},
        MaskCase{"NoPassword", "postgresql://qx@db/a?schema=s1", "postgresql://qx@db/a?schema=s1"},
        MaskCase{"UserWithoutPassword", "postgresql://qx@db/a", "postgresql://qx@db/a"},
        MaskCase{"Keywords", "host=db user=qx password=hunter2 dbname=a",
                 "host=db user=qx password=*** dbname=a"},
        MaskCase{"QuotedKeyword", "host=db password = 'hunter2 it''s' dbname=a", nullptr},
        MaskCase{"EncodedKeyName", "postgresql://db/a?pass%77ord=hunter2", nullptr},
        MaskCase{"UnreadableUrl", "postgresql://qx:hunter2@db/a?nonsense", nullptr},
        MaskCase{"UnreadableKeywords", "host=db password=hunter2 'x", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(PostgresStrings, PlaceholdersAreNumberedOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* numbered;
  };
  const Case cases[] = {
      {"SELECT ?, ? FROM t WHERE a = ?", "SELECT $1, $2 FROM t WHERE a = $3"},
      {"SELECT '?', ?", "SELECT '?', $1"},
      {"SELECT 'it''s ?' || ?", "SELECT 'it''s ?' || $1"},
      {"SELECT \"odd?name\" FROM t WHERE x = ?", "SELECT \"odd?name\" FROM t WHERE x = $1"},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
      {"SELECT /* ? */ ?", "SELECT /* ? */ $1"},
      {"SELECT 1", "SELECT 1"},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberPlaceholders(c.sql), c.numbered) << c.sql;
}

TEST(PostgresStrings, TheSchemaParameterIsTheProgramsOwn) {
  struct Case {
    const char* given;
    const char* conninfo;
    const char* schema;
  };
  const Case cases[] = {
      {"postgresql://db/answers", "postgresql://db/answers", "qxsurvey"},
      {"postgresql://db/answers?schema=site2", "postgresql://db/answers", "site2"},
      {"postgresql://db/a?sslmode=require&schema=s_1&port=5", "postgresql://db/a?sslmode=require&port=5",
       "s_1"},
      {"postgresql://db/a?sslmode=require&schema=s9", "postgresql://db/a?sslmode=require", "s9"},
      {"postgres://db/a?schema=%73%31", "postgres://db/a", "s1"},
      {"host=db schema=other dbname=a", "host=db dbname=a", "other"},
      {"host=db dbname=a schema = last", "host=db dbname=a", "last"},
  };
  for (const Case& c : cases) {
    const PostgresTarget target = ParsePostgresTarget(c.given);
    EXPECT_EQ(target.conninfo, c.conninfo) << c.given;
    EXPECT_EQ(target.schema, c.schema) << c.given;
  }
  // Only plain names: the schema's name is the one thing put into SQL text.
  for (const char* bad : {"postgresql://u:hunter2@db/a?schema=Site", "postgresql://u:hunter2@db/a?schema=",
                          "postgresql://u:hunter2@db/a?schema=a%3Bdrop", "postgresql://u:hunter2@db/a?schema=1a",
                          "host=db password=hunter2 schema=\"x\""}) {
    try {
      ParsePostgresTarget(bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const SqlError& error) {
      EXPECT_EQ(error.kind(), SqlErrorKind::kCannotOpen) << bad;
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
  }
}

// ---------------------------------------------------------------------------
// Against the server in QX_TEST_PG.

class PostgresTest : public test::PgTest {
 protected:
  std::unique_ptr<PostgresDatabase> Open(OpenMode mode = OpenMode::kWrite) {
    return std::make_unique<PostgresDatabase>(test::TargetFor(folder_), mode);
  }

  std::string Url(const std::string& password = "") const {
    return test::PgUrl(test::TestPgConninfo(), Schema(), password);
  }
};

std::int64_t OneInt(SqlDatabase& db, std::string_view sql, std::initializer_list<SqlValue> values = {}) {
  std::int64_t value = -1;
  db.Run(sql, values, [&](const SqlRow& row) { value = row.Int(0); });
  return value;
}

SqlErrorKind KindOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const SqlError& error) {
    return error.kind();
  }
  return SqlErrorKind::kOther;
}

TEST_F(PostgresTest, TheTablesLiveInTheirOwnVersionedSchema) {
  auto db = Open();
  EXPECT_EQ(OneInt(*db, "SELECT version FROM schema_version"), CurrentSchemaVersion());
  EXPECT_EQ(OneInt(*db,
                   "SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name IN "
                   "('questionnaires', 'versions', 'questions', 'responses', 'answers', 'invitations', "
                   "'results_links', 'schema_version')",
                   {Schema()}),
            8);
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' "
                        "AND table_name = 'responses'"),
            0);
  // Opening again finds it as it is; a comparison reads as an integer, as on SQLite.
  auto again = Open();
  EXPECT_EQ(OneInt(*again, "SELECT count(*) = 1 FROM schema_version"), 1);
  EXPECT_EQ(OneInt(*again, "SELECT 2 > 3"), 0);
}

TEST_F(PostgresTest, AUrlOpensThroughOpenDatabaseWithItsPasswordMasked) {
  // The test server trusts its socket, so the password is never checked;
  // it must still not be shown.
  const std::string url = Url("hunter2");
  std::unique_ptr<SqlDatabase> db = OpenDatabase(url);
  EXPECT_EQ(db->Describe().find("hunter2"), std::string::npos) << db->Describe();
  EXPECT_NE(db->Describe().find("qx:***@"), std::string::npos) << db->Describe();
  AnswerStore store(*db);
  EXPECT_EQ(store.EnsureVersion(Survey{"A.QUE", {{1, QuestionType::kYesNo, "?"}}}).number, 1);
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM information_schema.schemata WHERE schema_name = ?", {Schema()}), 1);
}

TEST_F(PostgresTest, RefusalsAreReportedWithoutThePassword) {
  struct Case {
    const char* label;
    std::function<void()> open;
    SqlErrorKind kind;
    const char* says;
  };
  const std::string conninfo = test::TestPgConninfo();
  const Case cases[] = {
      {"NoServer",
       [&] { OpenPostgres("postgresql://qx:hunter2@/postgres?host=/nonexistent/qx&connect_timeout=2"); },
       SqlErrorKind::kCannotOpen, "/nonexistent/qx"},
      {"NoDatabase", [&] { OpenPostgres(conninfo + " dbname=no_such_db password=hunter2"); },
       SqlErrorKind::kCannotOpen, "no_such_db"},
      {"UnreadableUrl", [&] { OpenPostgres("postgresql://qx:hunter2@db/a?nonsense"); },
       SqlErrorKind::kCannotOpen, "nonsense"},
      {"NothingToRead", [&] { Open(OpenMode::kRead); }, SqlErrorKind::kNotADatabase, "no answers"},
      {"NewerSchema",
       [&] {
         { Open(); }
         ASSERT_EQ(test::PgExec("UPDATE " + Schema() + ".schema_version SET version = 99"), "");
         Open();
       },
       SqlErrorKind::kNewerSchema, "version 99"},
  };
  for (const Case& c : cases) {
    try {
      c.open();
      ADD_FAILURE() << c.label << ": opened";
    } catch (const SqlError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.kind(), c.kind) << c.label << ": " << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << c.label << ": " << message;
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << c.label << ": " << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << c.label << ": " << message;
    }
  }
}

TEST_F(PostgresTest, ALostConnectionEndsItsTransactionAndIsMadeAgainAfter) {
  auto db = Open();
  AnswerStore store(*db);
  const SurveyVersion version = store.EnsureVersion(Survey{"A.QUE", {{1, QuestionType::kYesNo, "?"}}});
  const std::int64_t backend = OneInt(*db, "SELECT pg_backend_pid()");

  db->BeginWrite();
  db->Run("INSERT INTO responses (version_id, started) VALUES (?, ?)", {version.id, std::string("x")});
  ASSERT_EQ(test::PgExec("SELECT pg_terminate_backend(" + std::to_string(backend) + ")"), "");
  EXPECT_EQ(KindOf([&] { db->Run("SELECT 1", {}); }), SqlErrorKind::kConnectionLost);
  EXPECT_EQ(KindOf([&] { db->Commit(); }), SqlErrorKind::kConnectionLost);
  db->Rollback();  // nothing left to roll back; no error

  // The next verb connects again, with the same schema; the half-done
  // transaction left nothing.
  const std::int64_t response = store.BeginResponse(version, "");
  store.KeepAnswer(response, 1, "Y");
  EXPECT_NE(OneInt(*db, "SELECT pg_backend_pid()"), backend);
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM responses"), 1);

  // Outside a transaction, the statement that meets the lost connection
  // fails (it may or may not have run); the one after connects again.
  ASSERT_EQ(test::PgExec("SELECT pg_terminate_backend(" + std::to_string(OneInt(*db, "SELECT pg_backend_pid()")) +
                         ")"),
            "");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(KindOf([&] { OneInt(*db, "SELECT 1"); }), SqlErrorKind::kConnectionLost);
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM answers"), 1);
}

TEST_F(PostgresTest, AResultLeftUnreadStopsTheQueryAndFreesTheConnection) {
  auto db = Open();
  struct Enough {};
  int rows = 0;
  EXPECT_THROW(db->Run("SELECT generate_series(1, 50000000)", {},
                       [&](const SqlRow& row) {
                         if (++rows == 3) throw Enough{};
                         EXPECT_EQ(row.Int(0), rows);
                       }),
               Enough);
  EXPECT_EQ(OneInt(*db, "SELECT 41 + ?", {std::int64_t{1}}), 42);
  // The rows stream over the connection: a statement run from within them
  // is refused, and the outer one still ends well.
  int outer = 0;
  db->Run("SELECT generate_series(1, 3)", {}, [&](const SqlRow&) {
    ++outer;
    EXPECT_EQ(KindOf([&] { db->Run("SELECT 1", {}); }), SqlErrorKind::kOther);
  });
  EXPECT_EQ(outer, 3);
  // A value with a NUL byte would be cut short by the protocol: refused.
  EXPECT_EQ(KindOf([&] { db->Run("SELECT ?", {std::string("a\0b", 3)}); }), SqlErrorKind::kOther);
}

TEST_F(PostgresTest, ValuesTakeTheTypeTheirPlaceNeedsAsOnSqlite) {
  auto db = Open();
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM schema_version WHERE version = ?",
                   {std::to_string(CurrentSchemaVersion())}),
            1);
  EXPECT_EQ(OneInt(*db, "SELECT CASE WHEN 'abc' = ? THEN 1 ELSE 0 END", {std::int64_t{5}}), 0);
  // Where the place leaves the type open, the value's own type decides.
  EXPECT_EQ(OneInt(*db, "SELECT ? + ?", {std::int64_t{1}, std::int64_t{2}}), 3);
  // Inside a transaction that second try does not end the transaction.
  Transaction write(*db, Transaction::Mode::kWrite);
  EXPECT_EQ(OneInt(*db, "SELECT CASE WHEN ? IS NULL THEN 1 ELSE 0 END", {nullptr}), 1);
  db->Run("INSERT INTO questionnaires (name) VALUES (?)", {std::string("T.QUE")});
  EXPECT_EQ(KindOf([&] { db->Run("INSERT INTO questionnaires (name) VALUES (?)", {std::string("T.QUE")}); }),
            SqlErrorKind::kConstraint);
  // A statement that failed spoils the transaction: its commit is refused,
  // never taken for done.
  EXPECT_EQ(KindOf([&] { write.Commit(); }), SqlErrorKind::kOther);
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM questionnaires"), 0);
}

TEST_F(PostgresTest, ProgramsStartingTogetherTakeTurns) {
  // Eight programs meet a server without the schema, make the same
  // questionnaire's version, then each numbers a new row by reading the
  // highest number first (as invitations are numbered). Without the schema
  // lock they would trip over each other's CREATE; without the writers'
  // lock two would take the same number.
  constexpr int kWriters = 8;
  std::barrier start(kWriters);
  std::atomic<int> failures{0};
  std::vector<std::int64_t> ids(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      try {
        start.arrive_and_wait();
        auto db = Open();
        AnswerStore store(*db);
        const SurveyVersion version =
            store.EnsureVersion(Survey{"TOGETHER.QUE", {{1, QuestionType::kInput, "Name ?"}}});
        ids[static_cast<std::size_t>(i)] = version.id;
        Transaction write(*db, Transaction::Mode::kWrite);
        const std::int64_t number = OneInt(
            *db, "SELECT COALESCE(MAX(number), 0) + 1 FROM invitations WHERE version_id = ?", {version.id});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        db->Run("INSERT INTO invitations (version_id, number, token_hash, created) VALUES (?, ?, ?, ?)",
                {version.id, number, std::to_string(i), NowUtc()});
        write.Commit();
      } catch (const std::exception& error) {
        ++failures;
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  for (std::int64_t id : ids) EXPECT_EQ(id, ids[0]);
  auto db = Open();
  EXPECT_EQ(OneInt(*db, "SELECT count(*) FROM versions"), 1);
  EXPECT_EQ(OneInt(*db, "SELECT count(DISTINCT number) FROM invitations"), kWriters);
}

TEST_F(PostgresTest, ARespondentsWriteWaitsOnlyForTheirOwnResponse) {
  // One respondent's answer is in an open transaction. Another
  // respondent's answer, and a writer that takes turns (a new version),
  // commit meanwhile; only a second write to the same response waits for
  // it (up to lock_timeout), and a finish that waited finds it closed.
  auto first = Open();
  auto second = Open();
  auto third = Open();
  AnswerStore store(*first);
  const SurveyVersion version = store.EnsureVersion(Survey{"A.QUE", {{1, QuestionType::kYesNo, "?"}}});
  std::int64_t mine = 0;
  std::int64_t theirs = 0;
  {
    Transaction begin(*first, Transaction::Mode::kWriteOwnRows);
    mine = BeginWebResponse(*first, version, "mine", std::nullopt);
    theirs = BeginWebResponse(*first, version, "theirs", std::nullopt);
    begin.Commit();
  }
  Transaction open(*first, Transaction::Mode::kWriteOwnRows);
  EXPECT_EQ(KeepWebAnswer(*first, mine, 1, "Y"), KeepResult::kKept);
  EXPECT_EQ(FinishWebResponse(*first, mine), KeepResult::kKept);
  {
    Transaction alongside(*second, Transaction::Mode::kWriteOwnRows);
    EXPECT_EQ(KeepWebAnswer(*second, theirs, 1, "N"), KeepResult::kKept);
    alongside.Commit();
  }
  {
    Transaction turn(*second, Transaction::Mode::kWrite);
    turn.Commit();
  }
  third->Run("SET lock_timeout = '100ms'", {});
  {
    Transaction same(*third, Transaction::Mode::kWriteOwnRows);
    EXPECT_EQ(KindOf([&] { KeepWebAnswer(*third, mine, 1, "N"); }), SqlErrorKind::kBusy);
  }
  third->Run("SET lock_timeout = '10s'", {});
  auto later = std::async(std::launch::async, [&] {
    Transaction same(*third, Transaction::Mode::kWriteOwnRows);
    const KeepResult result = KeepWebAnswer(*third, mine, 1, "N");
    same.Commit();
    return result;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  open.Commit();
  EXPECT_EQ(later.get(), KeepResult::kClosed);
  EXPECT_EQ(OneInt(*second, "SELECT count(*) FROM answers WHERE value = 'Y'"), 1);
  EXPECT_EQ(OneInt(*second, "SELECT count(*) FROM answers"), 2);
}

// A request's deadline ends a statement's wait (here for a row another
// transaction holds) long before the connection's own bound, drops the
// connection as a silent server would, and refuses connecting again at
// once while less time is left than libpq may take for it.
TEST_F(PostgresTest, ARequestsDeadlineEndsTheWaitsOfItsConnection) {
  using Clock = std::chrono::steady_clock;
  auto holder = Open();
  auto db = std::make_unique<PostgresDatabase>(test::TargetFor(folder_), OpenMode::kWrite, std::chrono::seconds(10));
  const SurveyVersion version = AnswerStore(*holder).EnsureVersion(Survey{"A.QUE", {{1, QuestionType::kYesNo, "?"}}});
  std::int64_t response = 0;
  {
    Transaction begin(*holder, Transaction::Mode::kWriteOwnRows);
    response = BeginWebResponse(*holder, version, "mine", std::nullopt);
    begin.Commit();
  }
  Transaction held(*holder, Transaction::Mode::kWriteOwnRows);
  ASSERT_EQ(KeepWebAnswer(*holder, response, 1, "Y"), KeepResult::kKept);

  auto failure = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const SqlError& error) {
      return error.kind() == SqlErrorKind::kConnectionLost ? error.what() : "";
    }
    return "";
  };
  db->LimitWaits(sys::Deadline::After(std::chrono::milliseconds(300)));
  auto start = Clock::now();
  std::string why = failure([&] {
    Transaction waits(*db, Transaction::Mode::kWriteOwnRows);
    KeepWebAnswer(*db, response, 1, "N");
  });
  EXPECT_NE(why.find("in the time the request had left"), std::string::npos) << why;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  db->LimitWaits(sys::Deadline::After(std::chrono::seconds(1)));
  start = Clock::now();
  why = failure([&] { OneInt(*db, "SELECT 1"); });
  EXPECT_NE(why.find("too little of the request's time is left to connect again"), std::string::npos) << why;
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  db->LimitWaits(sys::Deadline::After(std::chrono::seconds(5)));
  EXPECT_EQ(OneInt(*db, "SELECT 1"), 1) << "not connected again with time enough";
  held.Commit();
}

}  // namespace
}  // namespace qx::answers
