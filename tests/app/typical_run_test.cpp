// A whole session through RunProgram: enter two questions, list them, save
// them, try them out and quit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/scratch_folder.h"
#include "console/stop.h"

namespace qx::test {
namespace {

// The first frame at or after from whose rows first..last read text.
std::size_t FindFrame(const std::vector<Screen>& frames, std::size_t from, int first, int last,
                      const std::string& text) {
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (Rows(frames[i], first, last) == text) return i;
  }
  return frames.size();
}

TEST(TypicalRun, EnterListSaveTestAndQuit) {
  ScratchFolder temp;
  Session s;
  s.app.test_pause_ms = 1000;
  s.term.TypeLater("k");                        // title screen
  s.term.TypeLater("31");                       // Begin/Modify, then question entry
  s.term.TypeLater("Do you like tea?\r" "1N");  // Yes or No, no branching
  s.term.TypeLater("Your name?\r" "3");         // Input
  s.term.TypeLater("\r");                       // empty third question: main menu
  s.term.TypeLater("4ab");                      // list both, a key after each
  s.term.TypeLater("2tea\rY");                   // save as TEA.QE1 and TEA.QUE
  s.term.TypeLater("5x" "y" "\r" "Ann\r");      // test: Yes, then an Input asked twice
  s.term.TypeLater("Q");

  try {
    RunProgram(s.app);
    ADD_FAILURE() << "RunProgram returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  EXPECT_EQ(s.term.keys_left(), 0u);
  EXPECT_EQ(ScreenText(s.term.shown()), "");

  EXPECT_EQ(s.q.QSTN, 2.0f);
  EXPECT_EQ(s.q.WW, 1.0f);
  EXPECT_EQ(s.q.slots[1].text, "Do you like tea?");
  EXPECT_EQ(FlagMarkers(s.q.slots[1]), "?");
  EXPECT_EQ(s.q.slots[2].text, "Your name?");
  EXPECT_EQ(FlagMarkers(s.q.slots[2]), ":");

  // Both files, under upper-case names; without COMSPEC the hide step needs
  // no child and keeps the terminal.
  EXPECT_EQ(ReadBytes(temp / "TEA.QUE"), "? Do you like tea?\n\r\n: Your name?\n\r\n");
  EXPECT_TRUE(std::filesystem::exists(temp / "TEA.QE1"));
  EXPECT_EQ(s.term.suspends(), 0);
  EXPECT_EQ(s.work.base_name, "tea");

  const auto& frames = s.term.frames;
  // The branch prompt follows the Yes-or-No question only.
  const std::size_t entry = FindFrame(frames, 0, 5, 5, " 1 ) Do you like tea?");
  ASSERT_LT(entry, frames.size());
  const std::size_t branch =
      FindFrame(frames, entry, 12, 12, "Have it branch off to other questions if the answer to this question is Yes ?");
  ASSERT_LT(branch, frames.size());

  // The listing, below the menu, one question per wait.
  const std::size_t listed = FindFrame(frames, branch, 11, 14, "Command:\nQ:  1 ) Do you like tea?\n A: Yes or No\n");
  ASSERT_LT(listed, frames.size());
  EXPECT_EQ(Rows(frames[listed + 1], 14, 16), "Q:  2 ) Your name?\n A: Input\n");

  // The test run on a fresh menu: the question, the answer, the next one.
  const std::size_t tested = FindFrame(frames, listed + 2, 11, 14, "Command:\n\nDo you like tea?\n");
  ASSERT_LT(tested, frames.size());
  EXPECT_EQ(ColorAt(frames[tested], 13, 1), color::kBrightWhite);
  // The end of the test run stays up for the pause.
  EXPECT_LT(FindFrame(frames, tested, 13, 18, "Do you like tea?\nYes\n\nYour name?\n\n Ann"), frames.size());
  EXPECT_EQ(s.term.paused_ms(), 1000);
}

}  // namespace
}  // namespace qx::test
