/*
 * Pins the bytes that ExportAnswers hands to its sink, as CSV compared whole and as JSON parsed
 * back. The fixture parses a questionnaire, has the store record it as a version, keeps three
 * responses under that version and then overwrites their times with fixed ones. Its Export passes
 * survey_ as the current questionnaire, so a test that replaces survey_ changes which version is
 * exported. The tests for questions with entries and for a questionnaire that nobody answered
 * build their own databases.
 */
#include "survey/export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "answers/sqlite_database.h"
#include "support/answer_fixture.h"
#include "support/temp_folder.h"
#include "survey/survey_file.h"

namespace qx::survey {
namespace {

using answers::AnswerStore;

// A small questionnaire file with a text for each trap: a comma, quotes, a
// leading "=", code page 437 letters; and three responses with fixed times.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // \x82 is code page 437 for é; the exports below expect it as UTF-8. The questions get the
    // numbers 1 to 5 in file order.
    survey_ = ParseQuestionnaireFile("CLUB.QUE",
                                     "? Member, or guest ?\n\r\n"
                                     "# Your \"phone\"\n\r\n"
                                     ": =Caf\x82 name\n\r\n"
                                     "; Anything else\n\r\n"
                                     "@ Date of visit\n\r\n");
    version_ = store_.EnsureVersion(survey_);

    std::int64_t a = Respond(version_, "booth", {"Y", "5551234567", "Zoë, \"Z\"", "", "122226"});
    store_.FinishResponse(a);
    Respond(version_, "", {"N", "", "-5", "+1\r\nline two"});
    std::int64_t c = Respond(version_, "", {"", "", "@home", "\tx"});
    store_.FinishResponse(c);
    // SetTimes comes last because it changes only rows that exist and gives a finish time only to
    // those that have one.
    SetTimes();
  }

  // Keeps each non-empty answer in order; an empty one at index 3 (the
  // Optional question) is kept as an empty line.
  std::int64_t Respond(const SurveyVersion& version, const std::string& label,
                       const std::vector<std::string>& values) {
    std::int64_t response = store_.BeginResponse(version, label);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i].empty() || i == 3) {
        // Index 0 is question 1, hence the added one. {"N", "", "-5"} keeps questions 1 and 3 and
        // leaves question 2 unanswered.
        store_.KeepAnswer(response, static_cast<int>(i) + 1, values[i]);
      }
    }
    return response;
  }

  void SetTimes() {
    // The id becomes the last digit of the seconds, so response 3 starts at 08:15:03. This gives
    // well-formed times only for single-digit ids.
    db_->Run("UPDATE responses SET started = '2026-12-22T08:15:0' || id || 'Z', "
             "finished = CASE WHEN finished IS NULL THEN NULL "
             "ELSE '2026-12-22T08:16:0' || id || 'Z' END",
             {});
  }

  std::string Export(ExportFormat format, bool all = false) {
    std::string out;
    ExportOptions options;
    options.format = format;
    options.all_versions = all;
    ExportAnswers(store_, survey_, options, [&](std::string_view bytes) { out += bytes; });
    return out;
  }

  // Members are built in this order and destroyed in reverse: the database needs the folder, and
  // the store refers to the database.
  test::TempFolder folder_;
  std::unique_ptr<answers::SqlDatabase> db_ = answers::OpenSqliteDatabase(folder_ / "CLUB.db");
  AnswerStore store_{*db_};
  Survey survey_;
  SurveyVersion version_;
};

TEST_F(ExportTest, CsvIsExactToTheByte) {
  // Phone and date digits come out grouped, 5551234567 as 555-123-4567 and 122226 as 12-22-26. An
  // Optional answer left empty and a question not answered both give an empty cell. In response 2
  // the last text starts with "+" and holds a line break, so it gets the apostrophe and the
  // quotes.
  EXPECT_EQ(Export(ExportFormat::kCsv),
            "response,started,finished,complete,\"Member, or guest ?\",\"Your \"\"phone\"\"\","
            "'=Café name,Anything else,Date of visit\r\n"
            "1,2026-12-22T08:15:01Z,2026-12-22T08:16:01Z,1,Yes,555-123-4567,"
            "\"Zoë, \"\"Z\"\"\",,12-22-26\r\n"
            "2,2026-12-22T08:15:02Z,,0,No,,'-5,\"'+1\r\nline two\",\r\n"
            "3,2026-12-22T08:15:03Z,2026-12-22T08:16:03Z,1,,,'@home,'\tx,\r\n");
}

// The apostrophe goes in first and the quotes go around the result: =a,b becomes '=a,b and then
// "'=a,b". Only a first character counts, so a=b stays as it is; a leading carriage return needs
// both, a leading tab only the apostrophe.
TEST(CsvCell, PrefixesFormulasAndQuotesWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"plain", "plain"},       {"=1+2", "'=1+2"},
      {"+1", "'+1"},      {"-1", "'-1"},            {"@a", "'@a"},
      {"\ta", "'\ta"},    {"\ra", "\"'\ra\""},      {"a=b", "a=b"},
      {"a,b", "\"a,b\""}, {"\"", "\"\"\"\""},       {"a\nb", "\"a\nb\""},
      {"=a,b", "\"'=a,b\""}, {"' quoted", "' quoted"},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(CsvCell(text), cell) << text;
}

TEST_F(ExportTest, JsonHoldsTheQuestionnaireAndEveryResponseUnprefixed) {
  std::string text = Export(ExportFormat::kJson);
  nlohmann::json doc = nlohmann::json::parse(text);
  const nlohmann::json& q = doc["questionnaire"];
  EXPECT_EQ(q["file"], "CLUB.QUE");
  EXPECT_EQ(q["version"], 1);
  ASSERT_EQ(q["questions"].size(), 5u);
  // nlohmann::json compares objects by their members, whatever their order; the test of the order
  // parses with ordered_json.
  EXPECT_EQ(q["questions"][1],
            (nlohmann::json{{"number", 2}, {"kind", "phone"}, {"text", "Your \"phone\""}}));
  EXPECT_EQ(q["questions"][2]["text"], "=Café name");
  // The list of versions belongs to an export of every version only.
  EXPECT_FALSE(q.contains("versions"));

  const nlohmann::json& responses = doc["responses"];
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0]["response"], 1);
  EXPECT_EQ(responses[0]["version"], 1);
  EXPECT_EQ(responses[0]["started"], "2026-12-22T08:15:01Z");
  EXPECT_EQ(responses[0]["finished"], "2026-12-22T08:16:01Z");
  EXPECT_EQ(responses[0]["complete"], true);
  EXPECT_EQ(responses[0]["respondent"], "booth");
  EXPECT_EQ(responses[0]["answers"][1], (nlohmann::json{{"number", 2}, {"value", "555-123-4567"}}));
  // An Optional question left empty is present with an empty text, which sets it apart from one
  // not answered.
  EXPECT_EQ(responses[0]["answers"][3], (nlohmann::json{{"number", 4}, {"value", ""}}));
  EXPECT_EQ(responses[1]["finished"], nullptr);
  EXPECT_EQ(responses[1]["complete"], false);
  EXPECT_EQ(responses[1]["respondent"], nullptr);
  // Only the questions answered, values as typed.
  ASSERT_EQ(responses[1]["answers"].size(), 3u);
  // Index 1 holds question 3, because question 2 has no answer: a place in this array is not a
  // question number.
  EXPECT_EQ(responses[1]["answers"][1], (nlohmann::json{{"number", 3}, {"value", "-5"}}));
  EXPECT_EQ(responses[1]["answers"][2]["value"], "+1\r\nline two");
  EXPECT_EQ(responses[2]["answers"][0], (nlohmann::json{{"number", 3}, {"value", "@home"}}));
}

// The members of each object in the order the manual page shows: a
// response, then its times, then its answers.
TEST_F(ExportTest, JsonMembersComeInTheirDocumentedOrder) {
  // The helper adds a fourth response, the one with an invitation member below.
  test::KeepInvitedResponses(*db_, survey_, {true});
  // ordered_json keeps members as they stand in the text; the plain json type sorts them by name
  // and would hide a wrong order.
  const auto doc = nlohmann::ordered_json::parse(Export(ExportFormat::kJson, true));
  const auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& item : object.items()) names.push_back(item.key());
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(keys(doc), (Names{"questionnaire", "responses"}));
  const auto& q = doc["questionnaire"];
  EXPECT_EQ(keys(q), (Names{"file", "version", "questions", "versions"}));
  EXPECT_EQ(keys(q["questions"][0]), (Names{"number", "kind", "text"}));
  EXPECT_EQ(keys(q["versions"][0]), (Names{"version", "questions"}));
  const auto& responses = doc["responses"];
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(keys(responses[0]),
            (Names{"response", "version", "started", "finished", "complete", "respondent", "answers"}));
  EXPECT_EQ(keys(responses[3]), (Names{"response", "version", "started", "finished", "complete",
                                       "respondent", "invitation", "answers"}));
  EXPECT_EQ(keys(responses[0]["answers"][0]), (Names{"number", "value"}));
}

TEST_F(ExportTest, AChangedFileIsANewVersionAndAllExportsEvery) {
  Survey changed = ParseQuestionnaireFile("CLUB.QUE",
                                          "? Member, or guest ?\n\r\n"
                                          "# Your \"phone\"\n\r\n"
                                          ": Your name\n\r\n");
  SurveyVersion second = store_.EnsureVersion(changed);
  std::int64_t d = Respond(second, "", {"Y", "", "Ann"});
  // Run again for response 4; the first three get the same times as before.
  SetTimes();
  survey_ = changed;

  // The current version alone: only its own response, and no version column.
  EXPECT_EQ(Export(ExportFormat::kCsv),
            "response,started,finished,complete,\"Member, or guest ?\",\"Your \"\"phone\"\"\","
            "Your name\r\n" +
                std::to_string(d) + ",2026-12-22T08:15:04Z,,0,Yes,,Ann\r\n");

  // Every version: a column where the wording differs is headed by its number,
  // and each value is shown by the kind of its own version.
  std::string all = Export(ExportFormat::kCsv, true);
  // Question 3 is worded differently in the two versions, so its number heads the column.
  // Questions 4 and 5 exist in version 1 alone and keep their text.
  EXPECT_EQ(all.substr(0, all.find("\r\n")),
            "response,version,started,finished,complete,\"Member, or guest ?\","
            "\"Your \"\"phone\"\"\",Question 3,Anything else,Date of visit");
  EXPECT_NE(all.find("\r\n1,1,2026-12-22T08:15:01Z,2026-12-22T08:16:01Z,1,Yes,555-123-4567,"),
            std::string::npos);
  EXPECT_NE(all.find("\r\n4,2,2026-12-22T08:15:04Z,,0,Yes,,Ann,,\r\n"), std::string::npos) << all;

  nlohmann::json doc = nlohmann::json::parse(Export(ExportFormat::kJson, true));
  EXPECT_EQ(doc["questionnaire"]["version"], 2);
  ASSERT_EQ(doc["questionnaire"]["versions"].size(), 2u);
  EXPECT_EQ(doc["questionnaire"]["versions"][0]["questions"].size(), 5u);
  EXPECT_EQ(doc["responses"].size(), 4u);
  EXPECT_EQ(doc["responses"][3]["version"], 2);
}

// Entries: a column each after their question's, empty where they were not
// asked; in JSON only what was answered, an Optional one left empty as an
// empty text. A changed entry is a new version, its column headed by its
// place where the versions differ.
TEST(ExportEntries, EachHasAColumnAfterItsQuestion) {
  test::TempFolder folder;
  auto db = answers::OpenSqliteDatabase(folder / "TEA.db");
  AnswerStore store(*db);
  // A line that begins with "+" is an entry of the question before it: tea and milk belong to
  // question 1, and the name is question 2.
  const std::string file = "? Tea ?\n\r\n+: Which tea ?\n\r\n+; Milk ?\n\r\n: Name ?\n\r\n";
  const Survey survey = ParseQuestionnaireFile("TEA.QUE", file);
  const SurveyVersion version = store.EnsureVersion(survey);
  const std::int64_t a = store.BeginResponse(version, "");
  store.KeepAnswer(a, 1, "Y");
  store.KeepAnswer(a, AnswerPlace{1, 1}, "Green");
  store.KeepAnswer(a, AnswerPlace{1, 2}, "");
  store.KeepAnswer(a, 2, "Ann");
  store.FinishResponse(a);
  const std::int64_t b = store.BeginResponse(version, "");
  store.KeepAnswer(b, 1, "N");
  store.KeepAnswer(b, 2, "Bob");
  // Both finish times are removed, yet response 1 is still expected with complete 1, so that
  // column does not come from the finish time.
  db->Run("UPDATE responses SET started = '2026-12-22T08:15:00Z', finished = NULL", {});

  const auto exported = [&](const Survey& now, ExportFormat format, bool all) {
    std::string out;
    ExportAnswers(store, now, {format, all}, [&](std::string_view bytes) { out += bytes; });
    return out;
  };
  EXPECT_EQ(exported(survey, ExportFormat::kCsv, false),
            "response,started,finished,complete,Tea ?,Which tea ?,Milk ?,Name ?\r\n"
            "1,2026-12-22T08:15:00Z,,1,Yes,Green,,Ann\r\n"
            "2,2026-12-22T08:15:00Z,,0,No,,,Bob\r\n");

  const nlohmann::json doc = nlohmann::json::parse(exported(survey, ExportFormat::kJson, false));
  const nlohmann::json& questions = doc["questionnaire"]["questions"];
  EXPECT_EQ(questions[0]["entries"],
            (nlohmann::json::array({{{"number", 1}, {"kind", "input"}, {"text", "Which tea ?"}},
                                    {{"number", 2}, {"kind", "optional"}, {"text", "Milk ?"}}})));
  EXPECT_FALSE(questions[1].contains("entries"));
  // The entry member is there only for an answer to an entry; number alone is the question itself.
  EXPECT_EQ(doc["responses"][0]["answers"],
            (nlohmann::json::array({{{"number", 1}, {"value", "Yes"}},
                                    {{"number", 1}, {"entry", 1}, {"value", "Green"}},
                                    {{"number", 1}, {"entry", 2}, {"value", ""}},
                                    {{"number", 2}, {"value", "Ann"}}})));
  EXPECT_EQ(doc["responses"][1]["answers"],
            (nlohmann::json::array({{{"number", 1}, {"value", "No"}}, {{"number", 2}, {"value", "Bob"}}})));

  // The entry reworded, and a third one: a new version.
  const Survey changed = ParseQuestionnaireFile(
      "TEA.QUE", "? Tea ?\n\r\n+: Which teas ?\n\r\n+; Milk ?\n\r\n+@ Since ?\n\r\n: Name ?\n\r\n");
  const SurveyVersion second = store.EnsureVersion(changed);
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.questions, changed.questions);
  // The earlier wording finds version 1 again instead of making a third.
  EXPECT_EQ(store.EnsureVersion(survey).number, 1);
  const std::int64_t c = store.BeginResponse(second, "");
  store.KeepAnswer(c, 1, "Y");
  store.KeepAnswer(c, AnswerPlace{1, 3}, "010203");
  const std::string all = exported(changed, ExportFormat::kCsv, true);
  // Entry 1 of question 1 differs between the versions and is headed 1.1. "Since ?" is asked in
  // version 2 alone, so there is nothing for its text to differ from.
  EXPECT_EQ(all.substr(0, all.find("\r\n")),
            "response,version,started,finished,complete,Tea ?,Question 1.1,Milk ?,Since ?,Name ?");
  // Version 1 has no third entry, so its cell is empty between those of "Milk ?" and "Name ?".
  EXPECT_NE(all.find(",1,Yes,Green,,,Ann\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find(",0,Yes,,,01-02-03,\r\n"), std::string::npos) << all;
}

TEST(ExportUnanswered, AFileNobodyAnsweredExportsItsHeadingsOnly) {
  test::TempFolder folder;
  auto db = answers::OpenSqliteDatabase(folder / "NEW.db");
  AnswerStore store(*db);
  // The questionnaire is only parsed, never given to EnsureVersion, so the store knows no version
  // and JSON shows null for it.
  Survey survey = ParseQuestionnaireFile("NEW.QUE", "? Ready ?\n\r\n");
  std::string csv;
  std::string json;
  ExportAnswers(store, survey, {ExportFormat::kCsv, false}, [&](auto bytes) { csv += bytes; });
  ExportAnswers(store, survey, {ExportFormat::kJson, false}, [&](auto bytes) { json += bytes; });
  EXPECT_EQ(csv, "response,started,finished,complete,Ready ?\r\n");
  nlohmann::json doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc["questionnaire"]["version"], nullptr);
  EXPECT_TRUE(doc["responses"].empty());
  // Reading wrote nothing.
  EXPECT_TRUE(store.Versions("NEW.QUE").empty());
}

}  // namespace
}  // namespace qx::survey
