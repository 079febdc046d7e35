/*
 * Runs questionnaires through the writer and the parser and compares both the exact bytes and what
 * is read from them. A table row fills a Questionnaire, WriteQuestionnaireFile turns it and a
 * starting marker into bytes and a final marker, and ParseQuestionnaireFile turns those bytes into
 * a Survey. ReadBack reduces the Survey to nested Read values, so one comparison covers kinds,
 * texts and branch questions. The marker register is the state that carries over from line to
 * line: a question without a flag is written with the marker left in it. Further tables give the
 * parser hand-made bytes, both ones it takes and ones it refuses with an exact message.
 */
#include "format/questionnaire_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/flag_markers.h"

namespace qx {
namespace {

using test::MakeEntry;
using test::MakeQuestion;

// A question (or an entry) as qxsurvey reads it.
struct Read {
  QuestionType kind;
  std::string text;  // UTF-8
  // Stays one level deep in practice, since ReadBack fills it for questions and not for their
  // entries.
  std::vector<Read> entries = {};
  bool operator==(const Read&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. It calls
// itself for the entries, so a question prints as its kind and text, then " +" before each branch
// question.
void PrintTo(const Read& r, std::ostream* out) {
  *out << KindOf(r.kind).name << " \"" << r.text << "\"";
  for (const Read& entry : r.entries) {
    *out << " +";
    PrintTo(entry, out);
  }
}

// Drops the numbers from the result after checking them here: questions count from 1 through the
// survey, and entries start again at 1 under each question. A gap or a repeat fails the test
// although Read has no field for it.
std::vector<Read> ReadBack(const Survey& survey) {
  std::vector<Read> out;
  int expected_number = 1;
  for (const SurveyQuestion& q : survey.questions) {
    EXPECT_EQ(q.number, expected_number++);
    out.push_back({q.kind, q.text});
    int expected_entry = 1;
    for (const SurveyEntry& entry : q.entries) {
      EXPECT_EQ(entry.number, expected_entry++);
      out.back().entries.push_back({entry.kind, entry.text});
    }
  }
  return out;
}

// The input side of a row, in the writer's terms: text in code page 437 and one marker character
// for each flag to set. "?@" sets two flags, "" sets none.
struct Slot {
  std::string text;  // code page 437
  std::string markers;
  std::vector<BranchEntry> entries = {};
};

struct RoundTrip {
  std::string label;
  // How many questions count, apart from how many slots are filled: one row asks for 12 with ten
  // slots and still gets ten lines.
  float qstn;
  std::vector<Slot> slots;      // slots 1, 2, ... (at most ten)
  std::string register_before;  // the marker register the writer starts from
  std::string bytes;            // what qxgen writes
  // The marker of the last question written, or the starting one if no question set a flag. Branch
  // questions do not change it.
  std::string register_after;
  std::vector<Read> read;       // what qxsurvey reads of it
};

// What qxgen's Save writes is what qxsurvey reads: texts, markers, lines
// without a kind, the line end, the limit of ten questions, and the branch
// questions of a question written as Yes or No.
TEST(QuestionnaireFile, WhatQxgenWritesQxsurveyReads) {
  using enum QuestionType;
  std::vector<Slot> ten;
  std::string ten_lines;
  std::vector<Read> ten_read;
  for (int n = 1; n <= kMaxQuestions; ++n) {
    ten.push_back({"Q" + std::to_string(n), ":"});
    // Each line ends in LF CR LF, and the parser has to take these three bytes as one line end.
    ten_lines += ": Q" + std::to_string(n) + "\n\r\n";
    ten_read.push_back({kInput, "Q" + std::to_string(n)});
  }
  // One code page byte becomes three UTF-8 bytes here, so a text of 255 characters is read back as
  // 765 bytes. A length limit counted in UTF-8 bytes would cut it.
  std::string shades;  // 255 x U+2591
  for (int i = 0; i < 255; ++i) shades += "\u2591";
  // Ten branch questions of every kind under a tenth question.
  std::vector<Slot> ten_with_entries = ten;
  // The tenth question has to become a Yes or No question, or the writer would leave its entries
  // out.
  ten_with_entries.back().markers = "?";
  // Cuts the shared text just before its last line and puts the same question back with the other
  // marker. Searching from the end for ": Q10" finds that line alone.
  std::string ten_entries_lines = ten_lines.substr(0, ten_lines.rfind(": Q10")) + "? Q10\n\r\n";
  std::vector<Read> ten_entries_read = ten_read;
  ten_entries_read.back().kind = kYesNo;
  const std::string kinds = "?#:;@";
  for (int k = 1; k <= kMaxBranchEntries; ++k) {
    // Entries 1 to 5 take one marker each from the string, and 6 to 10 take none. So entry 1 is
    // written as "+? E1" and entry 6 as "+ E6".
    const std::string marker = k <= 5 ? kinds.substr(static_cast<std::size_t>(k - 1), 1) : "";
    // The last entry also carries a byte above ASCII, 0x82, which is read back as é. This shows
    // that branch texts are converted like question texts.
    const std::string text = "E" + std::to_string(k) + (k == 10 ? " \x82" : "");
    ten_with_entries.back().entries.push_back(MakeEntry(text, marker));
    ten_entries_lines += "+" + marker + " " + text + "\n\r\n";
    ten_entries_read.back().entries.push_back(
        {k <= 5 ? *KindOfMarker(marker[0]) : kNone, "E" + std::to_string(k) + (k == 10 ? " \u00e9" : "")});
  }
  // The columns are label, count, slots, register before, bytes, register after and what is read.
  // To trace one: with ";" in the register and two slots without flags, both lines begin with ";",
  // the register still holds ";", and both questions are read as optional.
  const std::vector<RoundTrip> cases = {
      {"the example", 2, {{"Do you operate a BBS ?", "?"}, {"What is your first name ?", ":"}}, "",
       "? Do you operate a BBS ?\n\r\n: What is your first name ?\n\r\n", ":",
       {{kYesNo, "Do you operate a BBS ?"}, {kInput, "What is your first name ?"}}},
      {"every marker", 5, {{"a", "?"}, {"b", "#"}, {"c", ":"}, {"d", ";"}, {"e", "@"}}, "",
       "? a\n\r\n# b\n\r\n: c\n\r\n; d\n\r\n@ e\n\r\n", "@",
       {{kYesNo, "a"}, {kPhoneNumber, "b"}, {kInput, "c"}, {kOptional, "d"}, {kDate, "e"}}},
      {"several flags: the last marker wins", 1, {{"Both", "?@"}}, "", "@ Both\n\r\n", "@",
       {{kDate, "Both"}}},
      {"no kind, and an empty register: a line without a kind", 2, {{"A heading", ""}, {"b", "#"}},
       "", " A heading\n\r\n# b\n\r\n", "#", {{kNone, "A heading"}, {kPhoneNumber, "b"}}},
      {"no kind takes the register's marker", 2, {{"a", ""}, {"b", ""}}, ";", "; a\n\r\n; b\n\r\n",
       ";", {{kOptional, "a"}, {kOptional, "b"}}},
      {"texts as typed: empty, blanks, commas and quotes", 3,
       {{"", "?"}, {"  Name, \"nick\"; town  ", ":"}, {"", ""}}, "",
       "? \n\r\n:   Name, \"nick\"; town  \n\r\n: \n\r\n", ":",
       {{kYesNo, ""}, {kInput, "  Name, \"nick\"; town  "}, {kInput, ""}}},
      {"a line without a kind keeps its text's blanks", 1, {{" indented", ""}}, "",
       "  indented\n\r\n", "", {{kNone, " indented"}}},
      {"code page 437 becomes UTF-8", 1, {{"Caf\x82 \xAB\xDB\xB2\xBB \x01\x9C", ":"}}, "",
       ": Caf\x82 \xAB\xDB\xB2\xBB \x01\x9C\n\r\n", ":", {{kInput, "Café ½█▓╗ ☺£"}}},
      {"the longest text", 1, {{std::string(255, '\xB0'), "@"}}, "",
       "@ " + std::string(255, '\xB0') + "\n\r\n", "@", {{kDate, shades}}},
      {"a count past ten: no slot past the tenth", 12, ten, "", ten_lines, ":", ten_read},
      {"branch questions under their Yes or No question, each of its own kind", 2,
       {{"Tea ?", "?", {MakeEntry("Which tea ?", ":"), MakeEntry("A note", ""), MakeEntry("", "@")}},
        {"Name ?", ":", {}}},
       "", "? Tea ?\n\r\n+: Which tea ?\n\r\n+ A note\n\r\n+@ \n\r\n: Name ?\n\r\n", ":",
       {{kYesNo, "Tea ?", {{kInput, "Which tea ?"}, {kNone, "A note"}, {kDate, ""}}}, {kInput, "Name ?"}}},
      {"ten branch questions of every kind under the tenth question", 10, ten_with_entries, "",
       ten_entries_lines, "?", ten_entries_read},
      {"a question written with another marker keeps its branch questions out", 2,
       {{"Both ?", "?;", {MakeEntry("Left out", ":")}}, {"No kind", "", {MakeEntry("Milk ?", "?")}}},
       "?", "; Both ?\n\r\n; No kind\n\r\n", ";", {{kOptional, "Both ?"}, {kOptional, "No kind"}}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.label);
    Questionnaire q;
    q.QSTN = c.qstn;
    for (std::size_t n = 0; n < c.slots.size(); ++n) {
      // Slots are numbered from 1, while the vector starts at 0. Slot 0 is left as it was built.
      q.slots[n + 1] = MakeQuestion(c.slots[n].text, c.slots[n].markers);
      q.slots[n + 1].entries = c.slots[n].entries;
    }
    const WrittenFile written = WriteQuestionnaireFile(q, c.register_before);
    EXPECT_EQ(written.bytes, c.bytes);
    EXPECT_EQ(written.marker, c.register_after);
    // Parses the bytes just written, not the expected ones, so the read check depends on the real
    // output.
    const Survey survey = ParseQuestionnaireFile("SURVEY.QUE", written.bytes);
    EXPECT_EQ(survey.name, "SURVEY.QUE");
    EXPECT_EQ(ReadBack(survey), c.read);
  }
}

TEST(QuestionnaireFile, AnEmptyQuestionnaireWritesAFileQxsurveyRefuses) {
  Questionnaire q;
  // The count is left at its default here, so a filled slot alone does not make a question. The
  // writer gives back no bytes and hands the register through unchanged.
  q.slots[1] = MakeQuestion("not a question yet", "?");
  const WrittenFile written = WriteQuestionnaireFile(q, "#");
  EXPECT_EQ(written.bytes, "");
  EXPECT_EQ(written.marker, "#");
  EXPECT_THROW(ParseQuestionnaireFile("SURVEY.QUE", written.bytes), QuestionnaireFileError);
}

// A question written as Yes or No is followed by its branch questions, each
// "+", its marker (none for no kind), a blank and its text; one written with
// another marker keeps them out, as they would never be asked. They leave
// the marker register alone.
TEST(QuestionnaireFile, BranchQuestionsFollowTheirYesOrNoQuestion) {
  Questionnaire q;
  q.QSTN = 3;
  q.slots[1] = MakeQuestion("Tea ?", "?");
  q.slots[1].entries = {MakeEntry("Which tea ?", ":"), MakeEntry("Note", ""), MakeEntry("", "@")};
  // With both flags set the later one wins, so the line begins with ";". That marker stays in the
  // register, and question 3, which has no flag, becomes optional too and loses its entry.
  q.slots[2] = MakeQuestion("Both ?", "?;");  // written as Optional
  q.slots[2].entries = {MakeEntry("left out", ":")};
  q.slots[3] = MakeQuestion("No kind", "");  // takes the register's marker
  q.slots[3].entries = {MakeEntry("Milk ?", "?")};
  const std::string tea = "? Tea ?\n\r\n+: Which tea ?\n\r\n+ Note\n\r\n+@ \n\r\n";
  const WrittenFile written = WriteQuestionnaireFile(q, "?");
  EXPECT_EQ(written.bytes, tea + "; Both ?\n\r\n; No kind\n\r\n");
  EXPECT_EQ(written.marker, ";");
  // Clearing this flag leaves Yes or No as the kind of question 2. Its entry now appears, "?"
  // stays in the register, and question 3 takes it and writes its own entry as well.
  q.slots[2].optional = false;
  EXPECT_EQ(WriteQuestionnaireFile(q, "").bytes,
            tea + "? Both ?\n\r\n+: left out\n\r\n? No kind\n\r\n+? Milk ?\n\r\n");
}

TEST(QuestionnaireFileLine, GivesALineOfEachKind) {
  using enum QuestionType;
  EXPECT_EQ(QuestionnaireFileLine(kDate, "When ?"), "@ When ?\n\r\n");
  EXPECT_EQ(QuestionnaireFileLine(kNone, "A heading"), " A heading\n\r\n");
  for (QuestionType type : {kNone, kYesNo, kPhoneNumber, kInput, kOptional, kDate}) {
    SCOPED_TRACE(KindOf(type).name);
    // The text starts with a blank on purpose. For a line without a kind the bytes are two blanks
    // and x: the first stands where a marker would, and the second must survive as part of the
    // text.
    EXPECT_EQ(ReadBack(ParseQuestionnaireFile("F.QUE", QuestionnaireFileLine(type, " x"))),
              (std::vector<Read>{{type, " x"}}));
  }
}

struct OtherFile {
  std::string label;
  std::string bytes;
  std::vector<Read> read;
};

// Files written by hand: the other line ends, the end-of-data byte.
TEST(ParseQuestionnaireFile, TakesOtherLineEndsAndTheEndOfData) {
  using enum QuestionType;
  // In the last row "+?  b " gives the text " b ": one blank after the marker is the separator,
  // and the others belong to the text. "+  " has no marker, so its first blank says so and the
  // second is the text.
  const std::vector<OtherFile> cases = {
      {"CR LF, LF and no end on the last line", "? a\r\n# b\n: c",
       {{kYesNo, "a"}, {kPhoneNumber, "b"}, {kInput, "c"}}},
      {"a blank line without a kind", " \n\r\n? \n\r\n", {{kNone, ""}, {kYesNo, ""}}},
      {"the end-of-data byte ends the file", "? a\n\r\n\x1a: ignored\n\r\n", {{kYesNo, "a"}}},
      {"branch questions with other line ends, a Yes or No one, blanks kept", "? a\r\n+?  b \n+  \n? c\n+; d",
       {{kYesNo, "a", {{kYesNo, " b "}, {kNone, " "}}}, {kYesNo, "c", {{kOptional, "d"}}}}},
  };
  for (const OtherFile& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadBack(ParseQuestionnaireFile("SURVEY.QUE", c.bytes)), c.read);
  }
}

TEST(ParseQuestionnaireFile, NamesTheSurveyByTheFilesOwnName) {
  // The directory is dropped from the survey's name but kept in error messages, as the second half
  // shows.
  const Survey survey = ParseQuestionnaireFile("/srv/polls/CLUB.QUE", "? a\n\r\n");
  EXPECT_EQ(survey.name, "CLUB.QUE");
  try {
    ParseQuestionnaireFile("/srv/polls/CLUB.QUE", "x\n\r\n");
    ADD_FAILURE() << "accepted";
  } catch (const QuestionnaireFileError& error) {
    // A search limited to position 0 tests for a prefix, so the wording after the line number is
    // left open here.
    EXPECT_EQ(std::string(error.what()).rfind("/srv/polls/CLUB.QUE, line 1: ", 0), 0u)
        << error.what();
  }
}

TEST(ParseQuestionnaireFile, RefusesBadFilesNamingTheLine) {
  // The tail shared by the messages about a wrong first character, which list the markers that
  // would have been accepted.
  const std::string markers =
      ", not one of the markers \"?\", \"#\", \":\", \";\", \"@\" or a blank";
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "? q\n\r\n";
  std::string eleven_entries;
  for (int i = 0; i < 11; ++i) eleven_entries += "+: e\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "SURVEY.QUE: the file is empty"},
      {"\x1a? a\n\r\n", "SURVEY.QUE: the file is empty"},
      {"? a\n\r\n! b\n\r\n", "SURVEY.QUE, line 2: begins with \"!\"" + markers},
      {"Do you?\n\r\n", "SURVEY.QUE, line 1: begins with \"D\"" + markers},
      {"? a\n\r\n\x82 b\n\r\n", "SURVEY.QUE, line 2: begins with 0x82" + markers},
      {"\t? a\n\r\n", "SURVEY.QUE, line 1: begins with 0x09" + markers},
      {"?a\n\r\n", "SURVEY.QUE, line 1: the marker \"?\" is not followed by a blank"},
      {"? a\n\r\n#\n\r\n", "SURVEY.QUE, line 2: the marker \"#\" is not followed by a blank"},
      {"? a\n\r\n\n\r\n? b\n\r\n", "SURVEY.QUE, line 2: an empty line, where a question was expected"},
      {"? a\n\r\n\r\n", "SURVEY.QUE, line 2: an empty line, where a question was expected"},
      {eleven, "SURVEY.QUE, line 11: more than 10 questions"},
      {"+: a\n\r\n? b\n\r\n", "SURVEY.QUE, line 1: a branch question before any question"},
      {"? a\n\r\n: b\n\r\n+: c\n\r\n",
       "SURVEY.QUE, line 3: a branch question after question 2, which is not a Yes or No question"},
      {" a\n\r\n+: c\n\r\n",
       "SURVEY.QUE, line 2: a branch question after question 1, which is not a Yes or No question"},
      {"? a\n\r\n" + eleven_entries,
       "SURVEY.QUE, line 12: more than 10 branch questions of question 1"},
      {"? a\n\r\n+\n\r\n", "SURVEY.QUE, line 2: \"+\" is not followed by a marker or a blank"},
      {"? a\n\r\n+x\n\r\n", "SURVEY.QUE, line 2: \"+\" is followed by \"x\"" + markers},
      {"? a\n\r\n++ b\n\r\n", "SURVEY.QUE, line 2: \"+\" is followed by \"+\"" + markers},
      {"? a\n\r\n+:b\n\r\n", "SURVEY.QUE, line 2: the marker \":\" is not followed by a blank"},
  };
  for (const auto& [bytes, message] : cases) {
    try {
      ParseQuestionnaireFile("SURVEY.QUE", bytes);
      // Records the failure without leaving the loop, so the later rows still run.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const QuestionnaireFileError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace qx
