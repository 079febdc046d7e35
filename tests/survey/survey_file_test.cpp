/*
 * Feeds questionnaire bytes to the parser, straight from memory or through files in a temporary
 * folder, and compares the resulting questions or the start of the error text. QuestionsOf reduces
 * a parsed survey to kind and text, checking the numbering on the way, so the tables of cases need
 * not spell out numbers. The last test covers the database path derived from a questionnaire's
 * path.
 */
#include "survey/survey_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_folder.h"

namespace qx::survey {
namespace {

using answers::Kind;

// Holds no number, because QuestionsOf checks numbers against position. The defaulted comparison
// is what lets EXPECT_EQ compare whole vectors.
struct Question {
  Kind kind;
  std::string text;
  bool operator==(const Question&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Question; without it a failed comparison would print raw bytes.
void PrintTo(const Question& q, std::ostream* out) {
  *out << answers::KindName(q.kind) << " \"" << q.text << "\"";
}

std::vector<Question> QuestionsOf(const answers::Survey& survey) {
  std::vector<Question> out;
  // Numbers must run 1, 2, 3 without gaps, in file order.
  int expected_number = 1;
  for (const answers::SurveyQuestion& q : survey.questions) {
    EXPECT_EQ(q.number, expected_number++);
    out.push_back({q.kind, q.text});
  }
  return out;
}

struct GoodFile {
  std::string label;
  std::string bytes;
  std::vector<Question> questions;
};

TEST(ParseSurveyFile, ReadsGoodFiles) {
  std::string ten;
  std::vector<Question> ten_questions;
  for (int i = 0; i < 10; ++i) {
    ten += ": Q" + std::to_string(i) + "\n\r\n";
    ten_questions.push_back({Kind::kInput, "Q" + std::to_string(i)});
  }
  const std::vector<GoodFile> cases = {
      {"as qxgen writes it",
       "? Do you operate a BBS ?\n\r\n: What is your first name ?\n\r\n",
       {{Kind::kYesNo, "Do you operate a BBS ?"}, {Kind::kInput, "What is your first name ?"}}},
      {"every marker",
       "? a\n\r\n# b\n\r\n: c\n\r\n; d\n\r\n@ e\n\r\n",
       {{Kind::kYesNo, "a"}, {Kind::kPhoneNumber, "b"}, {Kind::kInput, "c"},
        {Kind::kOptional, "d"}, {Kind::kDate, "e"}}},
      {"CR LF, LF and no end on the last line",
       "? a\r\n# b\n: c",
       {{Kind::kYesNo, "a"}, {Kind::kPhoneNumber, "b"}, {Kind::kInput, "c"}}},
      {"no kind yet, and empty texts",
       " Just a heading\n\r\n \n\r\n? \n\r\n",
       {{Kind::kNone, "Just a heading"}, {Kind::kNone, ""}, {Kind::kYesNo, ""}}},
      {"texts kept as written, blanks included",
       ":  two, \"quoted\"; blanks  \n\r\n",
       {{Kind::kInput, " two, \"quoted\"; blanks  "}}},
      {"code page 437 becomes UTF-8",
       ": Caf\x82 \xAB\xDB\xB2\xBB \x01\x9C\n\r\n",
       {{Kind::kInput, "Café ½█▓╗ ☺£"}}},
      {"the end-of-data byte ends the file",
       "? a\n\r\n\x1a: ignored\n\r\n",
       {{Kind::kYesNo, "a"}}},
      {"ten questions", ten, ten_questions},
  };
  for (const GoodFile& c : cases) {
    SCOPED_TRACE(c.label);
    answers::Survey survey = ParseSurveyFile("SURVEY.QUE", c.bytes);
    EXPECT_EQ(survey.name, "SURVEY.QUE");
    EXPECT_EQ(QuestionsOf(survey), c.questions);
  }
}

TEST(ParseSurveyFile, RefusesBadFilesNamingTheLine) {
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "? q\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "SURVEY.QUE: the file is empty"},
      {"\x1a? a\n\r\n", "SURVEY.QUE: the file is empty"},
      {"? a\n\r\n! b\n\r\n", "SURVEY.QUE, line 2: begins with \"!\""},
      {"Do you?\n\r\n", "SURVEY.QUE, line 1: begins with \"D\""},
      {"? a\n\r\n\x82 b\n\r\n", "SURVEY.QUE, line 2: begins with 0x82"},
      {"?a\n\r\n", "SURVEY.QUE, line 1: the marker \"?\" is not followed by a blank"},
      {"? a\n\r\n#\n\r\n", "SURVEY.QUE, line 2: the marker \"#\" is not followed by a blank"},
      {"? a\n\r\n\n\r\n? b\n\r\n", "SURVEY.QUE, line 2: an empty line"},
      {eleven, "SURVEY.QUE, line 11: more than 10 questions"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      ParseSurveyFile("SURVEY.QUE", bytes);
      // Reached only when nothing was thrown; the message then tells which refusal was expected.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const SurveyFileError& error) {
      // rfind with position 0 matches only at the start, so the error may go on after the expected
      // text.
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
}

TEST(ReadSurveyFile, NamesTheSurveyByItsFileAndErrorsByItsPath) {
  test::TempFolder folder;
  std::string path = folder.Write("SURVEY.QUE", "? a\n\r\n");
  // The survey takes the bare file name, while the errors below carry the whole path.
  EXPECT_EQ(ReadSurveyFile(path).name, "SURVEY.QUE");

  std::string bad = folder.Write("BAD.QUE", "? a\n\r\nx\n\r\n");
  // Bad content, a missing file and a folder opened as a file all have to arrive as
  // SurveyFileError.
  for (const auto& [where, message] :
       std::vector<std::pair<std::string, std::string>>{
           {bad, bad + ", line 2: begins with \"x\""},
           {folder / "NONE.QUE", folder / "NONE.QUE" + ": cannot read the questionnaire file: No such file"},
           {folder.path().string(), folder.path().string() + ": cannot read the questionnaire file: Is a directory"},
       }) {
    try {
      ReadSurveyFile(where);
      ADD_FAILURE() << "read " << where;
    } catch (const SurveyFileError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
}

TEST(DefaultDatabasePath, ReplacesTheExtension) {
  EXPECT_EQ(DefaultDatabasePath("SURVEY.QUE"), "SURVEY.db");
  EXPECT_EQ(DefaultDatabasePath("/srv/polls/club.que"), "/srv/polls/club.db");
  // The dot in the folder name is no extension, so .db is appended here instead of replacing
  // anything.
  EXPECT_EQ(DefaultDatabasePath("dir.d/SURVEY"), "dir.d/SURVEY.db");
}

}  // namespace
}  // namespace qx::survey
