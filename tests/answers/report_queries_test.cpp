#include "answers/report_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/answer_fixture.h"

namespace qx::answers {
namespace {

using ::testing::ElementsAre;

class ReportQueriesTest : public test::EngineTest {};

TEST_P(ReportQueriesTest, SummaryOfTheFixture) {
  auto db = Open();
  test::KeepReportFixture(*db);
  std::vector<std::pair<int, int>> steps;
  const ReportSummary s = SummariseAnswers(*db, test::ReportFixtureSurvey(), false,
                                           [&](int done, int total) { steps.emplace_back(done, total); });

  EXPECT_EQ(s.name, "FIXTURE.QUE");
  EXPECT_EQ(s.versions_not_shown, 0);
  ASSERT_EQ(s.versions.size(), 1u);
  const VersionSummary& v = s.versions[0];
  EXPECT_EQ(v.version, 1);
  EXPECT_TRUE(v.current);
  EXPECT_EQ(v.complete, 10);
  EXPECT_EQ(v.incomplete, 2);
  EXPECT_EQ(v.first, "2026-12-22T08:00:00Z");
  // The last response was never finished: its start is the last time.
  EXPECT_EQ(v.last, "2026-12-22T08:11:00Z");
  ASSERT_EQ(v.questions.size(), 6u);

  const QuestionSummary& yes_no = v.questions[0];
  EXPECT_EQ(yes_no.answered, 12);
  EXPECT_EQ(yes_no.yes, 8);
  EXPECT_EQ(yes_no.no, 4);

  // Two pairs, then the singles in byte order; four left over.
  const QuestionSummary& phone = v.questions[1];
  EXPECT_EQ(phone.answered, 11);
  EXPECT_THAT(phone.top, ElementsAre(AnswerCount{"5551234567", 2}, AnswerCount{"5559876543", 2},
                                     AnswerCount{"5550001111", 1}, AnswerCount{"5551112222", 1},
                                     AnswerCount{"5552223333", 1}));
  EXPECT_EQ(phone.rest_answers, 4);
  EXPECT_EQ(phone.rest_different, 4);
  EXPECT_EQ(phone.empty, 0);

  // "Blue", " blue " and "Blue" are one answer shown in its most frequent
  // spelling; green and red tie and go by their folded text; red's two
  // spellings tie and the first in byte order is shown.
  const QuestionSummary& colour = v.questions[2];
  EXPECT_EQ(colour.answered, 11);
  EXPECT_THAT(colour.top, ElementsAre(AnswerCount{"Blue", 3}, AnswerCount{"Green", 2},
                                      AnswerCount{"Red", 2}, AnswerCount{"black", 1},
                                      AnswerCount{"pink", 1}));
  EXPECT_EQ(colour.rest_answers, 2);
  EXPECT_EQ(colour.rest_different, 2);

  // Empty and blank-only answers are left empty; É folds to é.
  const QuestionSummary& optional = v.questions[3];
  EXPECT_EQ(optional.answered, 10);
  EXPECT_EQ(optional.empty, 4);
  EXPECT_THAT(optional.top,
              ElementsAre(AnswerCount{"CAF\u00c9 AU LAIT", 2}, AnswerCount{"No", 2},
                          AnswerCount{"<script>alert(1)</script>", 1}, AnswerCount{"Zebra", 1}));
  EXPECT_EQ(optional.rest_answers, 0);
  EXPECT_EQ(optional.rest_different, 0);

  const QuestionSummary& date = v.questions[4];
  EXPECT_EQ(date.answered, 10);
  EXPECT_THAT(date.buckets, ElementsAre(AnswerCount{"01", 1}, AnswerCount{"04", 4},
                                        AnswerCount{"07", 1}, AnswerCount{"12", 3},
                                        AnswerCount{"99", 1}));
  EXPECT_EQ(date.lowest, "010203");
  EXPECT_EQ(date.highest, "991231");

  const QuestionSummary& none = v.questions[5];
  EXPECT_EQ(none.kind, QuestionType::kNone);
  EXPECT_EQ(none.answered, 0);

  // One step for the responses, one per question, counted up to the end.
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps.front(), std::make_pair(1, 7));
  EXPECT_EQ(steps.back(), std::make_pair(7, 7));
}

TEST_P(ReportQueriesTest, NoResponses) {
  auto db = Open();
  const Survey survey = test::ReportFixtureSurvey();
  // Never asked: nothing stored for it.
  EXPECT_TRUE(SummariseAnswers(*db, survey, false).versions.empty());
  EXPECT_TRUE(SummariseAnswers(*db, survey, true).versions.empty());

  // Stored, but nobody answered yet.
  AnswerStore(*db).EnsureVersion(survey);
  const ReportSummary s = SummariseAnswers(*db, survey, false);
  ASSERT_EQ(s.versions.size(), 1u);
  EXPECT_EQ(s.versions[0].responses(), 0);
  EXPECT_EQ(s.versions[0].first, "");
  EXPECT_EQ(s.versions[0].last, "");
  for (const QuestionSummary& q : s.versions[0].questions) EXPECT_EQ(q.answered, 0) << q.number;
}

TEST_P(ReportQueriesTest, OnlyIncompleteResponses) {
  auto db = Open();
  const Survey survey = test::ReportFixtureSurvey();
  test::KeepFixtureResponses(*db, survey,
                             {{false, {"N", "5550001111"}}, {false, {"N"}}, {false, {}}});
  const ReportSummary s = SummariseAnswers(*db, survey, false);
  ASSERT_EQ(s.versions.size(), 1u);
  const VersionSummary& v = s.versions[0];
  // The third, begun and left without an answer, holds nothing to count.
  EXPECT_EQ(v.complete, 0);
  EXPECT_EQ(v.incomplete, 2);
  EXPECT_EQ(v.first, "2026-12-22T08:00:00Z");
  EXPECT_EQ(v.last, "2026-12-22T08:01:00Z");
  EXPECT_EQ(v.questions[0].answered, 2);
  EXPECT_EQ(v.questions[0].no, 2);
  EXPECT_EQ(v.questions[1].answered, 1);
  EXPECT_EQ(v.questions[2].answered, 0);
  EXPECT_TRUE(v.questions[2].top.empty());
  EXPECT_TRUE(v.questions[4].buckets.empty());
}

TEST_P(ReportQueriesTest, InvitedResponsesAreCounted) {
  auto db = Open();
  const Survey survey = test::ReportFixtureSurvey();
  // Without invitations there is nothing invited.
  test::KeepReportFixture(*db);
  EXPECT_EQ(SummariseAnswers(*db, survey, false).versions.at(0).invited(), 0);

  // Invited ones beside the fixture's own, and invited responses to
  // another questionnaire and to another version, which are not these.
  test::KeepInvitedResponses(*db, survey, {true, false, true});
  Survey other = survey;
  other.name = "OTHER.QUE";
  test::KeepInvitedResponses(*db, other, {true, true});
  Survey changed = survey;
  changed.questions[2].text = "What is your favourite color ?";
  test::KeepInvitedResponses(*db, changed, {false});

  const VersionSummary v = SummariseAnswers(*db, survey, false).versions.at(0);
  EXPECT_EQ(v.complete, 12);
  EXPECT_EQ(v.incomplete, 3);
  EXPECT_EQ(v.invited_complete, 2);
  EXPECT_EQ(v.invited_incomplete, 1);
  EXPECT_EQ(v.questions[0].yes, 11);

  const ReportSummary all = SummariseAnswers(*db, changed, true);
  ASSERT_EQ(all.versions.size(), 2u);
  EXPECT_EQ(all.versions[1].invited_complete, 0);
  EXPECT_EQ(all.versions[1].invited_incomplete, 1);
  EXPECT_EQ(all.versions[1].responses(), 1);
}

TEST_P(ReportQueriesTest, VersionsAndOtherQuestionnairesAreKeptApart) {
  auto db = Open();
  const Survey survey = test::ReportFixtureSurvey();
  test::KeepReportFixture(*db);
  // While the fixture is the only version in the database.
  const VersionSummary alone = SummariseAnswers(*db, survey, false).versions.at(0);

  // A changed file is a new version; another questionnaire in the same
  // database answers the same question numbers.
  Survey changed = survey;
  changed.questions[2].text = "What is your favourite color ?";
  test::KeepFixtureResponses(*db, changed, {{true, {"N", "5550001111", "Blue", "", "010101"}}});
  Survey other = survey;
  other.name = "OTHER.QUE";
  test::KeepFixtureResponses(*db, other, {{false, {"Y", "5551234567", "blue"}}});

  const auto expect_as_alone = [&](const char* when) {
    const ReportSummary current = SummariseAnswers(*db, survey, false);
    ASSERT_EQ(current.versions.size(), 1u) << when;
    EXPECT_EQ(current.versions_not_shown, 1) << when;
    const VersionSummary& v = current.versions[0];
    EXPECT_EQ(v.version, 1) << when;
    EXPECT_EQ(v.responses(), alone.responses()) << when;
    ASSERT_EQ(v.questions.size(), alone.questions.size()) << when;
    for (std::size_t i = 0; i < v.questions.size(); ++i) {
      const QuestionSummary& a = v.questions[i];
      const QuestionSummary& b = alone.questions[i];
      EXPECT_EQ(a.answered, b.answered) << when << ", question " << a.number;
      EXPECT_EQ(a.yes, b.yes) << when << ", question " << a.number;
      EXPECT_EQ(a.empty, b.empty) << when << ", question " << a.number;
      EXPECT_EQ(a.top, b.top) << when << ", question " << a.number;
      EXPECT_EQ(a.buckets, b.buckets) << when << ", question " << a.number;
      EXPECT_EQ(a.rest_answers, b.rest_answers) << when << ", question " << a.number;
    }
  };
  // The fixture holds most responses: all answers less the others'.
  expect_as_alone("most responses");
  // And then few: from its own responses.
  test::KeepFixtureResponses(*db, other, std::vector<test::FixtureResponse>(
                                             20, {true, {"N", "5551234567", "Blue", "", "041285"}}));
  expect_as_alone("few responses");

  const ReportSummary all = SummariseAnswers(*db, changed, true);
  ASSERT_EQ(all.versions.size(), 2u);
  EXPECT_EQ(all.versions_not_shown, 0);
  EXPECT_FALSE(all.versions[0].current);
  EXPECT_TRUE(all.versions[1].current);
  EXPECT_EQ(all.versions[0].responses(), 12);
  EXPECT_EQ(all.versions[1].responses(), 1);
  EXPECT_THAT(all.versions[1].questions[2].top, ElementsAre(AnswerCount{"Blue", 1}));
}

// An entry is asked of the Yes answers to its question and counted as a
// question is; its answers are not its question's, nor another
// questionnaire's at the same place.
TEST_P(ReportQueriesTest, EntriesAreCountedUnderTheirQuestion) {
  auto db = Open();
  Survey survey{"TEA.QUE",
                {{1, QuestionType::kYesNo, "Tea ?",
                  {{1, QuestionType::kInput, "Which tea ?"},
                   {2, QuestionType::kOptional, "Milk ?"},
                   {3, QuestionType::kNone, "Thank you."}}},
                 {2, QuestionType::kYesNo, "Coffee ?", {{1, QuestionType::kDate, "Since ?"}}}}};
  AnswerStore store(*db);
  const auto respond = [&](const Survey& to, const std::vector<std::pair<AnswerPlace, std::string>>& answers) {
    const SurveyVersion version = store.EnsureVersion(to);
    const std::int64_t id = store.BeginResponse(version, "");
    for (const auto& [place, value] : answers) store.KeepAnswer(id, place, value);
  };
  respond(survey, {{{1, 0}, "Y"}, {{1, 1}, "Green"}, {{1, 2}, ""}, {{2, 0}, "N"}});
  respond(survey, {{{1, 0}, "Y"}, {{1, 1}, " green"}});
  respond(survey, {{{1, 0}, "N"}, {{2, 0}, "Y"}, {{2, 1}, "010203"}});
  respond(survey, {{{1, 0}, "Y"}, {{1, 1}, "Black"}, {{1, 2}, "Oat"}, {{2, 0}, "N"}});

  const auto expect_counts = [&](const char* when) {
    std::vector<std::pair<int, int>> steps;
    const ReportSummary s =
        SummariseAnswers(*db, survey, false, [&](int done, int total) { steps.emplace_back(done, total); });
    EXPECT_EQ(steps.back(), std::make_pair(7, 7)) << when;  // the responses, two questions, four entries
    const VersionSummary& v = s.versions.at(0);
    ASSERT_EQ(v.questions.size(), 2u) << when;
    const QuestionSummary& tea = v.questions[0];
    EXPECT_EQ(tea.answered, 4) << when;
    EXPECT_EQ(tea.yes, 3) << when;
    ASSERT_EQ(tea.entries.size(), 3u) << when;
    const QuestionSummary& which = tea.entries[0];
    EXPECT_EQ(which.number, 1) << when;
    EXPECT_EQ(which.entry, 1) << when;
    EXPECT_EQ(which.asked, 3) << when;
    EXPECT_EQ(which.answered, 3) << when;
    EXPECT_THAT(which.top, ElementsAre(AnswerCount{"Green", 2}, AnswerCount{"Black", 1})) << when;
    EXPECT_EQ(tea.entries[1].asked, 3) << when;
    EXPECT_EQ(tea.entries[1].answered, 2) << when;
    EXPECT_EQ(tea.entries[1].empty, 1) << when;
    EXPECT_EQ(tea.entries[2].kind, QuestionType::kNone) << when;
    EXPECT_EQ(tea.entries[2].answered, 0) << when;
    const QuestionSummary& since = v.questions[1].entries.at(0);
    EXPECT_EQ(since.asked, 1) << when;
    EXPECT_THAT(since.buckets, ElementsAre(AnswerCount{"01", 1})) << when;
    EXPECT_TRUE(v.questions[1].entries.at(0).entries.empty()) << when;
  };
  expect_counts("its own answers alone");
  Survey other = survey;
  other.name = "OTHER.QUE";
  respond(other, {{{1, 0}, "Y"}, {{1, 1}, "Black"}, {{2, 1}, "120101"}});
  expect_counts("beside another questionnaire's");
}

// Whether two answers count as one, as the database groups them and as
// FoldAnswer says: the same on every engine.
TEST_P(ReportQueriesTest, AnswersAreComparedByTheirFoldedText) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"Yes Please", "  yes please ", true},
      {"\u00c7A \u00dcBER", "\u00e7a \u00fcber", true},           // Ç Ü
      {"\u00c9T\u00c9 \u00c4\u00c5\u00c6", "\u00e9t\u00e9 \u00e4\u00e5\u00e6", true},  // É Ä Å Æ
      {"\u00d6L \u00d1", "\u00f6l \u00f1", true},                 // Ö Ñ
      {"yes please", "yesplease", false},                          // blanks inside count
      {"\u03a3", "\u03c3", false},                                // Σ σ: not folded
      {"STRASSE", "stra\u00dfe", false},
  };
  auto db = Open();
  int n = 0;
  for (const Case& c : cases) {
    Survey survey{"FOLD" + std::to_string(++n) + ".QUE", {{1, QuestionType::kInput, "Say something"}}};
    test::KeepFixtureResponses(*db, survey, {{true, {c.a}}, {true, {c.b}}});
    const QuestionSummary q = SummariseAnswers(*db, survey, false).versions.at(0).questions.at(0);
    EXPECT_EQ(q.top.size() == 1, c.same) << c.a << " / " << c.b;
    EXPECT_EQ(FoldAnswer(c.a) == FoldAnswer(c.b), c.same) << c.a << " / " << c.b;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportQueriesTest, ::testing::ValuesIn(test::Engines()),
                         test::EngineName);

}  // namespace
}  // namespace qx::answers
