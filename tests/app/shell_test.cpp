// The title screen, the main menu with its dispatch, and the credits screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"
#include "console/stop.h"
#include "shell/shell.h"

namespace qx::test {
namespace {

const std::string kTitle = "QUILLBEX Questionnaire Generator V1.01";

// Runs the program until the script runs out.
void RunUntilExhausted(Session& s) { EXPECT_THROW(RunProgram(s.app), ScriptExhausted); }

// Checks text and colour cell by cell from the given place. What follows on the row is not looked
// at, so a caller that needs the row to end there compares the whole row as well.
void ExpectRun(const Screen& screen, int row, int col, std::string_view text, int colour) {
  SCOPED_TRACE("row " + std::to_string(row) + " col " + std::to_string(col));
  EXPECT_EQ(RowText(screen, row, col, static_cast<int>(text.size())), text);
  for (int c = col; c < col + static_cast<int>(text.size()); ++c) {
    EXPECT_EQ(ColorAt(screen, row, c), colour) << "column " << c;
  }
}

// Entry 0 is screen row 1, so row r is entry r - 1. The row numbers 4 to 10 for the commands and
// 11 for the prompt are written out in the tests, so an added or moved line has to be followed
// there.
const std::vector<std::string> kMenuRows = {
    "VERSION 1.01",
    "",
    "Menu:",
    "1) Load A Questionnaire",
    "2) Save A Questionnaire",
    "3) Begin/Modify Questionnaire",
    "4) View A Questionnaire",
    "5) Test A Questionnaire",
    "6) Credits",
    "Q) Quit QUILLBEX Questionnaire Generator",
    "Command:",
};

// Compares all rows, not just the eleven of the menu: a row past the table must be blank, so text
// left by the screen before fails here.
void ExpectMainMenu(const Screen& screen) {
  for (int row = 1; row <= kRows; ++row) {
    const auto index = static_cast<std::size_t>(row - 1);
    EXPECT_EQ(RowTrimmed(screen, row), index < kMenuRows.size() ? kMenuRows[index] : "") << "row " << row;
  }
  ExpectRun(screen, 1, 1, "VERSION 1.01", color::kYellow);
  ExpectRun(screen, 3, 1, "Menu:", color::kLightCyan);
  for (int row = 4; row <= 10; ++row) {
    const std::string& line = kMenuRows[static_cast<std::size_t>(row - 1)];
    // The command key stands out from its line: on row 4 the "1" in column 1 is bright white and
    // ") Load A Questionnaire" from column 2 is light cyan.
    ExpectRun(screen, row, 1, line.substr(0, 1), color::kBrightWhite);
    ExpectRun(screen, row, 2, line.substr(1), color::kLightCyan);
  }
  ExpectRun(screen, 11, 1, "Command:", color::kLightCyan);
  EXPECT_EQ(screen.cursor_row, 12);
  EXPECT_EQ(screen.cursor_col, 1);
  EXPECT_EQ(screen.cursor, CursorShape::kHidden);
}

// No key is scripted, so the run stops in the title's own wait and the screen looked at is the
// title.
TEST(TitleScreen, ShowsRedLinesAndWaitsForAKey) {
  Session s;
  // Something left from before start-up must not survive the first clear.
  s.console.PrintText("old output", true);
  RunUntilExhausted(s);
  const Screen& screen = s.screen();

  ExpectRun(screen, 9, 19, kTitle, color::kRed);
  ExpectRun(screen, 11, 40, "by", color::kRed);
  ExpectRun(screen, 13, 35, kMainProgrammer, color::kRed);
  ExpectRun(screen, 23, 1, "[PAUSED]", color::kRed);

  // One entry more than there are rows, so that the index is the row number; entry 0 stays unused.
  std::vector<std::string> expected(kRows + 1);
  expected[9] = std::string(18, ' ') + kTitle;
  expected[11] = std::string(39, ' ') + "by";
  expected[13] = std::string(34, ' ') + std::string(kMainProgrammer);
  expected[23] = "[PAUSED]";
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(s.Row(row), expected[static_cast<std::size_t>(row)]) << row;
  // Cleared in the start-up colour.
  EXPECT_EQ(ColorAt(screen, 1, 1), color::kLightGrey);
  EXPECT_EQ(screen.cursor_row, 24);
  EXPECT_EQ(screen.cursor_col, 1);
}

TEST(TitleScreen, KeyTypedBeforeStartUpEndsItAtOnce) {
  Session s;
  s.term.Type("z");
  RunUntilExhausted(s);
  // The key went to the title screen, which did not wait: the first screen
  // shown is the menu's.
  EXPECT_EQ(s.term.keys_left(), 0u);
  ASSERT_EQ(s.term.frames.size(), 1u);
  ExpectMainMenu(s.term.frames[0]);
}

TEST(MainMenu, DrawsSevenCommandsAndLeavesCursorBelow) {
  Session s;
  s.term.Type("z");
  RunUntilExhausted(s);
  ExpectMainMenu(s.screen());
  EXPECT_EQ(s.console.color(), color::kLightCyan);
}

// The specials at the end of the list prove that a command is matched by the kind of key as well
// as by its number: taken as Q, Page Down would end the run with ProgramExit, and
// RunUntilExhausted would fail.
TEST(MainMenu, KeyNamingNoCommandRedrawsTheMenu) {
  const std::vector<std::pair<const char*, Key>> cases = {
      {"x", Key::Char('x')}, {"0", Key::Char('0')},  {"7", Key::Char('7')}, {"Escape", kEscape},
      {"Enter", kEnter},     {"Up", kUp},           {"F1", kF1},
      // Keys without a character whose numbers are those of Q and 1.
      {"Page Down", Key::Special(keynum::kPageDown)},
      {"Alt+N", Key::Special(keynum::AltLetter('n'))},
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    Session s;
    s.q.QSTN = 2;
    const std::string before = Describe(s.q);
    // Keys typed later arrive one wait at a time, so each screen is shown before its key comes and
    // leaves a frame: "z" ends the title, the case's key meets the first menu, "6" the second.
    s.term.TypeLater("z");
    s.term.TypeLater(key);
    // The next key is a command key again.
    s.term.TypeLater("6");
    RunUntilExhausted(s);
    // Title, menu, menu again, credits.
    ASSERT_EQ(s.term.frames.size(), 4u);
    ExpectMainMenu(s.term.frames[2]);
    EXPECT_EQ(s.Row(1), "Main Programmer:");
    EXPECT_EQ(Describe(s.q), before);
  }
}

TEST(MainMenu, QuitClearsScreenAndEndsWithStatusZero) {
  for (const char* key : {"Q", "q"}) {
    SCOPED_TRACE(key);
    Session s;
    // A question is in memory when the key comes. Quitting asks nothing about it: a prompt would
    // run out of keys, and what that throws is not caught below.
    s.SetQuestion(1, "kept?", "?");
    s.q.QSTN = 1;
    s.term.Type(std::string("z") + key);
    try {
      RunProgram(s.app);
      ADD_FAILURE() << "RunProgram returned";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(ScreenText(s.screen()), "");
    // The cleared screen must also have been sent: the line before reads the console's own copy,
    // this one what the terminal was last shown.
    EXPECT_EQ(ScreenText(s.term.shown()), "");
    EXPECT_EQ(s.term.keys_left(), 0u);
  }
}

TEST(MainMenu, KeyThreeSetsWWAndOpensBeginModifyMenu) {
  Session s;
  s.q.WW = 7;  // as a load may leave it
  s.term.Type("z3");
  RunUntilExhausted(s);
  EXPECT_EQ(s.q.WW, 1.0f);
  EXPECT_EQ(s.Row(1), "1   Begin New or Add to Existing Questionnaire");
}

TEST(MainMenu, LoadAndSaveDialogsStartBelowTheMenuInLightCyan) {
  for (const char* key : {"1", "2"}) {
    SCOPED_TRACE(key);
    Session s;
    s.term.Type(std::string("z") + key);
    RunUntilExhausted(s);
    // Not cleared: the menu is still there and the dialog follows it.
    for (int row = 1; row <= 11; ++row) EXPECT_EQ(s.Row(row), kMenuRows[static_cast<std::size_t>(row - 1)]);
    // Looks for the dialog's first text. The search stops at the last row when there is none, and
    // the limit of 13 then fails; 13 itself allows one blank row after the prompt.
    int first = 12;
    while (first < kRows && s.Row(first).empty()) ++first;
    EXPECT_LE(first, 13);
    EXPECT_EQ(s.ColorOf(first, 1), color::kLightCyan);
    // Waiting in the dialog's line input.
    EXPECT_NE(s.screen().cursor, CursorShape::kHidden);
  }
}

TEST(MainMenu, KeyTypedDuringACommandIsTheNextCommandKey) {
  Session s;
  s.SetQuestion(1, "first");
  s.q.QSTN = 1;
  // "4" lists one question and waits; "w" ends that wait, "6" is read by the
  // menu drawn afterwards.
  s.term.Type("z4w6");
  RunUntilExhausted(s);
  EXPECT_EQ(s.Row(1), "Main Programmer:");
  EXPECT_EQ(s.term.keys_left(), 0u);
}

TEST(Credits, ShowsHeadingsAndNamesThenWaits) {
  Session s;
  s.term.Type("z6");
  RunUntilExhausted(s);
  const Screen& screen = s.screen();
  // Text and colour by row, the first entry on row 1. The colour beside an empty text is not
  // checked, as the loop below passes over rows without text.
  const std::vector<std::pair<std::string, int>> rows = {
      {"Main Programmer:", color::kLightCyan}, {"", color::kYellow},
      {std::string(kMainProgrammer), color::kYellow}, {"", color::kYellow},
      {"Side Programmer:", color::kLightCyan}, {"", color::kYellow},
      {std::string(kSideProgrammer), color::kYellow}, {"", color::kYellow},
      {"Debuggers:", color::kLightCyan},     {"", color::kYellow},
      {std::string(kMainProgrammer), color::kYellow}, {std::string(kSideProgrammer), color::kYellow},
  };
  for (int row = 1; row <= kRows; ++row) {
    const auto index = static_cast<std::size_t>(row - 1);
    EXPECT_EQ(s.Row(row), index < rows.size() ? rows[index].first : "") << "row " << row;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].first.empty()) ExpectRun(screen, static_cast<int>(i) + 1, 1, rows[i].first, rows[i].second);
  }
  EXPECT_EQ(screen.cursor_row, 13);
  EXPECT_EQ(screen.cursor_col, 1);
  EXPECT_EQ(s.console.color(), color::kLightCyan);
}

TEST(Credits, AnyKeyReturnsToTheMenu) {
  for (Key key : {Key::Char('a'), kF1, kEnter}) {
    SCOPED_TRACE(key.code);
    Session s;
    s.term.TypeLater("z6");
    s.term.TypeLater(key);
    RunUntilExhausted(s);
    ExpectMainMenu(s.screen());
    // Title, menu, credits and the menu again, with no wait in between that took a second key.
    EXPECT_EQ(s.term.frames.size(), 4u);
  }
}

}  // namespace
}  // namespace qx::test
