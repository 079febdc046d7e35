// The Begin/Modify menu, question entry, the answer-kind menu and the branch
// prompt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/entry_screen.h"
#include "support/program.h"
#include "editing/editing.h"

namespace qx::test {
namespace {

// Gives each case a fresh Session: a scripted terminal, a screen and an empty questionnaire. Keys
// given to Type are ready at once, those given to TypeLater arrive when the program waits. Reading
// past the script throws ScriptExhausted, which stops a loop that would otherwise wait on.
class QuestionEntry : public ::testing::Test {
 protected:
  QuestionEntry() { s.console.SetColor(color::kLightCyan); }
  Session s;
};

// --- Begin/Modify menu -------------------------------------------------------

TEST_F(QuestionEntry, MenuClearsAndShowsTwoChoices) {
  // Something must be on the screen beforehand, or the clearing would not show.
  s.console.PrintText("left over", true);
  // With no keys scripted, the menu draws itself and waits, and the exception hands control back
  // to the case.
  EXPECT_THROW(BeginModifyMenu(s.console, s.work), ScriptExhausted);
  EXPECT_EQ(ScreenText(s.screen()),
            "1   Begin New or Add to Existing Questionnaire\n"
            "2   Modify Existing Question in Questionnaire");
  EXPECT_EQ(s.ColorOf(1, 1), color::kLightCyan);
  EXPECT_EQ(s.ColorOf(2, 40), color::kLightCyan);
  EXPECT_EQ(s.screen().cursor_row, 3);
}

TEST_F(QuestionEntry, MenuSwallowsEveryKeyButOneAndTwo) {
  const std::vector<Key> ignored = {Key::Char('3'), Key::Char('Q'), kEscape,        kEnter, kUp,
                                    Key::Char('%'), Key::Char('@'), Key::Char('&'), kF1,    Key::Char('q'),
                                    // Alt+N and Alt+M carry the numbers of 1 and 2.
                                    Key::Special(keynum::AltLetter('n')), Key::Special(keynum::AltLetter('m'))};
  s.term.Type(ignored);
  // Nothing ends the program or leaves the menu: it waits on once the keys
  // are gone.
  EXPECT_THROW(BeginModifyMenu(s.console, s.work), ScriptExhausted);
  // Each key was read, yet none was echoed below the menu or changed the questionnaire.
  EXPECT_EQ(s.term.keys_left(), 0u);
  EXPECT_EQ(s.Row(3), "");
  EXPECT_EQ(Describe(s.q), Describe(Questionnaire{}));
}

TEST_F(QuestionEntry, MenuWaitsForKeysThatArriveLater) {
  // Each of these comes only when the menu blocks; polling an empty queue in
  // a loop would never see them (and the recording terminal stops that).
  s.term.TypeLater({Key::Char('3'), kEscape, kDown, Key::Char('1'), kEnter});
  // The 1 acts without Enter and goes straight on to question entry. The Enter after it is then an
  // empty first question, which ends entry with the count still 0.
  BeginModifyMenu(s.console, s.work);
  EXPECT_EQ(s.term.keys_left(), 0u);
  EXPECT_EQ(s.Row(4), kTypeIn);
  EXPECT_EQ(s.q.QSTN, 0.0f);
}

TEST_F(QuestionEntry, MenuKeyOneWithTenQuestionsReturnsAtOnce) {
  // Ten questions fill the last slot, so the menu must return after this one key. Any further read
  // would throw.
  s.q.QSTN = 10;
  s.term.Type("1");
  BeginModifyMenu(s.console, s.work);
  EXPECT_EQ(s.Row(3), "");
  EXPECT_EQ(s.q.QSTN, 10.0f);
}

// --- Question entry ----------------------------------------------------------

TEST_F(QuestionEntry, FirstQuestionIsNumberedOne) {
  // The text and its Enter, then x as a kind key that sets no flag, then a bare Enter that ends
  // entry at question 2.
  s.term.Type("Why?\rx\r");
  AddQuestions(s.console, s.work);
  std::vector<std::string> rows = {"", kTypeIn, " 1 ) Why?"};
  rows.insert(rows.end(), kKindMenu.begin(), kKindMenu.end());
  rows.insert(rows.end(), {"", kTypeIn, " 2 )"});
  EXPECT_EQ(ScreenText(s.screen()), Joined(rows));
  // The examples line up in column 20.
  for (int row = 5; row <= 9; ++row) EXPECT_EQ(RowText(s.screen(), row, 20, 4), "(eg.") << row;
  // The prompt for question 2 is on the screen, but a question counts once it has been entered, so
  // the count stays 1.
  EXPECT_EQ(s.q.QSTN, 1.0f);
  EXPECT_EQ(s.q.slots[1].text, "Why?");
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "");
  EXPECT_EQ(s.console.color(), color::kLightCyan);
}

TEST_F(QuestionEntry, AfterALoadOfFourTheNextQuestionIsFive) {
  s.q.QSTN = 4;
  s.term.Type("\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.Row(3), " 5 )");
  EXPECT_EQ(s.q.QSTN, 4.0f);
}

TEST_F(QuestionEntry, EmptyFirstLineLeavesNoQuestion) {
  s.SetQuestion(1, "old", "@");
  s.term.Type("\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.QSTN, 0.0f);
  EXPECT_EQ(s.q.slots[1].text, "");
  // The empty text replaces the old one, but entry ends before the kind menu, so the flag left in
  // the slot is untouched.
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "@");
  EXPECT_EQ(s.Row(4), "");
}

TEST_F(QuestionEntry, ThreeQuestionsThenAnEmptyLine) {
  // A kind key is read without Enter, so the next character already belongs to the next question:
  // A, Enter, 2, then B.
  s.term.Type("A\r2B\r3C\r4\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.QSTN, 3.0f);
  const std::vector<std::pair<std::string, std::string>> expected = {{"A", "#"}, {"B", ":"}, {"C", ";"}};
  for (std::size_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(s.q.slots[n].text, expected[n - 1].first);
    EXPECT_EQ(FlagMarkers(s.q.slots[n]), expected[n - 1].second);
  }
  EXPECT_EQ(s.term.keys_left(), 0u);
}

// Entry ends on a line of no length. Blanks are neither trimmed nor taken for an empty line.
TEST_F(QuestionEntry, LineOfBlanksIsAQuestion) {
  s.term.Type("   \r5\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.QSTN, 1.0f);
  EXPECT_EQ(s.q.slots[1].text, "   ");
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "@");
}

TEST_F(QuestionEntry, CtrlZIsRefusedInAQuestionText) {
  s.term.Type("a");
  s.term.Type(Key::Char(keychar::kCtrlZ));
  s.term.TypeLater("b\rx\r");  // the beep goes out at the next wait
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.slots[1].text, "ab");
  EXPECT_GE(s.term.beeps(), 1);
}

// One key on the kind menu, the flags it should leave in the slot as FlagMarkers writes them, and
// whether the branch prompt follows and so needs a key of its own.
struct KindCase {
  const char* name;
  Key key;
  std::string markers;
  bool branch_prompt;
};

// Uses WithParamInterface because QuestionEntry is already a Test; TestWithParam would bring in a
// second one.
class AnswerKind : public QuestionEntry, public ::testing::WithParamInterface<KindCase> {};

TEST_P(AnswerKind, KeySetsOneFlagAndOnlyYesNoBranches) {
  const KindCase& c = GetParam();
  s.term.Type("Q\r");
  s.term.Type(c.key);
  if (c.branch_prompt) s.term.Type("n");
  s.term.Type("\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), c.markers);
  EXPECT_EQ(s.q.QSTN, 1.0f);
  // Row 9 holds the last line of the answer-kind menu.
  const int next = c.branch_prompt ? 11 : 10;
  if (c.branch_prompt) {
    EXPECT_EQ(s.Row(10), kBranch);
  }
  // The branch prompt takes row 10 and moves the rest down by one: the blank line, the heading and
  // the number stand on rows 11 to 13 instead of 10 to 12.
  EXPECT_EQ(s.Row(next), "");
  EXPECT_EQ(s.Row(next + 1), kTypeIn);
  EXPECT_EQ(s.Row(next + 2), " 2 )");
  EXPECT_EQ(s.term.keys_left(), 0u);
}

// Alt+N is listed because it carries the same number as the character 1 and must still not count
// as Yes or No.
INSTANTIATE_TEST_SUITE_P(Keys, AnswerKind,
                         ::testing::Values(KindCase{"YesNo", Key::Char('1'), "?", true},
                                           KindCase{"Phone", Key::Char('2'), "#", false},
                                           KindCase{"Input", Key::Char('3'), ":", false},
                                           KindCase{"Optional", Key::Char('4'), ";", false},
                                           KindCase{"Date", Key::Char('5'), "@", false},
                                           KindCase{"Letter", Key::Char('x'), "", false},
                                           KindCase{"Six", Key::Char('6'), "", false},
                                           KindCase{"Arrow", kUp, "", false},
                                           KindCase{"AltN", Key::Special(keynum::AltLetter('n')), "", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(QuestionEntry, SlotHoldingYesNoGetsTheBranchPromptAfterAnyKey) {
  // The key 2 adds its own flag without clearing this one, hence both markers. The prompt follows
  // the flag in the slot, not the key just pressed.
  s.q.slots[1].yes_no = true;  // left over from a longer questionnaire
  s.term.Type("Q\r2n\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "?#");
  EXPECT_EQ(s.Row(10), kBranch);
  EXPECT_EQ(s.term.keys_left(), 0u);
}

TEST_F(QuestionEntry, BranchPromptRepeatsUntilYesOrNo) {
  // The 1 brings the first prompt, x and 7 each bring another, and N ends them: three prompts on
  // rows 10 to 12.
  s.term.Type("Q\r1x7N\r");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(Rows(s.screen(), 10, 14), Joined({kBranch, kBranch, kBranch, "", kTypeIn}));
  EXPECT_EQ(s.term.keys_left(), 0u);
}

// The branch questions mode is not switched on here, so a Yes brings the notice instead of the
// entry of branch questions.
TEST_F(QuestionEntry, BranchYesShowsTheNoticeAndAnyKeyContinues) {
  for (Key cont : {Key::Char('a'), kEscape, kEnter, kF1}) {
    for (char yes : {'y', 'Y'}) {
      SCOPED_TRACE(std::string(1, yes) + " then key " + std::to_string(cont.code));
      // A new Session for each pair, since the rows checked below count from an empty screen.
      Session t;
      t.term.Type("Q\r1");
      t.term.Type(Key::Char(static_cast<std::uint8_t>(yes)));
      // The notice takes exactly this one key, even when it is Enter; the Enter that follows is
      // left to end entry at question 2.
      t.term.Type(cont);
      t.term.Type("\r");
      AddQuestions(t.console, t.work);
      EXPECT_EQ(Rows(t.screen(), 10, 18),
                Joined({kBranch, "In the Next Version of QXGEN you may enter BRANCH QUESTIONS",
                        "In this version NO Branching is allowed, sorry.", "", "",
                        "press enter to continue with the next question.", "", kTypeIn, " 2 )"}));
      EXPECT_EQ(FlagMarkers(t.q.slots[1]), "?");
      EXPECT_EQ(t.term.keys_left(), 0u);
    }
  }
}

// --- No slot past ten --------------------------------------------------------

TEST_F(QuestionEntry, TenthQuestionIsTheLast) {
  s.q.QSTN = 9;
  // No closing Enter is scripted: a prompt for an eleventh question would run out of keys and
  // throw.
  s.term.Type("Tenth\r3");
  AddQuestions(s.console, s.work);
  EXPECT_EQ(s.q.QSTN, 10.0f);
  EXPECT_EQ(s.q.slots[10].text, "Tenth");
  EXPECT_EQ(FlagMarkers(s.q.slots[10]), ":");
  // The menu's last line is the last thing written.
  EXPECT_EQ(s.Row(9), kKindMenu.back());
  EXPECT_EQ(s.Row(10), "");
}

TEST_F(QuestionEntry, NoPassBeginsWhenTheCountPicksNoFurtherSlot) {
  // The next slot comes from the count plus one, here 11, 12, 0, 0.4 and -4, and none of these
  // picks a slot from 1 to 10.
  for (float count : {10.0f, 11.0f, -1.0f, -0.6f, -5.0f}) {
    SCOPED_TRACE(count);
    Session t;
    t.q.QSTN = count;
    t.term.Type("never read\r");
    AddQuestions(t.console, t.work);
    EXPECT_EQ(t.q.QSTN, count);
    EXPECT_EQ(ScreenText(t.screen()), "");
    // Ten characters and the Enter, all still waiting.
    EXPECT_EQ(t.term.keys_left(), 11u);
  }
}

}  // namespace
}  // namespace qx::test
