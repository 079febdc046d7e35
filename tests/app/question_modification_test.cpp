// Question modification: choosing a question by number, the refusal screen,
// the new text and the new answer kind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "console/fatal.h"
#include "editing/editing.h"

namespace qx::test {
namespace {

const std::string kAsk = "Which question # do you want to change: ";

// Three questions, entered from the Begin/Modify menu in light cyan.
struct ThreeQuestions : Session {
  // Each slot has its own text and its own flag, so an edit that lands in the wrong slot shows up.
  ThreeQuestions() {
    console.SetColor(color::kLightCyan);
    SetQuestion(1, "one", "?");
    SetQuestion(2, "two", "#");
    SetQuestion(3, "three", ":");
    q.QSTN = 3;
  }
};

class ModifyQuestionTest : public ::testing::Test {
 protected:
  ThreeQuestions s;
};

// The numbers shown carry their own blanks: one in place of a plus sign and one after the digits,
// so 4 is " 4 " but -1 is "-1 ".
struct RefusalCase {
  float count;
  std::string typed;
  std::string number_shown;
  std::string highest_shown;
};

// A number is refused when it is above the count or picks no slot. So 3.4 is refused against a
// count of 3 although it would round to 3, and 11 is refused although a loaded count says 12.
// Blanks inside the number are dropped, which makes "3 4" read as 34.
TEST_F(ModifyQuestionTest, NumbersNamingNoQuestionAreRefused) {
  const std::vector<RefusalCase> cases = {
      {3, "4", " 4 ", " 3 "},
      {0, "1", " 1 ", " 0 "},
      {3, "3.4", " 3.4 ", " 3 "},  // compared unrounded
      {3, "3 4", " 34 ", " 3 "},
      {3, "5%", " 5 ", " 3 "},
      {3, "-1", "-1 ", " 3 "},     // rounds to no slot
      {12, "11", " 11 ", " 12 "},  // a loaded count past the slots
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.typed);
    ThreeQuestions t;
    t.q.QSTN = c.count;
    const std::string before = Describe(t.q);
    t.term.Type(c.typed + "\r");
    // Held back until the program waits, so that the refusal screen is recorded as a frame first.
    t.term.TypeLater(kF1);  // any key ends the wait
    ModifyQuestion(t.console, t.work);
    ASSERT_FALSE(t.term.frames.empty());
    // The screen at the wait for that key.
    EXPECT_EQ(ScreenText(t.term.frames.back()),
              "The current questionnaire doesn't have a question #" + c.number_shown + ".\n" +
                  "The highest question is #" + c.highest_shown + ".\n" +
                  "Suggest you view your questionnaire!");
    EXPECT_EQ(Describe(t.q), before);
    EXPECT_EQ(t.term.keys_left(), 0u);
  }
}

TEST_F(ModifyQuestionTest, WholeNumberReplacesTextAndKind) {
  // The number and the text each end with Enter, while the kind is a single key. Here 5 sets the
  // date flag and the old '#' must go.
  s.term.Type("2\rnew two\r5");
  ModifyQuestion(s.console, s.work);
  std::vector<std::string> expected = {"", kAsk + "2", " 2  two", "Enter the new question now", " 2 ) new two",
                                       "What does this question require for an answer:"};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.Row(static_cast<int>(i) + 1), expected[i]);
  // The kind menu fills rows 6 to 11. An empty row 12 shows that one change ends the work, with no
  // prompt for a further question.
  EXPECT_EQ(s.Row(12), "");
  EXPECT_EQ(s.q.slots[2].text, "new two");
  EXPECT_EQ(FlagMarkers(s.q.slots[2]), "@");
  EXPECT_EQ(s.q.QSTN, 3.0f);
  EXPECT_EQ(s.q.slots[1].text, "one");
  EXPECT_EQ(s.q.slots[3].text, "three");
}

TEST_F(ModifyQuestionTest, NumberIsShownAsTypedAndRoundedOnlyToPickTheSlot) {
  struct Case {
    std::string typed;
    std::size_t slot;
    std::string shown;
  };
  // Halves go to the even neighbour, so 2.5 and 1.5 both pick slot 2, yet the screen keeps the
  // fraction. Reading stops at the first character that cannot belong to the number, so " +2abc"
  // is 2.
  for (const Case& c : std::vector<Case>{{"2.5", 2, " 2.5 "}, {" +2abc", 2, " 2 "}, {"1.5", 2, " 1.5 "}}) {
    SCOPED_TRACE(c.typed);
    ThreeQuestions t;
    t.term.Type(c.typed + "\rchanged\r3");
    ModifyQuestion(t.console, t.work);
    EXPECT_EQ(t.Row(3), c.shown + " two");
    EXPECT_EQ(t.Row(5), c.shown + ") changed");
    EXPECT_EQ(t.q.slots[c.slot].text, "changed");
    EXPECT_EQ(FlagMarkers(t.q.slots[c.slot]), ":");
  }
}

TEST_F(ModifyQuestionTest, EmptyLineEditsSlotZero) {
  // An empty line reads as 0, which is not above the count and picks slot 0, outside the numbered
  // questions. The script ends with the kind key 1, so unlike question entry this path asks
  // nothing about branching.
  s.term.Type("\rzero\r1");
  ModifyQuestion(s.console, s.work);
  EXPECT_EQ(RowText(s.screen(), 2, 1, static_cast<int>(kAsk.size() + 1)), kAsk + " ");
  EXPECT_EQ(s.Row(3), " 0");
  // The row as compared above drops blanks at its end. Read by columns it shows the one after the
  // number and the one before the old text, which is empty here.
  EXPECT_EQ(RowText(s.screen(), 3, 1, 4), " 0  ");
  EXPECT_EQ(s.Row(5), " 0 ) zero");
  EXPECT_EQ(s.q.slots[0].text, "zero");
  EXPECT_EQ(FlagMarkers(s.q.slots[0]), "?");
  EXPECT_EQ(s.q.QSTN, 3.0f);
  EXPECT_EQ(s.q.slots[1].text, "one");
}

TEST_F(ModifyQuestionTest, EmptyNewTextKeepsTheFlags) {
  s.SetQuestion(2, "two", "?@");
  // The empty text is stored but ends the change before the kind menu. The four letters of "left"
  // must therefore remain unread.
  s.term.Type("2\r\rleft");
  ModifyQuestion(s.console, s.work);
  EXPECT_EQ(s.q.slots[2].text, "");
  EXPECT_EQ(FlagMarkers(s.q.slots[2]), "?@");
  EXPECT_EQ(s.q.QSTN, 3.0f);
  // No answer-kind menu and no key read.
  EXPECT_EQ(s.Row(6), "");
  EXPECT_EQ(s.term.keys_left(), 4u);
}

// The old flags are cleared before the key is looked at, so a key that names no kind leaves the
// question with none. Question entry differs: it keeps flags already in the slot.
TEST_F(ModifyQuestionTest, NewKindReplacesAllOldFlags) {
  struct Case {
    Key key;
    std::string markers;
  };
  for (const Case& c : std::vector<Case>{{Key::Char('3'), ":"}, {Key::Char('x'), ""}, {kEnter, ""}}) {
    SCOPED_TRACE(c.key.code);
    ThreeQuestions t;
    t.SetQuestion(2, "two", "?@");  // two flags, as a load can leave
    t.term.Type("2\rnew\r");
    t.term.Type(c.key);
    ModifyQuestion(t.console, t.work);
    EXPECT_EQ(t.q.slots[2].text, "new");
    EXPECT_EQ(FlagMarkers(t.q.slots[2]), c.markers);
    EXPECT_EQ(t.term.keys_left(), 0u);
  }
}

TEST_F(ModifyQuestionTest, CtrlZIsRefusedInTheNewText) {
  s.term.Type("1\rn");
  s.term.Type(Key::Char(keychar::kCtrlZ));
  s.term.Type("o\r4");
  ModifyQuestion(s.console, s.work);
  EXPECT_EQ(s.q.slots[1].text, "no");
}

// 1E39 is beyond the single-precision range of about 3.4E38. A '%' asks for a 16-bit integer, so
// 40000 is too large for it and a decimal point does not fit, not even in 5.0, whereas a plain
// "5%" is read as 5.
TEST_F(ModifyQuestionTest, NumbersThatCannotBeReadEndTheProgram) {
  const std::vector<std::pair<std::string, Error>> cases = {
      {"1E39", Error::kOverflow},
      {"1E999", Error::kOverflow},
      {"5.0%", Error::kTypeMismatch},
      {"2.5%", Error::kTypeMismatch},
      {"40000%", Error::kTypeMismatch},
  };
  for (const auto& [typed, error] : cases) {
    SCOPED_TRACE(typed);
    ThreeQuestions t;
    const std::string before = Describe(t.q);
    t.term.Type(typed + "\r");
    try {
      ModifyQuestion(t.console, t.work);
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalErrorStop& stop) {
      EXPECT_EQ(stop.error, error);
    }
    // The error comes while the number is being read, before a slot is picked, so the
    // questionnaire must be unchanged.
    EXPECT_EQ(Describe(t.q), before);
  }
}

TEST_F(ModifyQuestionTest, ReachedFromTheBeginModifyMenuWithKeyTwo) {
  // The menu swallows the 'x' and the 2 leads on to the change. Number 9 is above the count of 3,
  // so the refusal appears on a cleared screen, and 'k' ends its wait and returns through the
  // menu.
  s.term.Type("x2");
  s.term.Type("9\rk");
  BeginModifyMenu(s.console, s.work);
  EXPECT_EQ(s.Row(1), "The current questionnaire doesn't have a question # 9 .");
  EXPECT_EQ(s.term.keys_left(), 0u);
}

}  // namespace
}  // namespace qx::test
