// A real server that goes away mid-questionnaire: stopped and started
// again (the answers arrive), or never back (the local file, then
// `qxsurvey import`: nothing lost, nothing twice). Each test runs a server
// of its own, since it stops it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "answers/postgres_database.h"
#include "answers/resilient_store.h"
#include "answers/sqlite_database.h"
#include "pg_fixture.h"
#include "support/private_server.h"

namespace qx::answers {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

Survey TheSurvey() {
  return Survey{"SURVEY.QUE", {{1, QuestionType::kYesNo, "Do you operate a BBS ?"},
                               {2, QuestionType::kInput, "What is your first name ?"},
                               {3, QuestionType::kDate, "When did you start ?"}}};
}

std::vector<ResponseRecord> AllResponses(SqlDatabase& db) {
  AnswerStore store(db);
  std::vector<ResponseRecord> records;
  store.ForEachResponse("SURVEY.QUE", std::nullopt, [&](const ResponseRecord& r) { records.push_back(r); });
  return records;
}

// Runs a shell command line; its standard output and exit status.
std::pair<std::string, int> Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) output += buffer.data();
  const int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class OutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.why_not().empty()) GTEST_SKIP() << server_.why_not();
    db_ = std::make_unique<PostgresDatabase>(PostgresTarget{server_.conninfo(), "qxsurvey", ""});
    version_ = AnswerStore(*db_).EnsureVersion(TheSurvey());
  }

  ResilienceOptions Options(std::chrono::milliseconds patience) {
    ResilienceOptions options;
    options.local_path = LocalFileFor(folder_ / "SURVEY.QUE");
    options.patience = patience;
    options.first_pause = std::chrono::milliseconds(50);
    options.longest_pause = std::chrono::milliseconds(400);
    options.on_notice = [this](StoreNotice notice, const std::string& text) {
      notices_.push_back(notice);
      last_text_ = text;
    };
    return options;
  }

  std::vector<ResponseRecord> OnTheServer() {
    PostgresDatabase fresh(PostgresTarget{server_.conninfo(), "qxsurvey", ""});
    return AllResponses(fresh);
  }

  test::TempFolder folder_;
  test::PrivateServer server_;
  std::unique_ptr<PostgresDatabase> db_;
  SurveyVersion version_;
  std::vector<StoreNotice> notices_;
  std::string last_text_;
};

TEST_F(OutageTest, AServerStoppedMidQuestionnaireGetsTheAnswersOnceStartedAgain) {
  ResilientStore store(*db_, TheSurvey(), Options(std::chrono::seconds(60)));
  const std::int64_t response = store.BeginResponse(version_, "front end 1");
  store.KeepAnswer(response, 1, "Y");

  ASSERT_TRUE(server_.Halt());
  store.KeepAnswer(response, 2, "Ada");
  EXPECT_THAT(notices_, ElementsAre(StoreNotice::kAway));
  ASSERT_TRUE(server_.Resume());
  store.KeepAnswer(response, 3, "122226");
  store.FinishResponse(response);

  EXPECT_FALSE(store.away());
  EXPECT_THAT(notices_, Contains(StoreNotice::kBack));
  EXPECT_THAT(notices_, Not(Contains(StoreNotice::kKeptLocally)));
  std::vector<ResponseRecord> records = OnTheServer();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, response);
  EXPECT_TRUE(records[0].complete);
  EXPECT_EQ(records[0].respondent, "front end 1");
  EXPECT_THAT(records[0].answers, ElementsAre(Optional(std::string("Y")), Optional(std::string("Ada")),
                                              Optional(std::string("122226"))));
  // The local file held answer 2 for a while and holds nothing now.
  auto local = OpenSqliteDatabase(LocalFileFor(folder_ / "SURVEY.QUE"));
  EXPECT_TRUE(AllResponses(*local).empty());
}

TEST_F(OutageTest, AServerNeverBackLeavesALocalFileThatImportMovesOnce) {
  const std::string local_path = LocalFileFor(folder_ / "SURVEY.QUE");
  {
    ResilientStore store(*db_, TheSurvey(), Options(std::chrono::milliseconds(1500)));
    const std::int64_t first = store.BeginResponse(version_, "");
    store.KeepAnswer(first, 1, "N");
    ASSERT_TRUE(server_.Halt());
    store.KeepAnswer(first, 2, "Grace");
    store.FinishResponse(first);
    EXPECT_EQ(notices_.back(), StoreNotice::kKeptLocally);
    EXPECT_NE(last_text_.find(local_path), std::string::npos) << last_text_;
    // The next respondent begins and hangs up, the server still away.
    const std::int64_t second = store.BeginResponse(version_, "");
    store.KeepAnswer(second, 1, "Y");
  }
  db_.reset();
  ASSERT_TRUE(server_.Resume());

  const char* binaries = std::getenv("QX_BINARY_DIR");
  ASSERT_NE(binaries, nullptr) << "QX_BINARY_DIR names the build folder";
  const std::string questionnaire = folder_.Write("SURVEY.QUE",
                                                  "? Do you operate a BBS ?\n\r\n"
                                                  ": What is your first name ?\n\r\n"
                                                  "@ When did you start ?\n\r\n");
  const std::string url = test::PgUrl(server_.conninfo(), "");
  const std::string import = std::string(binaries) + "/qxsurvey import '" + questionnaire + "' --from '" +
                             local_path + "'";
  // The server named once through QXSURVEY_DB, once through --db.
  const auto [first_run, first_status] = Capture("QXSURVEY_DB='" + url + "' " + import + " 2>&1");
  EXPECT_EQ(first_status, 0) << first_run;
  EXPECT_THAT(first_run, StartsWith("1 response added, 1 updated, 2 answers copied to postgresql://"));
  const auto [second_run, second_status] = Capture(import + " --db '" + url + "' 2>&1");
  EXPECT_EQ(second_status, 0) << second_run;
  EXPECT_THAT(second_run, StartsWith("nothing copied: the 2 responses in " + local_path + " are in postgresql://"));

  std::vector<ResponseRecord> records = OnTheServer();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].complete);
  EXPECT_THAT(records[0].answers, ElementsAre(Optional(std::string("N")), Optional(std::string("Grace")),
                                              std::nullopt));
  EXPECT_FALSE(records[1].complete);
  EXPECT_THAT(records[1].answers, ElementsAre(Optional(std::string("Y")), std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace qx::answers
