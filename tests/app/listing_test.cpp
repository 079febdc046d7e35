// The questionnaire listing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "review/review.h"

namespace qx::test {
namespace {

TEST(Listing, EachQuestionWithItsAnswerLinesThenAWait) {
  Session s;
  s.StartBelowMenu();
  s.SetQuestion(1, "Do you operate a BBS ?", "?@");  // two flags from a load
  s.SetQuestion(2, "");                              // no text, no kind
  s.SetQuestion(3, "text", "#:;");
  s.q.QSTN = 3;
  const std::string before = Describe(s.q);
  // The keys are held back until the listing blocks, so a frame is recorded at each wait. Three
  // questions need three keys, and F1 serves as well as a letter.
  s.term.TypeLater("a");
  s.term.TypeLater(kF1);
  s.term.TypeLater("\r");
  ViewQuestionnaire(s.console, s.work);

  // One frame per wait: the listing so far, and nothing of the next question.
  ASSERT_EQ(s.term.frames.size(), 3u);
  // The range runs one row past the text. The newline at the end stands for that empty row and
  // shows that question 2 is not drawn yet.
  EXPECT_EQ(Rows(s.term.frames[0], 12, 15), "Q:  1 ) Do you operate a BBS ?\n A: Yes or No\n A: Date\n");
  EXPECT_EQ(Rows(s.term.frames[1], 15, 16), "Q:  2 )\n");
  EXPECT_EQ(RowText(s.term.frames[1], 15, 1, 8), "Q:  2 ) ");
  EXPECT_EQ(Rows(s.term.frames[2], 16, 20), "Q:  3 ) text\n A: Phone Number\n A: Input\n A: Optional\n");
  EXPECT_EQ(s.ColorOf(16, 9), color::kLightCyan);
  EXPECT_EQ(s.ColorOf(17, 2), color::kLightCyan);
  EXPECT_EQ(s.term.keys_left(), 0u);
  EXPECT_EQ(Describe(s.q), before);
}

TEST(Listing, QuestionTenHasTwoDigits) {
  Session s;
  for (int n = 1; n <= 10; ++n) s.SetQuestion(n, "q" + std::to_string(n), ":");
  s.q.QSTN = 10;
  s.term.Type(std::string(10, 'k'));
  ViewQuestionnaire(s.console, s.work);
  // Each question takes two rows here, so question n starts on row 2n - 1 and the tenth on row 19.
  EXPECT_EQ(s.Row(19), "Q:  10 ) q10");
  EXPECT_EQ(s.Row(20), " A: Input");
}

TEST(Listing, ListsSlotsOneToTheCountButNeverPastTen) {
  const std::vector<std::pair<float, std::size_t>> cases = {{0, 0}, {-3, 0}, {2.5f, 2}, {3, 3}, {12, 10}};
  for (const auto& [count, listed] : cases) {
    SCOPED_TRACE(count);
    Session s;
    s.q.QSTN = count;
    // Twelve keys are more than a listing can use, so the number left gives the number of waits: a
    // count of 12 lists ten questions and leaves two keys.
    s.term.Type(std::string(12, 'k'));
    ViewQuestionnaire(s.console, s.work);
    // One key per question listed.
    EXPECT_EQ(s.term.keys_left(), 12 - listed);
    if (listed == 0) {
      EXPECT_EQ(ScreenText(s.screen()), "");
    }
  }
}

}  // namespace
}  // namespace qx::test
