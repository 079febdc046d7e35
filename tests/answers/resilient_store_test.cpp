// The store that outlasts a server outage, and the import that moves held
// answers later. The "server" here is a real SQLite file behind a link that
// the test can cut: every statement then fails as a lost connection does
// (the PostgreSQL outage tests stop a real server).

#include "answers/resilient_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "answers/import.h"
#include "answers/sqlite_database.h"
#include "support/temp_folder.h"

namespace qx::answers {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Stands between the store and the real SQLite file, which it owns. Run, BeginWrite, BeginRead and
// Commit look at the switch before they forward, so a statement sent while the link is down leaves
// no trace in the inner database.
class CuttableLink final : public SqlDatabase {
 public:
  explicit CuttableLink(std::unique_ptr<SqlDatabase> inner) : inner_(std::move(inner)) {}

  // A test may flip this at any point, even between two calls on the same open response; the next
  // checked call sees it.
  bool down = false;
  // The next commit is made, but its reply is lost on the way back.
  bool lose_next_commit_reply = false;

  void Run(std::string_view sql, std::span<const SqlValue> values, const RowCallback& on_row) override {
    Check();
    inner_->Run(sql, values, on_row);
  }
  using SqlDatabase::Run;
  void BeginWrite() override {
    Check();
    inner_->BeginWrite();
  }
  void BeginRead() override {
    Check();
    inner_->BeginRead();
  }
  void Commit() override {
    Check();
    // The inner commit comes first: when the error below is thrown, the data is already in the
    // file although the caller is told the connection was lost. Clearing the flag before the throw
    // limits the loss to one commit, so a retry gets through.
    inner_->Commit();
    if (lose_next_commit_reply) {
      lose_next_commit_reply = false;
      throw SqlError(SqlErrorKind::kConnectionLost, "the reply was lost");
    }
  }
  // A server rolls back what a lost connection leaves open.
  void Rollback() override { inner_->Rollback(); }
  std::string Describe() const override { return "test server"; }

 private:
  void Check() const {
    if (down) throw SqlError(SqlErrorKind::kConnectionLost, "test server: the connection was lost");
  }
  std::unique_ptr<SqlDatabase> inner_;
};

// Returned by value, so a test can reword, retype or drop a question in its own copy and get a
// different version of the same questionnaire. The name must stay the one that AllResponses and
// the imports below ask for.
Survey ThreeQuestions() {
  return Survey{"SURVEY.QUE",
                {{1, QuestionType::kYesNo, "a"}, {2, QuestionType::kInput, "b"}, {3, QuestionType::kDate, "c"}}};
}

// With nullopt in place of a version, the responses to every version of the questionnaire come
// back: the import test below gets those of versions 1 and 2 from one call.
std::vector<ResponseRecord> AllResponses(SqlDatabase& db) {
  AnswerStore store(db);
  std::vector<ResponseRecord> records;
  store.ForEachResponse("SURVEY.QUE", std::nullopt, [&](const ResponseRecord& r) { records.push_back(r); });
  return records;
}

// Holds a server file that already knows the survey, and records what the store reports. Server()
// and Local() read the two sides separately, so a test can tell where an answer is at a given
// moment.
class ResilientStoreTest : public ::testing::Test {
 protected:
  // The version is stored while the link is up, so tests can begin a response during an outage
  // with a version the server already has.
  ResilientStoreTest()
      : link_(OpenSqliteDatabase(folder_ / "server.db")),
        version_(AnswerStore(link_).EnsureVersion(ThreeQuestions())) {}

  // The times are kept short so that a wait in vain ends after about 300 ms. The callback captures
  // the fixture, so a store made with these options must not outlive it; the tests keep the store
  // as a local variable.
  ResilienceOptions Options() {
    ResilienceOptions options;
    options.local_path = folder_ / "SURVEY.unsent.db";
    options.patience = std::chrono::milliseconds(300);
    options.first_pause = std::chrono::milliseconds(10);
    options.longest_pause = std::chrono::milliseconds(40);
    options.on_notice = [this](StoreNotice notice, const std::string& text) {
      notices_.push_back(notice);
      texts_.push_back(text);
    };
    return options;
  }

  // Lifts the outage for the length of the read and then puts the switch back, so a test can look
  // at the server in the middle of an outage without ending it for the store.
  std::vector<ResponseRecord> Server() {
    const bool was_down = link_.down;
    link_.down = false;
    std::vector<ResponseRecord> records = AllResponses(link_);
    link_.down = was_down;
    return records;
  }
  // Opening a database in the default mode creates a missing file, hence the check first. The file
  // is read through a connection of its own, which sees only what the store has committed. A
  // missing file and one without responses both give an empty list.
  std::vector<ResponseRecord> Local() {
    if (!std::filesystem::exists(folder_ / "SURVEY.unsent.db")) return {};
    auto local = OpenSqliteDatabase(folder_ / "SURVEY.unsent.db");
    return AllResponses(*local);
  }

  // The order of these members matters: link_ opens a file inside folder_, and version_ is stored
  // through link_. Destruction runs the other way, so the database is closed before the folder
  // object goes.
  test::TempFolder folder_;
  CuttableLink link_;
  SurveyVersion version_;
  // Filled together by the callback, so the text at an index belongs to the notice at that index.
  std::vector<StoreNotice> notices_;
  std::vector<std::string> texts_;
};

TEST_F(ResilientStoreTest, AnswersHeldWhileTheServerIsAwayArriveWhenItIsBack) {
  ResilientStore store(link_, ThreeQuestions(), Options());
  const std::int64_t response = store.BeginResponse(version_, "booth 2");
  store.KeepAnswer(response, 1, "Y");

  link_.down = true;
  store.KeepAnswer(response, 2, "Ada");
  EXPECT_TRUE(store.away());
  EXPECT_THAT(notices_, ElementsAre(StoreNotice::kAway));
  // Held in the local file at once, so that a hang-up now loses nothing.
  std::vector<ResponseRecord> local = Local();
  ASSERT_EQ(local.size(), 1u);
  // Answers stand at their question number less one. The first place is empty because "Y" reached
  // the server before the cut; the local file holds just what the server lacks.
  EXPECT_THAT(local[0].answers, ElementsAre(std::nullopt, Optional(std::string("Ada")), std::nullopt));
  store.KeepAnswer(response, 3, "122226");  // still away: one notice only
  EXPECT_THAT(notices_, ElementsAre(StoreNotice::kAway));

  link_.down = false;
  // The first call after the link returns. It has to deliver the two held answers as well as the
  // end of the response.
  store.FinishResponse(response);
  EXPECT_FALSE(store.away());
  EXPECT_EQ(store.held(), 0u);
  EXPECT_EQ(notices_.back(), StoreNotice::kBack);
  std::vector<ResponseRecord> server = Server();
  ASSERT_EQ(server.size(), 1u);
  // The number given out before the outage is still the server's own, so the held answers joined
  // the existing response.
  EXPECT_EQ(server[0].id, response);
  EXPECT_TRUE(server[0].complete);
  EXPECT_EQ(server[0].respondent, "booth 2");
  EXPECT_THAT(server[0].answers, ElementsAre(Optional(std::string("Y")), Optional(std::string("Ada")),
                                             Optional(std::string("122226"))));
  // Once the server has them, they leave the local file.
  EXPECT_TRUE(Local().empty());
}

TEST_F(ResilientStoreTest, AServerThatNeverComesBackLeavesTheAnswersInTheLocalFileForImport) {
  {
    ResilientStore store(link_, ThreeQuestions(), Options());
    const std::int64_t response = store.BeginResponse(version_, "");
    store.KeepAnswer(response, 1, "N");
    link_.down = true;
    store.KeepAnswer(response, 2, "Grace");
    store.FinishResponse(response);  // waits, in vain
    EXPECT_TRUE(store.away());
    EXPECT_THAT(notices_, ElementsAre(StoreNotice::kAway, StoreNotice::kWaiting, StoreNotice::kKeptLocally));
    EXPECT_NE(texts_.back().find(folder_ / "SURVEY.unsent.db"), std::string::npos) << texts_.back();

    // The next respondent begins while the server is still away.
    const std::int64_t next = store.BeginResponse(version_, "");
    // A response begun while the server is away gets a negative number, which KeepAnswer accepts
    // like any other.
    EXPECT_LT(next, 0);
    store.KeepAnswer(next, 1, "Y");
  }  // the program ends (a hang-up) before that one is finished

  std::vector<ResponseRecord> server = Server();
  ASSERT_EQ(server.size(), 1u);
  EXPECT_FALSE(server[0].complete);
  EXPECT_THAT(server[0].answers, ElementsAre(Optional(std::string("N")), std::nullopt, std::nullopt));

  link_.down = false;
  // Opened for reading, so the import has to manage without writing to the file that holds the
  // answers.
  auto local = OpenSqliteDatabase(folder_ / "SURVEY.unsent.db", {OpenMode::kRead});
  AnswerStore to(link_);
  const ImportCounts first = ImportResponses(*local, to, "SURVEY.QUE");
  // The response begun during the outage is added; the one the server had begun is updated. The
  // two answers are "Grace" and "Y": "N" was on the server before the cut.
  EXPECT_EQ(first.added, 1);
  EXPECT_EQ(first.updated, 1);
  EXPECT_EQ(first.answers, 2);
  // Run again (or cut short and run again): nothing twice.
  const ImportCounts second = ImportResponses(*local, to, "SURVEY.QUE");
  EXPECT_EQ(second.added, 0);
  EXPECT_EQ(second.updated, 0);
  EXPECT_EQ(second.unchanged, 2);
  EXPECT_EQ(second.answers, 0);

  server = Server();
  ASSERT_EQ(server.size(), 2u);
  EXPECT_TRUE(server[0].complete);
  EXPECT_NE(server[0].finished, "");
  EXPECT_THAT(server[0].answers, ElementsAre(Optional(std::string("N")), Optional(std::string("Grace")),
                                             std::nullopt));
  EXPECT_FALSE(server[1].complete);
  EXPECT_THAT(server[1].answers, ElementsAre(Optional(std::string("Y")), std::nullopt, std::nullopt));
}

TEST_F(ResilientStoreTest, ALostReplyDoesNotMakeASecondResponse) {
  ResilientStore store(link_, ThreeQuestions(), Options());
  // The server keeps the new response, but the program never hears so.
  link_.lose_next_commit_reply = true;
  // The link stays up throughout, so whatever is sent again meets a server that already has the
  // row. It must be recognised there, or the count below would be 2.
  const std::int64_t response = store.BeginResponse(version_, "");
  EXPECT_TRUE(store.away());
  store.KeepAnswer(response, 1, "Y");
  link_.lose_next_commit_reply = true;  // and once more for an answer
  store.KeepAnswer(response, 2, "Lin");
  store.FinishResponse(response);

  std::vector<ResponseRecord> server = Server();
  ASSERT_EQ(server.size(), 1u);
  EXPECT_TRUE(server[0].complete);
  EXPECT_THAT(server[0].answers,
              ElementsAre(Optional(std::string("Y")), Optional(std::string("Lin")), std::nullopt));
}

TEST_F(ResilientStoreTest, WithoutALocalFileTheServerStillGetsEverythingOnceBack) {
  ResilienceOptions options = Options();
  // SQLite creates a missing file but not a missing folder, so this local file cannot be opened.
  // The answer then lives in the store's memory until the server is back, and kNotKept follows
  // kAway to say so.
  options.local_path = folder_ / "missing-folder/SURVEY.unsent.db";
  ResilientStore store(link_, ThreeQuestions(), options);
  const std::int64_t response = store.BeginResponse(version_, "");
  link_.down = true;
  store.KeepAnswer(response, 1, "Y");
  EXPECT_THAT(notices_, ElementsAre(StoreNotice::kAway, StoreNotice::kNotKept));
  link_.down = false;
  store.FinishResponse(response);
  std::vector<ResponseRecord> server = Server();
  ASSERT_EQ(server.size(), 1u);
  EXPECT_TRUE(server[0].complete);
  EXPECT_THAT(server[0].answers, ElementsAre(Optional(std::string("Y")), std::nullopt, std::nullopt));
}

TEST_F(ResilientStoreTest, AWaitPassesThroughTheGivenPauseWhichMayEndIt) {
  ResilienceOptions options = Options();
  // With an hour of patience, the exception from the pause is what ends the wait. The callback
  // returns without sleeping, so the test takes no real time.
  options.patience = std::chrono::hours(1);
  struct HungUp {};
  int pauses = 0;
  options.pause = [&](std::chrono::milliseconds pause) {
    EXPECT_GT(pause.count(), 0);
    EXPECT_LE(pause.count(), 200);
    // Thrown on the third call and expected to pass out of FinishResponse unchanged. A count of
    // exactly 3 afterwards shows that no further pause was asked for.
    if (++pauses == 3) throw HungUp{};
  };
  ResilientStore store(link_, ThreeQuestions(), options);
  const std::int64_t response = store.BeginResponse(version_, "");
  link_.down = true;
  EXPECT_THROW(store.FinishResponse(response), HungUp);
  EXPECT_EQ(pauses, 3);
  // The response was in the local file before the wait began.
  ASSERT_EQ(Local().size(), 1u);
  EXPECT_TRUE(Local()[0].complete);
}

TEST(FindVersion, FindsOnlyTheVersionWithTheseQuestionsAndMakesNone) {
  test::TempFolder folder;
  auto db = OpenSqliteDatabase(folder / "a.db");
  AnswerStore store(*db);
  EXPECT_FALSE(FindVersion(store, ThreeQuestions()));
  EXPECT_TRUE(store.Versions("SURVEY.QUE").empty());
  const SurveyVersion first = store.EnsureVersion(ThreeQuestions());
  Survey changed = ThreeQuestions();
  // The wording stays "c" and only the kind changes, which is enough to make another version.
  changed.questions[2].kind = QuestionType::kOptional;
  const SurveyVersion second = store.EnsureVersion(changed);
  Survey shorter = ThreeQuestions();
  shorter.questions.pop_back();
  EXPECT_EQ(FindVersion(store, ThreeQuestions()).value().id, first.id);
  EXPECT_EQ(FindVersion(store, changed).value().id, second.id);
  // The two questions left match the start of both stored versions, but a version with three
  // questions is no match for two.
  EXPECT_FALSE(FindVersion(store, shorter));
  EXPECT_EQ(FindVersion(store, changed).value().questions.size(), 3u);
}

TEST(Import, AnyAnswerDatabaseMovesOnceAndKeepsItsTimes) {
  // A site's own file, never held by an outage: its responses get origin
  // keys on the first import, so a second import adds nothing.
  test::TempFolder folder;
  auto site = OpenSqliteDatabase(folder / "site.db");
  AnswerStore site_store(*site);
  const SurveyVersion v1 = site_store.EnsureVersion(ThreeQuestions());
  Survey changed = ThreeQuestions();
  changed.questions[1].text = "b, reworded";
  const SurveyVersion v2 = site_store.EnsureVersion(changed);
  const std::int64_t a = site_store.BeginResponse(v1, "site");
  site_store.KeepAnswer(a, 1, "Y");
  site_store.FinishResponse(a);
  site_store.KeepAnswer(site_store.BeginResponse(v2, ""), 2, "new wording");
  // Gives the answers a time that differs from the time of the test run, so that times carried
  // over can be told from times stamped by the import.
  site->Run("UPDATE answers SET answered = '2026-12-21T09:00:00Z'", {});

  auto central = OpenSqliteDatabase(folder / "central.db");
  AnswerStore central_store(*central);
  central_store.EnsureVersion(changed);  // the central file knows the new wording as its version 1
  EXPECT_EQ(ImportResponses(*site, central_store, "SURVEY.QUE").added, 2);
  EXPECT_EQ(ImportResponses(*site, central_store, "SURVEY.QUE").added, 0);

  std::vector<ResponseRecord> records = AllResponses(*central);
  ASSERT_EQ(records.size(), 2u);
  // Each response went to the version with its own questions.
  std::vector<SurveyVersion> versions = central_store.Versions("SURVEY.QUE");
  ASSERT_EQ(versions.size(), 2u);
  // The numbers are swapped between the files: the old wording is version 1 at the site but
  // becomes version 2 here, added by the import. Matching by number would file both responses
  // under the wrong questions.
  EXPECT_EQ(versions[1].questions[1].text, "b");
  const auto by_version = [&](int number) {
    for (const ResponseRecord& r : records) {
      if (r.version == number) return r;
    }
    // A version without a response gives a blank record, so the expectations fail instead of
    // reading past the list.
    return ResponseRecord{};
  };
  EXPECT_EQ(by_version(2).respondent, "site");
  EXPECT_TRUE(by_version(2).complete);
  EXPECT_THAT(by_version(1).answers, ElementsAre(std::nullopt, Optional(std::string("new wording")),
                                                 std::nullopt));
  std::string answered;
  // One distinct time gives one row; a second time would be appended and make the text differ.
  central->Run("SELECT DISTINCT answered FROM answers", {}, [&](const SqlRow& row) { answered += row.Text(0); });
  EXPECT_EQ(answered, "2026-12-21T09:00:00Z");

  // A file without this questionnaire is refused.
  auto empty = OpenSqliteDatabase(folder / "empty.db");
  AnswerStore empty_store(*empty);
  EXPECT_THROW(ImportResponses(*empty, central_store, "SURVEY.QUE"), SqlError);
}

// The answers to entries, held in the local file while the server is away
// and imported later, keep their places under their question.
TEST(Import, EntriesHeldDuringAnOutageKeepTheirPlaces) {
  test::TempFolder folder;
  Survey survey = ThreeQuestions();
  survey.questions[0].entries = {{1, QuestionType::kInput, "a.1"}, {2, QuestionType::kOptional, "a.2"}};
  CuttableLink server(OpenSqliteDatabase(folder / "server.db"));
  AnswerStore server_store(server);
  const SurveyVersion version = server_store.EnsureVersion(survey);
  ResilienceOptions options;
  options.local_path = folder / "SURVEY.unsent.db";
  // No patience, so FinishResponse gives up on the server without a wait.
  options.patience = std::chrono::milliseconds(0);
  ResilientStore store(server, survey, options);
  server.down = true;
  const std::int64_t response = store.BeginResponse(version, "");
  store.KeepAnswer(response, 1, "Y");
  store.KeepAnswer(response, AnswerPlace{1, 2}, "");
  // Entry 1 is kept after entry 2, so the places checked at the end must come from the given
  // AnswerPlace and not from the order of the calls.
  store.KeepAnswer(response, AnswerPlace{1, 1}, "Ada");
  store.KeepAnswer(response, 2, "b");
  store.FinishResponse(response);
  // Counts responses, not answers: four answers are held here under one response.
  EXPECT_EQ(store.held(), 1u);

  // The store is not called again after this, so what reaches the server comes through the import.
  server.down = false;
  auto local = OpenSqliteDatabase(folder / "SURVEY.unsent.db");
  EXPECT_EQ(ImportResponses(*local, server_store, "SURVEY.QUE").answers, 4);
  const std::vector<ResponseRecord> records = AllResponses(server);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].version, version.number);
  EXPECT_THAT(records[0].answers, ElementsAre(Optional(std::string("Y")), Optional(std::string("b")), std::nullopt));
  EXPECT_THAT(records[0].entry_answers[0], ElementsAre(Optional(std::string("Ada")), Optional(std::string(""))));
}

// Each import counts what it changed: a new response, a response that got
// its end or a newer answer, and one it had already in full.
TEST(Import, CountsWhatItChanged) {
  test::TempFolder folder;
  auto site = OpenSqliteDatabase(folder / "site.db");
  AnswerStore site_store(*site);
  const SurveyVersion version = site_store.EnsureVersion(ThreeQuestions());
  const std::int64_t response = site_store.BeginResponse(version, "");
  site_store.KeepAnswer(response, 1, "Y");
  site_store.KeepAnswer(response, 2, "first");
  auto central = OpenSqliteDatabase(folder / "central.db");
  AnswerStore central_store(*central);
  // The numbers come in the order added, updated, unchanged, answers.
  const auto import = [&] {
    const ImportCounts counts = ImportResponses(*site, central_store, "SURVEY.QUE");
    return std::vector<int>{counts.added, counts.updated, counts.unchanged, counts.answers};
  };

  EXPECT_THAT(import(), ElementsAre(1, 0, 0, 2));
  EXPECT_THAT(import(), ElementsAre(0, 0, 1, 0));
  site_store.FinishResponse(response);
  // The end of a response alone makes it updated, with no answer counted.
  EXPECT_THAT(import(), ElementsAre(0, 1, 0, 0));
  // The time lies far ahead, so this answer is newer than the central copy and replaces it.
  // Question 1 keeps its old time, which is why one answer is counted and not two.
  site->Run("UPDATE answers SET value = 'second', answered = '2998-01-01T00:00:00Z' WHERE question_number = 2",
            {});
  EXPECT_THAT(import(), ElementsAre(0, 1, 0, 1));
  // The central file's own later answer stays.
  central->Run("UPDATE answers SET value = 'N', answered = '2999-01-01T00:00:00Z' WHERE question_number = 1",
               {});
  // The site's "Y" is older than the central "N" of 2999, so it is passed over and the response
  // counts as unchanged.
  EXPECT_THAT(import(), ElementsAre(0, 0, 1, 0));
  EXPECT_THAT(AllResponses(*central).at(0).answers,
              ElementsAre(Optional(std::string("N")), Optional(std::string("second")), std::nullopt));
}

}  // namespace
}  // namespace qx::answers
