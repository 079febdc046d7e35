/*
 * Exercises AnswerStore, and the results-link functions beside it, on each engine that
 * test::Engines() yields. A survey is first turned into a version by EnsureVersion; a response is
 * begun on that version, answers are kept under the id that BeginResponse returned, and the
 * response may then be finished. The records are read back by questionnaire name through
 * ForEachResponse. The cases depend on that order of calls, since a version is needed to begin a
 * response and its id to keep an answer. The link functions take the database itself and look up
 * the questionnaires that EnsureVersion has put there.
 */
#include "answers/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "answers/web_queries.h"
#include "engine_fixture.h"

namespace qx::answers {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Returned by value, so a case can rename its copy or alter a question without touching another's.
// Two calls give equal surveys, which EnsureVersion maps to one and the same version.
Survey TwoQuestions() {
  return Survey{"SURVEY.QUE",
                {{1, QuestionType::kYesNo, "Do you operate a BBS ?"},
                 {2, QuestionType::kInput, "What is your first name ?"}}};
}

// Copies each record out of the callback, so the cases can index them after the walk has ended.
// The order is that of delivery. Without a version the records of all versions of the
// questionnaire come; with one, just those begun on it.
std::vector<ResponseRecord> AllResponses(AnswerStore& store, std::string_view name,
                                         std::optional<int> version = std::nullopt) {
  std::vector<ResponseRecord> records;
  store.ForEachResponse(name, version, [&](const ResponseRecord& r) { records.push_back(r); });
  return records;
}

// Adds nothing to the engine fixture but a suite name of its own, which the instantiation at the
// end refers to.
class StoreTest : public test::EngineTest {};

TEST_P(StoreTest, AVersionIsKeptUntilTheQuestionsChange) {
  auto db = Open();
  AnswerStore store(*db);
  Survey survey = TwoQuestions();
  SurveyVersion first = store.EnsureVersion(survey);
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(store.EnsureVersion(survey).id, first.id);

  // Any change of wording or kind is a new version; going back finds the old one.
  Survey reworded = survey;
  reworded.questions[1].text = "What is your name ?";
  Survey rekinded = survey;
  // Copied from the first survey, not from the reworded one, so it differs from version 1 in the
  // kind alone. It still gets number 3, because numbers count on from the last one given.
  rekinded.questions[1].kind = QuestionType::kOptional;
  EXPECT_EQ(store.EnsureVersion(reworded).number, 2);
  EXPECT_EQ(store.EnsureVersion(rekinded).number, 3);
  EXPECT_EQ(store.EnsureVersion(survey).id, first.id);

  // Another questionnaire counts its own versions.
  Survey other = survey;
  other.name = "OTHER.QUE";
  EXPECT_EQ(store.EnsureVersion(other).number, 1);

  // Versions are listed in the order they were made, so index i holds version i + 1: the
  // rewording, number 2, is at index 1 and the change of kind, number 3, at index 2.
  std::vector<SurveyVersion> versions = store.Versions("SURVEY.QUE");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[1].questions[1].text, "What is your name ?");
  EXPECT_EQ(versions[2].questions[1].kind, QuestionType::kOptional);
  EXPECT_EQ(versions[0].questions[0].kind, QuestionType::kYesNo);
  EXPECT_TRUE(store.Versions("NOTHING.QUE").empty());

  // So is a change of the entries: one added, reworded, given another kind.
  Survey with_entry = survey;
  with_entry.questions[0].entries = {{1, QuestionType::kInput, "Which one ?"}};
  Survey entry_reworded = with_entry;
  entry_reworded.questions[0].entries[0].text = "Which ones ?";
  Survey entry_rekinded = with_entry;
  entry_rekinded.questions[0].entries[0].kind = QuestionType::kOptional;
  Survey two_entries = with_entry;
  two_entries.questions[0].entries.push_back({2, QuestionType::kNone, "Thanks."});
  // Three versions exist by now, so the loop expects 4 for the added entry, 5 for its rewording, 6
  // for its other kind and 7 for the second entry.
  int number = 3;
  for (const Survey* changed : {&with_entry, &entry_reworded, &entry_rekinded, &two_entries}) {
    const SurveyVersion version = store.EnsureVersion(*changed);
    EXPECT_EQ(version.number, ++number);
    EXPECT_EQ(version.questions, changed->questions);
  }
  // A version is found by its content, not by being the latest: after number 7, the survey with
  // one entry still leads back to 4, and the one without entries to the first.
  EXPECT_EQ(store.EnsureVersion(with_entry).number, 4);
  EXPECT_EQ(store.EnsureVersion(survey).id, first.id);
  versions = store.Versions("SURVEY.QUE");
  ASSERT_EQ(versions.size(), 7u);
  // Later entries must not leak into an older version that has the same question text: version 1
  // stays without any, while version 7 lists both of its own.
  EXPECT_TRUE(versions[0].questions[0].entries.empty());
  EXPECT_EQ(versions[6].questions, two_entries.questions);
}

// Four responses are begun and three come back. A record is delivered once it has an answer or has
// been finished, and left out when it has neither.
TEST_P(StoreTest, AResponseKeepsItsAnswersCompleteOrNot) {
  auto db = Open();
  AnswerStore store(*db);
  Survey survey{"SURVEY.QUE",
                {{1, QuestionType::kYesNo, "a"},
                 {2, QuestionType::kInput, "b"},
                 {3, QuestionType::kOptional, "c"}}};
  SurveyVersion version = store.EnsureVersion(survey);

  std::int64_t finished = store.BeginResponse(version, "booth 1");
  store.KeepAnswer(finished, 1, "N");
  store.KeepAnswer(finished, 1, "Y");  // replaced, not doubled
  // An empty string is an answer and differs from none: question 3 must come back as an empty
  // string, question 2, for which nothing was kept, as nullopt.
  store.KeepAnswer(finished, 3, "");
  store.FinishResponse(finished);

  // Left unfinished on purpose, to give the record that is not complete. Its answer has a letter
  // outside ASCII, which must come back unchanged.
  std::int64_t cut_short = store.BeginResponse(version, "");
  store.KeepAnswer(cut_short, 2, "Zoë");
  // Begun and left before the first answer: nothing to show.
  store.BeginResponse(version, "booth 2");
  // Finished without an answer (nothing was asked): it counts.
  const std::int64_t silent = store.BeginResponse(version, "");
  store.FinishResponse(silent);

  std::vector<ResponseRecord> records = AllResponses(store, "SURVEY.QUE");
  ASSERT_EQ(records.size(), 3u);
  // Records come in the order they were begun. The response of booth 2 takes no place, so the
  // silent one is third, at index 2.
  EXPECT_EQ(records[2].id, silent);
  const ResponseRecord& a = records[0];
  EXPECT_EQ(a.id, finished);
  EXPECT_EQ(a.version, 1);
  EXPECT_TRUE(a.complete);
  EXPECT_EQ(a.respondent, "booth 1");
  EXPECT_THAT(a.answers, ElementsAre(Optional(std::string("Y")), std::nullopt,
                                     Optional(std::string(""))));
  std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(a.started, utc)) << a.started;
  EXPECT_TRUE(std::regex_match(a.finished, utc)) << a.finished;
  // The fixed-width form sorts as text in order of time. Equality is allowed because both moments
  // can fall within the same second.
  EXPECT_LE(a.started, a.finished);

  const ResponseRecord& b = records[1];
  EXPECT_FALSE(b.complete);
  EXPECT_EQ(b.finished, "");
  EXPECT_EQ(b.respondent, "");
  EXPECT_FALSE(b.invitation);
  EXPECT_THAT(b.answers, ElementsAre(std::nullopt, Optional(std::string("Zoë")), std::nullopt));
}

// Answers to questions the version does not have (a damaged or foreign
// database) are passed over: the record keeps one place per question.
TEST_P(StoreTest, AnswersOutsideTheQuestionsArePassedOver) {
  auto db = Open();
  AnswerStore store(*db);
  SurveyVersion version = store.EnsureVersion(TwoQuestions());
  std::int64_t response = store.BeginResponse(version, "");
  store.KeepAnswer(response, 2, "Ann");
  // The version has questions 1 and 2, so 0 and 3 lie just outside either end, and the largest
  // number would be ruinous for a list grown to fit it. None of these calls may throw, or the case
  // fails here.
  for (int number : {0, -1, 3, 11, 2000000000}) store.KeepAnswer(response, number, "stray");
  // Nor an entry the question does not have.
  for (const AnswerPlace place : {AnswerPlace{1, 1}, AnswerPlace{2, -1}, AnswerPlace{3, 1}}) {
    // Question 1 has no entries, so even its first is out of place; -1 is no entry of question 2,
    // and question 3 does not exist at all.
    store.KeepAnswer(response, place, "stray");
  }

  std::vector<ResponseRecord> records = AllResponses(store, "SURVEY.QUE");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].answers, ElementsAre(std::nullopt, Optional(std::string("Ann"))));
  // There is one inner list per question, empty where the question has no entries, so both lists
  // can be indexed by the same question.
  EXPECT_THAT(records[0].entry_answers, ElementsAre(ElementsAre(), ElementsAre()));
}

TEST_P(StoreTest, ResponsesAreSeparatedByQuestionnaireAndVersion) {
  auto db = Open();
  AnswerStore store(*db);
  Survey survey = TwoQuestions();
  SurveyVersion v1 = store.EnsureVersion(survey);
  // The added question makes version 2 of the same questionnaire, with three places for answers
  // where version 1 has two.
  survey.questions.push_back({3, QuestionType::kDate, "When ?"});
  SurveyVersion v2 = store.EnsureVersion(survey);
  Survey other = TwoQuestions();
  other.name = "OTHER.QUE";
  SurveyVersion o1 = store.EnsureVersion(other);

  std::int64_t r1 = store.BeginResponse(v1, "");
  std::int64_t r2 = store.BeginResponse(v2, "");
  store.BeginResponse(o1, "");
  // Begun after the response to version 2, so the two of version 1 are not neighbours: all
  // versions together must give r1, r2, r3, and version 1 alone r1, r3.
  std::int64_t r3 = store.BeginResponse(v1, "");
  store.KeepAnswer(r1, 1, "Y");
  store.KeepAnswer(r2, 3, "122226");
  store.KeepAnswer(r3, 1, "N");

  auto ids = [](const std::vector<ResponseRecord>& records) {
    std::vector<std::int64_t> out;
    for (const ResponseRecord& r : records) out.push_back(r.id);
    return out;
  };
  EXPECT_THAT(ids(AllResponses(store, "SURVEY.QUE")), ElementsAre(r1, r2, r3));
  EXPECT_THAT(ids(AllResponses(store, "SURVEY.QUE", 1)), ElementsAre(r1, r3));
  std::vector<ResponseRecord> second = AllResponses(store, "SURVEY.QUE", 2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].version, 2);
  EXPECT_THAT(second[0].answers,
              ElementsAre(std::nullopt, std::nullopt, Optional(std::string("122226"))));
  // Each record is sized by its own version.
  EXPECT_EQ(AllResponses(store, "SURVEY.QUE", 1)[0].answers.size(), 2u);
  // A version number that does not exist gives no records rather than an error.
  EXPECT_TRUE(AllResponses(store, "SURVEY.QUE", 3).empty());
}

TEST_P(StoreTest, ValuesAreStoredAsGivenNeverAsSql) {
  auto db = Open();
  AnswerStore store(*db);
  // Has a quote that would end an SQL literal, a comment start, placeholder marks, a backslash and
  // bytes outside ASCII. It serves as questionnaire name, question text, respondent and answer, so
  // each of these must be stored and looked up as a plain value.
  const std::string hostile = "x'); DROP TABLE answers; -- \"?\" $1 \\ \xE2\x96\x88";
  Survey survey{hostile, {{1, QuestionType::kInput, hostile}}};
  SurveyVersion version = store.EnsureVersion(survey);
  std::int64_t response = store.BeginResponse(version, hostile);
  store.KeepAnswer(response, 1, hostile);

  std::vector<ResponseRecord> records = AllResponses(store, hostile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].respondent, hostile);
  EXPECT_THAT(records[0].answers, ElementsAre(Optional(hostile)));
  EXPECT_EQ(store.Versions(hostile).at(0).questions.at(0).text, hostile);
}

TEST_P(StoreTest, UnknownResponsesAreRefused) {
  auto db = Open();
  AnswerStore store(*db);
  store.EnsureVersion(TwoQuestions());
  // Turns a failure into a value to compare. A call that throws nothing gives kOther as well, so
  // the helper suits checks for a different kind, such as kConstraint here. An exception of
  // another type passes through and fails the case.
  auto kind_of = [](auto&& call) {
    try {
      call();
    } catch (const SqlError& error) {
      return error.kind();
    }
    return SqlErrorKind::kOther;
  };
  EXPECT_EQ(kind_of([&] { store.KeepAnswer(999, 1, "Y"); }), SqlErrorKind::kConstraint);
  EXPECT_EQ(kind_of([&] { store.FinishResponse(999); }), SqlErrorKind::kConstraint);
  // A refused statement leaves no transaction open behind it.
  SurveyVersion version = store.EnsureVersion(TwoQuestions());
  EXPECT_GT(store.BeginResponse(version, ""), 0);
}

TEST_P(StoreTest, AnswersSurviveANewConnection) {
  std::int64_t response = 0;
  {
    // The inner scope closes the store and its connection before the second pair is opened, so
    // what is read later can come from the database alone. The id is declared outside to outlast
    // it.
    auto db = Open();
    AnswerStore store(*db);
    response = store.BeginResponse(store.EnsureVersion(TwoQuestions()), "");
    // FinishResponse is not called, so the answer has to be stored without waiting for it.
    store.KeepAnswer(response, 1, "Y");
  }
  auto db = Open();
  AnswerStore store(*db);
  std::vector<ResponseRecord> records = AllResponses(store, "SURVEY.QUE");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, response);
  EXPECT_THAT(records[0].answers, ElementsAre(Optional(std::string("Y")), std::nullopt));
}

// One results link per questionnaire, across its versions: the first kept
// stays until replaced, and only the hash of the one in force is found.
TEST_P(StoreTest, AResultsLinkIsFoundByItsHashUntilReplaced) {
  auto db = Open();
  AnswerStore store(*db);
  store.EnsureVersion(TwoQuestions());
  Survey other = TwoQuestions();
  other.name = "OTHER.QUE";
  store.EnsureVersion(other);
  // Stand for three hashes of 64 characters, easy to tell apart in a failure message.
  const std::string first(64, 'a');
  const std::string second(64, 'b');
  const std::string renewed(64, 'c');

  EXPECT_FALSE(FindResultsLink(*db, "SURVEY.QUE", first));
  EXPECT_TRUE(AddResultsLinkIfNone(*db, "SURVEY.QUE", first));
  EXPECT_FALSE(AddResultsLinkIfNone(*db, "SURVEY.QUE", second)) << "the first link stays";
  EXPECT_TRUE(AddResultsLinkIfNone(*db, "OTHER.QUE", second));
  // False means that nothing was added, whether a link was there already or, as here, the
  // questionnaire is unknown.
  EXPECT_FALSE(AddResultsLinkIfNone(*db, "NOTHING.QUE", renewed));
  EXPECT_THAT(FindResultsLink(*db, "SURVEY.QUE", first), Optional(first));
  EXPECT_FALSE(FindResultsLink(*db, "SURVEY.QUE", second)) << "another questionnaire's";

  Survey reworded = TwoQuestions();
  reworded.questions[1].text = "What is your name ?";
  store.EnsureVersion(reworded);
  EXPECT_THAT(FindResultsLink(*db, "SURVEY.QUE", first), Optional(first)) << "a new version keeps it";
  // Replacing leaves one link in force: the first hash is no longer found, the renewed one is, and
  // the link of the other questionnaire stays as it was.
  ReplaceResultsLink(*db, "SURVEY.QUE", renewed);
  EXPECT_FALSE(FindResultsLink(*db, "SURVEY.QUE", first));
  EXPECT_THAT(FindResultsLink(*db, "SURVEY.QUE", renewed), Optional(renewed));
  EXPECT_THAT(FindResultsLink(*db, "OTHER.QUE", second), Optional(second));
  // Unlike adding, which returns false for an unknown questionnaire, replacing throws.
  EXPECT_THROW(ReplaceResultsLink(*db, "NOTHING.QUE", first), SqlError);
}

// Runs each TEST_P above once per engine, with test::EngineName forming the last part of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::ValuesIn(test::Engines()),
                         test::EngineName);

}  // namespace
}  // namespace qx::answers
