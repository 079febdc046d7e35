/*
 * Builds questionnaires in memory and compares the text that WriteQuestionnaireFile produces, byte
 * for byte: a marker, a blank, the question and LF CR LF. The marker is a string the caller passes
 * in and gets back changed, so what one call leaves in it can decide the first line of the next.
 * The count in QSTN, up to ten, says how many lines come out, not the number of slots filled.
 */
#include "storage/questionnaire_file.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/save_file.h"

namespace qx {
namespace {

Question MakeQuestion(std::string text, bool yn, bool i, bool d) {
  Question question;
  question.text = std::move(text);
  question.yes_no = yn;
  question.input = i;
  question.date = d;
  return question;
}

TEST(WriteQuestionnaireFile, WritesTheExampleByteForByte) {
  Questionnaire q;
  q.QSTN = 2;
  q.slots[1] = MakeQuestion("Do you operate a BBS ?", true, false, false);
  q.slots[2] = MakeQuestion("What is your first name ?", false, true, false);
  std::string marker;  // the writer's marker register
  std::string out;
  WriteQuestionnaireFile(q, marker, out);
  EXPECT_EQ(out, "? Do you operate a BBS ?\n\r\n: What is your first name ?\n\r\n");
  // A line takes 2 + text + 3 bytes: 2 + 22 + 3 = 27 and 2 + 25 + 3 = 30, together 57.
  EXPECT_EQ(out.size(), 57u);
}

TEST(WriteQuestionnaireFile, EmptyQuestionnaireGivesNoBytes) {
  Questionnaire q;
  q.slots[1] = MakeQuestion("not a question yet", true, false, false);
  std::string marker;  // the writer's marker register
  std::string out;
  WriteQuestionnaireFile(q, marker, out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(marker, "");
}

TEST(WriteQuestionnaireFile, TextsGoOutUnchanged) {
  Questionnaire q;
  q.QSTN = 3;
  q.slots[1] = MakeQuestion("", true, false, false);
  q.slots[2] = MakeQuestion("Name, \"nick\", town", false, true, false);
  // Both yes_no and date are set; the "@" expected below shows that date wins.
  q.slots[3] = MakeQuestion(std::string(255, '\xB0'), true, false, true);
  std::string marker;  // the writer's marker register
  std::string out;
  WriteQuestionnaireFile(q, marker, out);
  const std::string third = "@ " + std::string(255, '\xB0') + "\n\r\n";
  EXPECT_EQ(third.size(), 260u);
  EXPECT_EQ(out, "? \n\r\n: Name, \"nick\", town\n\r\n" + third);
}

TEST(WriteQuestionnaireFile, WritesNoSlotBeyondTheTenth) {
  Questionnaire q;
  q.QSTN = 12;
  for (auto& slot : q.slots) slot = MakeQuestion("x", true, false, false);
  std::string marker;  // the writer's marker register
  std::string out;
  WriteQuestionnaireFile(q, marker, out);
  std::string expected;
  for (int n = 0; n < kMaxQuestions; ++n) expected += "? x\n\r\n";
  EXPECT_EQ(out, expected);
}

// One save writes the save file first; the register it leaves carries over.
TEST(WriteQuestionnaireFile, StartsFromTheMarkerTheSaveFileLeft) {
  Questionnaire q;
  q.QSTN = 2;
  // None of the three flags is set, so this question leaves the marker as it is: the save file
  // writes it empty, and the second call repeats the "@" left by slot 2.
  q.slots[1] = MakeQuestion("When were you born ?", false, false, false);
  q.slots[2] = MakeQuestion("Since when ?", false, false, true);
  std::string marker;  // the writer's marker register
  std::string save;
  WriteSaveFile(q, marker, save);
  EXPECT_EQ(save, "2,0,0,0\r\n\"\",\"When were you born ?\"\r\n\"@\",\"Since when ?\"\r\n");
  std::string que;
  WriteQuestionnaireFile(q, marker, que);
  EXPECT_EQ(que, "@ When were you born ?\n\r\n@ Since when ?\n\r\n");
  EXPECT_EQ(marker, "@");
}

}  // namespace
}  // namespace qx
