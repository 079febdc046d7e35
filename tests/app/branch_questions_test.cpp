// The branch questions mode: entry after a Yes at the branch prompt,
// modification, the listing, the test run, and Save and Load of the whole
// program, with and without the mode.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "editing/editing.h"
#include "review/review.h"
#include "storage/rescue.h"
#include "support/entry_screen.h"
#include "support/program.h"
#include "support/scratch_folder.h"

namespace qx::test {
namespace {

const std::string kTypeEntries = "Type in the branch questions below (an empty line ends them).";

// A program in the branch questions mode, writing from row 1 in light cyan.
struct BranchSession : Session {
  BranchSession() {
    work.branches = true;
    console.SetColor(color::kLightCyan);
  }
};

// --- Entry ----------------------------------------------------------------

TEST(BranchQuestionEntry, AYesTakesBranchQuestionsUntilAnEmptyLine) {
  BranchSession s;
  // A Yes or No branch question gets no branch prompt of its own.
  s.term.Type("Tea ?\r1y" "With milk ?\r1" "\r" "\r");
  AddQuestions(s.console, s.work);

  std::vector<std::string> rows = {"", kTypeIn, " 1 ) Tea ?"};
  rows.insert(rows.end(), kKindMenu.begin(), kKindMenu.end());
  rows.insert(rows.end(), {kBranch, kTypeEntries, " 1.1 ) With milk ?"});
  rows.insert(rows.end(), kKindMenu.begin(), kKindMenu.end());
  rows.insert(rows.end(), {" 1.2 )", "", kTypeIn, " 2 )"});
  EXPECT_EQ(ScreenText(s.screen()), Joined(rows));
  EXPECT_EQ(RowText(s.screen(), 12, 1, 7), " 1.1 ) ");
  EXPECT_EQ(s.q.QSTN, 1.0f);
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "?");
  EXPECT_EQ(EntriesOf(s.q.slots[1]), "?With milk ?|");
  EXPECT_EQ(s.term.keys_left(), 0u);
}

TEST(BranchQuestionEntry, TheTenthEndsThemAndEntryGoesOn) {
  BranchSession s;
  s.q.QSTN = 9;  // question 10, whose numbers take two digits
  s.term.Type("Tea ?\r1y");
  const std::string kinds = "12345x1234";  // each entry's key on the kind menu
  for (std::size_t k = 1; k <= 10; ++k) {
    s.term.Type("E" + std::to_string(k) + "\r");
    s.term.Type(Key::Char(static_cast<std::uint8_t>(kinds[k - 1])));
  }
  // No eleventh prompt: the next key is the next question's, which there
  // is no slot for, so entry ends.
  AddQuestions(s.console, s.work);

  EXPECT_EQ(EntriesOf(s.q.slots[10]), "?E1|#E2|:E3|;E4|@E5|E6|?E7|#E8|:E9|;E10|");
  EXPECT_EQ(s.q.QSTN, 10.0f);
  EXPECT_EQ(s.term.keys_left(), 0u);
  // The last entry's number, then its kind menu and the end of entry.
  EXPECT_EQ(s.Row(17), " 10.10 ) E10");
  EXPECT_EQ(Rows(s.screen(), 18, 24), Joined(kKindMenu) + "\n");
}

struct NoEntriesCase {
  const char* name;
  std::string keys;
  std::string markers;
};

class BranchEntryNone : public ::testing::TestWithParam<NoEntriesCase> {};

// The slot held branch questions of a longer questionnaire loaded earlier:
// the new question keeps none of them.
TEST_P(BranchEntryNone, LeavesTheQuestionNone) {
  BranchSession s;
  s.SetQuestion(1, "old", "?");
  s.q.slots[1].entries = {MakeEntry("old entry", ":")};
  s.term.Type(GetParam().keys);
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.slots[1].text, "New ?");
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), GetParam().markers);
  EXPECT_EQ(EntriesOf(s.q.slots[1]), "");
  EXPECT_EQ(s.term.keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, BranchEntryNone,
                         ::testing::Values(NoEntriesCase{"No", "New ?\r1n\r", "?"},
                                           NoEntriesCase{"YesThenAnEmptyLine", "New ?\r1y\r\r", "?"},
                                           // The flag left in the slot brings the prompt.
                                           NoEntriesCase{"AnotherKindOverAnOldYesOrNo", "New ?\r3N\r", "?:"}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Modification -----------------------------------------------------------

struct ModifyCase {
  const char* name;
  std::string keys;  // after "1\r", the question's number
  std::string text;
  std::string markers;
  std::string entries;
};

class BranchModification : public ::testing::TestWithParam<ModifyCase> {};

TEST_P(BranchModification, TheNewKindDecidesTheBranchQuestions) {
  const ModifyCase& c = GetParam();
  BranchSession s;
  s.SetQuestion(1, "Tea ?", "?");
  s.q.slots[1].entries = {MakeEntry("Which tea ?", ":"), MakeEntry("With milk ?", "?")};
  s.q.QSTN = 1;
  s.term.Type("1\r" + c.keys);
  ModifyQuestion(s.console, s.work);
  EXPECT_EQ(s.q.slots[1].text, c.text);
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), c.markers);
  EXPECT_EQ(EntriesOf(s.q.slots[1]), c.entries);
  EXPECT_EQ(s.term.keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BranchModification,
    ::testing::Values(ModifyCase{"YesOrNoAndYes", "Coffee ?\r1y" "Sugar ?\r4" "\r", "Coffee ?", "?", ";Sugar ?|"},
                      ModifyCase{"YesOrNoAndNo", "Coffee ?\r1n", "Coffee ?", "?", ""},
                      ModifyCase{"AnotherKind", "Coffee ?\r5", "Coffee ?", "@", ""},
                      ModifyCase{"NoKind", "Coffee ?\rx", "Coffee ?", "", ""},
                      // An empty text changes nothing else.
                      ModifyCase{"EmptyText", "\r", "", "?", ":Which tea ?|?With milk ?|"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BranchModificationScreen, EntriesAreNumberedByTheSlot) {
  BranchSession s;
  s.SetQuestion(1, "a", ":");
  s.SetQuestion(2, "Tea ?", "?");
  s.SetQuestion(3, "c", ":");
  s.q.QSTN = 3;
  s.term.Type("2.5\rCoffee ?\r1y" "Sugar ?\r4" "\r");  // 2.5 picks slot 2
  ModifyQuestion(s.console, s.work);
  EXPECT_EQ(Rows(s.screen(), 12, 14), Joined({kBranch, kTypeEntries, " 2.1 ) Sugar ?"}));
  EXPECT_EQ(EntriesOf(s.q.slots[2]), ";Sugar ?|");
}

// --- Listing and test run ---------------------------------------------------

// Question 1, Yes or No, with three branch questions; question 2 Optional.
void SetTea(Session& s) {
  s.SetQuestion(1, "Tea ?", "?");
  s.q.slots[1].entries = {MakeEntry("Which tea ?", ":"), MakeEntry("With milk ?", "?"), MakeEntry("Note", "")};
  s.SetQuestion(2, "Name ?", ";");
  s.q.QSTN = 2;
}

TEST(BranchListing, EntriesUnderTheirQuestionBeforeItsWait) {
  BranchSession s;
  s.StartBelowMenu();
  SetTea(s);
  const std::string before = Describe(s.q);
  s.term.TypeLater("ab");
  ViewQuestionnaire(s.console, s.work);

  ASSERT_EQ(s.term.frames.size(), 2u);
  EXPECT_EQ(Rows(s.term.frames[0], 12, 19),
            "Q:  1 ) Tea ?\n A: Yes or No\nQ:  1.1 ) Which tea ?\n A: Input\n"
            "Q:  1.2 ) With milk ?\n A: Yes or No\nQ:  1.3 ) Note\n");
  EXPECT_EQ(Rows(s.term.frames[1], 19, 21), "Q:  2 ) Name ?\n A: Optional\n");
  EXPECT_EQ(s.term.keys_left(), 0u);
  EXPECT_EQ(Describe(s.q), before);
}

struct TryCase {
  const char* name;
  std::string keys;
  std::vector<std::string> rows;  // from row 1
};

class BranchTestRun : public ::testing::TestWithParam<TryCase> {};

TEST_P(BranchTestRun, AsksTheEntriesAfterAYesOnly) {
  BranchSession s;
  SetTea(s);
  const std::string before = Describe(s.q);
  s.term.Type(GetParam().keys);
  s.term.Type("!");  // must stay for the main menu
  TestQuestionnaire(s.console, s.work, 0);
  EXPECT_EQ(ScreenText(s.screen()), Joined(GetParam().rows));
  EXPECT_EQ(s.ColorOf(5, 1), color::kBrightWhite);
  EXPECT_EQ(s.term.keys_left(), 1u);
  EXPECT_EQ(Describe(s.q), before);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BranchTestRun,
    ::testing::Values(TryCase{"Yes", "y" "\rGreen\r" "x" "N" "Ann\r",
                              {"", "Tea ?", "Yes", "", "Which tea ?", "", " Green", "", "With milk ?", "No", "",
                               "Note", "", "Name ?", " Ann"}},
                      TryCase{"No", "n" "Ann\r", {"", "Tea ?", "No", "", "Name ?", " Ann"}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Save and Load ----------------------------------------------------------

// Typed from the title screen on in the mode: question 1 with two branch
// questions, question 2, back to the main menu.
const std::string kTypeTea =
    "k31" "Tea ?\r1y" "Which tea ?\r3" "With milk ?\r1" "\r" "Name ?\r3" "\r";
const std::string kTeaSave =
    "2,0,1,0\r\n"
    "\"?\",\"Tea ?\"\r\n"
    "\"+\"\r\n"
    "2\r\n"
    "\":\",\"Which tea ?\"\r\n"
    "\"?\",\"With milk ?\"\r\n"
    "\"+\"\r\n"
    "\":\",\"Name ?\"\r\n";
const std::string kTeaQue =
    "? Tea ?\n\r\n"
    "+: Which tea ?\n\r\n"
    "+? With milk ?\n\r\n"
    ": Name ?\n\r\n";

TEST(BranchFiles, SavedLoadedAndSavedAgainByteForByte) {
  ScratchFolder temp;
  BranchSession s;
  s.term.Type(kTypeTea + "2tea\rY" "1tea\rY" "2again\rY" "Q");
  EXPECT_EQ(s.Run().end, Outcome::End::kQuit);
  EXPECT_EQ(ReadBytes(temp / "TEA.QE1"), kTeaSave);
  EXPECT_EQ(ReadBytes(temp / "TEA.QUE"), kTeaQue);
  EXPECT_EQ(ReadBytes(temp / "AGAIN.QE1"), kTeaSave);
  EXPECT_EQ(ReadBytes(temp / "AGAIN.QUE"), kTeaQue);
  // The load kept the block with its question: nothing shown, nothing
  // counted.
  EXPECT_EQ(EntriesOf(s.q.slots[1]), ":Which tea ?|?With milk ?|");
  EXPECT_EQ(s.q.WW, 1.0f);
  EXPECT_EQ(s.work.branch.yes_no + s.work.branch.input, 0.0f);
}

// Without the mode, the file loads as any save file with a block: each
// entry shown and a pause after it; the next save writes no block.
TEST(BranchFiles, WithoutTheModeLoadShowsAndASaveDrops) {
  ScratchFolder temp;
  WriteBytes(temp / "TEA.QE1", kTeaSave);
  Session s;
  s.term.Type("k" "1tea\rY");
  s.term.TypeLater("xx");  // the pauses'; the menu then reads them and draws itself again
  s.term.TypeLater("2plain\rY" "Q");
  EXPECT_EQ(s.Run().end, Outcome::End::kQuit);

  // The first entry follows the confirmation on its line.
  std::vector<std::string> pauses;
  for (const Screen& frame : s.term.frames) {
    if (RowTrimmed(frame, 16) == ": 0  0  1  0  0") pauses.push_back(Rows(frame, 15, 18));
  }
  const std::string first = "You wish to load tea.QUE is this correct [Y/n]: Which tea ?\n: 0  0  1  0  0\n";
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[0], first + "\n");
  EXPECT_EQ(pauses[1], first + "With milk ?\n? 1  0  1  0  0");

  EXPECT_EQ(EntriesOf(s.q.slots[1]), "");
  EXPECT_EQ(s.q.WW, 3.0f);
  EXPECT_EQ(ReadBytes(temp / "PLAIN.QE1"), "2,0,3,0\r\n\"?\",\"Tea ?\"\r\n\":\",\"Name ?\"\r\n");
  EXPECT_EQ(ReadBytes(temp / "PLAIN.QUE"), "? Tea ?\n\r\n: Name ?\n\r\n");
}

// Branch questions changed alone are unsaved work: a hang-up rescues them.
TEST(BranchFiles, ChangedBranchQuestionsAreRescued) {
  ScratchFolder temp;
  WriteBytes(temp / "TEA.QE1", kTeaSave);
  Program<> p(sys::SystemFileSystem(), kQuietHideStep);
  p.work.branches = true;
  p.term.HangUpWhenExhausted(SIGHUP);
  // The same text and kind, one new branch question.
  p.term.Type("k" "1tea\rY" "32" "1\rTea ?\r1y" "Which coffee ?\r5" "\r");
  EXPECT_EQ(p.Run().end, Outcome::End::kSignal);
  const RescueOutcome rescued = RescueUnsavedWork(p.work, p.host);
  ASSERT_EQ(rescued.kind, RescueOutcome::Kind::kWritten);
  EXPECT_EQ(ReadBytes(temp / "RESCUE.QE1"),
            "2,0,1,0\r\n\"?\",\"Tea ?\"\r\n\"+\"\r\n1\r\n\"@\",\"Which coffee ?\"\r\n\"+\"\r\n"
            "\":\",\"Name ?\"\r\n");
}

}  // namespace
}  // namespace qx::test
