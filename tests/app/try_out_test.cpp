// The test run: each answer kind as a respondent meets it, and the pause.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "review/review.h"

namespace qx::test {
namespace {

// One question in slot 1 with the given flags, asked from below the menu.
struct OneQuestion : Session {
  // StartBelowMenu leaves the cursor where a test run begins when picked from the menu, which is
  // why the question is expected on row 13 and its answer from row 14.
  explicit OneQuestion(std::string_view markers) {
    StartBelowMenu();
    SetQuestion(1, "Question?", markers);
    q.QSTN = 1;
  }
};

struct KindCase {
  const char* name;
  std::string markers;
  std::vector<Key> keys;
  // Rows from 14 on (row 12 is the blank line, row 13 the question).
  std::vector<std::string> rows;
};

class AskingByKind : public ::testing::TestWithParam<KindCase> {};

// One "!" is queued after the answer, and exactly one key must be left: a kind that reads a key
// too many takes it, one that reads too few leaves more. Describe before and after shows that
// answers do not change the questionnaire.
TEST_P(AskingByKind, ReadsAnAnswerOfTheQuestionsKind) {
  const KindCase& c = GetParam();
  OneQuestion s(c.markers);
  const std::string before = Describe(s.q);
  s.term.Type(c.keys);
  s.term.Type("!");  // must stay for the main menu
  TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);

  EXPECT_EQ(s.Row(12), "");
  EXPECT_EQ(s.Row(13), "Question?");
  EXPECT_EQ(s.ColorOf(13, 1), color::kBrightWhite);
  for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(s.Row(14 + static_cast<int>(i)), c.rows[i]) << i;
  // The row after the expected ones must be blank, so a mask or prompt too many fails as well.
  EXPECT_EQ(s.Row(14 + static_cast<int>(c.rows.size())), "");
  EXPECT_EQ(s.term.keys_left(), 1u);
  EXPECT_EQ(Describe(s.q), before);
}

std::vector<Key> With(std::vector<Key> keys, std::string_view tail) {
  for (Key k : Keys(tail)) keys.push_back(k);
  return keys;
}

// In DateWithEnter the Enter is one of the six keys: after "12" and its dash its echo moves to the
// next row, then "4" is the fourth key and gets the second dash, which gives "12-" and "4-56".
// InputAsksAgainOnEmpty leaves two empty lines on rows 14 and 15 and takes " ok" on row 16, while
// the single blank in InputOneBlank already counts as an answer. Key::Special('N') types no
// character and so must not answer No.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AskingByKind,
    ::testing::Values(
        KindCase{"YesAfterOtherKeys", "?",
                 With({kEnter, kUp, kEscape, Key::Special(keynum::ShiftF(6)), Key::Special('N')}, "5xY"),
                 {"Yes"}},
        KindCase{"LowerYes", "?", Keys("y"), {"Yes"}},
        KindCase{"No", "?", Keys("qN"), {"No"}},
        KindCase{"LowerNo", "?", Keys("n"), {"No"}},
        KindCase{"PhoneDigits", "#", Keys("5551234567"), {"###-###-####", "555-123-4567"}},
        KindCase{"PhoneLetters", "#", Keys("abc4567890"), {"###-###-####", "abc-456-7890"}},
        KindCase{"Date", "@", Keys("311299"), {"##-##-##", "31-12-99"}},
        KindCase{"DateWithEnter", "@", Keys("12\r456"), {"##-##-##", "12-", "4-56"}},
        KindCase{"InputAsksAgainOnEmpty", ":", Keys("\r\rok\r"), {"", "", " ok"}},
        KindCase{"InputOneBlank", ":", Keys(" \r"), {""}},
        KindCase{"OptionalEmpty", ";", Keys("\r"), {""}},
        KindCase{"OptionalText", ";", Keys("maybe\r"), {" maybe"}},
        KindCase{"NoKindAsksNothing", "", {}, {}},
        KindCase{"FirstFlagDecides", "?@", Keys("1y"), {"Yes"}},
        KindCase{"PhoneBeforeDate", "#@", Keys("0123456789"), {"###-###-####", "012-345-6789"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TestRun, MasksInLightCyanAnswersInBrightWhite) {
  OneQuestion s("#");
  s.term.Type("1234567890");
  TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);
  for (int col = 1; col <= 12; ++col) {
    EXPECT_EQ(s.ColorOf(14, col), color::kLightCyan) << col;
    EXPECT_EQ(s.ColorOf(15, col), color::kBrightWhite) << col;
  }
  // The dashes of the answer stand under those of the mask.
  EXPECT_EQ(s.screen().at(15, 4).ch, '-');
  EXPECT_EQ(s.screen().at(15, 8).ch, '-');
  EXPECT_EQ(s.console.color(), color::kBrightWhite);
}

// F1 counts as the first of the six places, so the dash still comes after the second key: code 0
// in column 1, then "2-34-56".
TEST(TestRun, KeyWithoutACharacterIsEchoedAsCodeZero) {
  OneQuestion s("@");
  s.term.Type(kF1);
  s.term.Type("23456");
  TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);
  EXPECT_EQ(s.screen().at(15, 1).ch, 0);
  EXPECT_EQ(RowText(s.screen(), 15, 2, 7), "2-34-56");
}

TEST(TestRun, InputBlankPromptsStayOnTheirLines) {
  OneQuestion s(":");
  s.term.Type("\r\rok\r");
  TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);
  EXPECT_EQ(RowText(s.screen(), 14, 1, 3), "   ");
  EXPECT_EQ(RowText(s.screen(), 16, 1, 3), " ok");
  EXPECT_EQ(s.ColorOf(16, 2), color::kBrightWhite);
}

TEST(TestRun, PausesOnceWithTheConfiguredTimeAndLeavesKeysQueued) {
  for (float count : {0.0f, 1.0f}) {
    SCOPED_TRACE(count);
    OneQuestion s(";");
    s.q.QSTN = count;
    s.app.test_pause_ms = 250;
    s.term.Type(count > 0 ? "\r" : "");
    s.term.Type("4");
    TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);
    // With a count of 0 nothing is read, yet the pause still comes. A second pause would make the
    // total 500.
    EXPECT_EQ(s.term.paused_ms(), 250);
    EXPECT_EQ(s.term.keys_left(), 1u);
    if (count == 0.0f) {
      EXPECT_EQ(ScreenText(s.screen()), "");
    }
  }
}

TEST(TestRun, AsksSlotsOneToTheCountButNeverPastTen) {
  const std::vector<std::pair<float, std::size_t>> cases = {{-1, 0}, {2.5f, 2}, {3, 3}, {12, 10}};
  for (const auto& [count, asked] : cases) {
    SCOPED_TRACE(count);
    Session s;
    // Slot 0 is filled too, so a run that began there would use up one Enter more. Each optional
    // question takes one: a count of 3 leaves 9 of 12, a count of 12 stops at ten and leaves 2,
    // and 2.5 asks two.
    for (int n = 0; n <= 10; ++n) s.SetQuestion(n, "optional", ";");
    s.q.QSTN = count;
    s.term.Type(std::string(12, '\r'));
    TestQuestionnaire(s.console, s.work, s.app.test_pause_ms);
    EXPECT_EQ(s.term.keys_left(), 12 - asked);
  }
}

}  // namespace
}  // namespace qx::test
