/*
 * Drives a console over a scripted terminal and checks the screen it keeps, the updates it sends
 * and the keys it hands out. Printing changes the console's own screen; the terminal sees it when
 * Present runs, or when a read has to wait, a delay starts or the program ends. Keys pass from the
 * terminal into a queue in the console, from which reads and polls take them in order. Rows 1 to
 * 24 are a window that scrolls, row 25 stays put, and column 81 stands for a full row whose next
 * character has yet to wrap.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/stop.h"
#include "support/scripted_terminal.h"

namespace qx {
namespace {

using test::RowText;
using test::RowTrimmed;
using test::ScriptedTerminal;
using test::ScriptExhausted;

class ConsoleTest : public ::testing::Test {
 protected:
  void ExpectCursor(int row, int col) {
    EXPECT_EQ(con.screen().cursor_row, row);
    EXPECT_EQ(con.screen().cursor_col, col);
  }

  // Declared before the console, which is built on it: members are made in this order and
  // destroyed in reverse, so the terminal outlives the console.
  ScriptedTerminal term;
  Console con{term};
};

// --- Screen output --------------------------------------------------------

TEST_F(ConsoleTest, ClearScreenBlanksAllRowsInTheCurrentColour) {
  con.Locate(25, 1);
  con.PrintText("status line", false);
  con.Locate(10, 40);
  con.PrintText("middle", false);
  con.SetColor(color::kYellow);
  con.ClearScreen();

  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      ASSERT_EQ(con.screen().at(row, col), (Cell{' ', color::kYellow})) << row << "," << col;
    }
  }
  ExpectCursor(1, 1);
}

TEST_F(ConsoleTest, LineEndOnRow24ScrollsTheWindowButNotRow25) {
  con.Locate(25, 1);
  con.PrintText("row 25", false);
  con.Locate(1, 1);
  con.PrintText("first", true);
  con.PrintText("second", true);
  con.Locate(23, 1);
  con.PrintText("[PAUSED]", true);
  ExpectCursor(24, 1);
  EXPECT_EQ(con.screen().scrolls, 0);

  // The line end is the step that scrolls, so the colour has to be set before it for the new row
  // 24 to take it. "second" then moves from row 2 to 1 and "[PAUSED]" from 23 to 22.
  con.SetColor(color::kRed);
  con.PrintText("", true);
  ExpectCursor(24, 1);
  EXPECT_EQ(con.screen().scrolls, 1);
  EXPECT_EQ(RowTrimmed(con.screen(), 1), "second");
  EXPECT_EQ(RowTrimmed(con.screen(), 22), "[PAUSED]");
  EXPECT_EQ(RowTrimmed(con.screen(), 24), "");
  EXPECT_EQ(test::ColorAt(con.screen(), 24, 1), color::kRed);  // the new row takes the colour
  EXPECT_EQ(RowTrimmed(con.screen(), 25), "row 25");
}

TEST_F(ConsoleTest, LineEndOnRow25MovesToRow24AndScrolls) {
  con.Locate(24, 1);
  con.PrintText("bottom", false);
  con.Locate(25, 1);
  con.PrintText("status", true);
  ExpectCursor(24, 1);
  EXPECT_EQ(con.screen().scrolls, 1);
  EXPECT_EQ(RowTrimmed(con.screen(), 23), "bottom");
  EXPECT_EQ(RowTrimmed(con.screen(), 25), "status");
}

// An item moves down whole when its last column would pass 80: 28 characters from column 60 would
// end in 87, from column 53 they end in 80. For the four places of " 12 ", column 78 would end in
// 81 and column 77 ends in 80.
TEST_F(ConsoleTest, LineFitRuleMovesAShortItemToTheNextRow) {
  const std::string text28(28, 'a');

  con.Locate(5, 60);
  con.PrintText(text28, false);
  EXPECT_EQ(RowTrimmed(con.screen(), 5), "");
  EXPECT_EQ(RowTrimmed(con.screen(), 6), text28);
  ExpectCursor(6, 29);

  // From column 53 the same text just fits: it ends in column 80, and the
  // line end after it moves down one row, not two.
  con.Locate(10, 53);
  con.PrintText(text28, true);
  EXPECT_EQ(RowText(con.screen(), 10, 53), text28);
  ExpectCursor(11, 1);

  // A number counts with its sign place and trailing blank: " 12 " needs 4.
  con.Locate(15, 78);
  con.PrintNumber(12.0f, false);
  EXPECT_EQ(RowText(con.screen(), 16, 1, 4), " 12 ");
  con.Locate(17, 77);
  con.PrintNumber(12.0f, false);
  EXPECT_EQ(RowText(con.screen(), 17, 77), " 12 ");
}

TEST_F(ConsoleTest, ItemLongerThanARowStartsInColumn1AndWraps) {
  const std::string text(100, 'x');
  con.Locate(3, 10);
  con.PrintText(text, false);
  EXPECT_EQ(RowTrimmed(con.screen(), 3), "");
  EXPECT_EQ(RowTrimmed(con.screen(), 4), std::string(80, 'x'));
  EXPECT_EQ(RowTrimmed(con.screen(), 5), std::string(20, 'x'));

  // From column 1 no new line is taken first.
  con.Locate(10, 1);
  con.PrintText(text, false);
  EXPECT_EQ(RowTrimmed(con.screen(), 10), std::string(80, 'x'));
}

// Ten characters from column 71 fill the row and leave the cursor in column 81. Wrapping at once
// would scroll the window for text that still fits.
TEST_F(ConsoleTest, PendingWrapWaitsForTheNextCharacter) {
  con.Locate(24, 71);
  con.PrintText("0123456789", false);
  ExpectCursor(24, 81);
  EXPECT_EQ(con.screen().scrolls, 0);

  // The row is full: the next character goes to the next row, which scrolls.
  con.PrintText("z", false);
  EXPECT_EQ(con.screen().scrolls, 1);
  EXPECT_EQ(RowTrimmed(con.screen(), 23), std::string(70, ' ') + "0123456789");
  EXPECT_EQ(RowTrimmed(con.screen(), 24), "z");
  ExpectCursor(24, 2);
}

TEST_F(ConsoleTest, NumberThenTextOnOneLine) {
  con.PrintNumber(1.0f, false);
  con.PrintText(") ", false);
  EXPECT_EQ(RowText(con.screen(), 1, 1, 5), " 1 ) ");
  ExpectCursor(1, 6);
}

struct ControlCase {
  const char* name;
  int row, col;  // cursor before
  std::uint8_t code;
  int end_row, end_col;
};

// Tab stops lie eight apart, at 1, 9, 17 and so on, and a tab near the edge stops at 81. From the
// pending wrap the cursor first goes to the next row and then on to column 9. Codes 28 and 29 run
// over the edge of a row, but at either end of the window the cursor stays, as it does for 30 on
// the first row and 31 on row 24.
const ControlCase kControlCases[] = {
    {"CR is a new line", 5, 10, 13, 6, 1},
    {"LF is a new line", 5, 10, 10, 6, 1},
    {"tab from column 1", 5, 1, 9, 5, 9},
    {"tab from a tab stop", 5, 9, 9, 5, 17},
    {"tab from column 80", 5, 80, 9, 5, 81},
    {"tab from the pending wrap", 5, 81, 9, 6, 9},
    {"11 goes home", 5, 10, 11, 1, 1},
    {"28 right", 5, 10, 28, 5, 11},
    {"28 from column 80", 5, 80, 28, 6, 1},
    {"28 at row 24 column 80", 24, 80, 28, 24, 80},
    {"29 left", 5, 10, 29, 5, 9},
    {"29 from column 1", 5, 1, 29, 4, 80},
    {"29 at row 1 column 1", 1, 1, 29, 1, 1},
    {"30 up", 5, 10, 30, 4, 10},
    {"30 on row 1", 1, 10, 30, 1, 10},
    {"31 down", 5, 10, 31, 6, 10},
    {"31 on row 24", 24, 10, 31, 24, 10},
    {"7 does not move", 5, 10, 7, 5, 10},
};

// A place off the grid is taken to the nearest place on it (column 81 being
// the pending wrap); what is printed then lands on the screen.
TEST_F(ConsoleTest, LocateOffTheGridTakesTheNearestCell) {
  struct Case {
    int row, col;
    int want_row, want_col;
  };
  const Case cases[] = {
      {0, 0, 1, 1}, {-7, 40, 1, 40}, {26, 1, 25, 1}, {12, 95, 12, 81}, {99, 200, 25, 81}, {25, 80, 25, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
    con.ClearScreen();
    con.Locate(c.row, c.col);
    ExpectCursor(c.want_row, c.want_col);
    con.WriteSystemText("X");
    // From the pending wrap the character goes to column 1 of the next row
    // (row 25 comes up to row 24 and scrolls).
    const int row = c.want_col <= kCols ? c.want_row : std::min(c.want_row + 1, kWindowRows);
    // For 99,200 the cursor is at 25,81, and row 26 is cut to 24; for 12,95 the X is found at row
    // 13, column 1.
    EXPECT_EQ(con.screen().at(row, c.want_col <= kCols ? c.want_col : 1).ch, 'X');
  }
}

#ifndef NDEBUG
// Rows and columns count from 1, so 0 is outside as well as 26 and 81. EXPECT_DEATH runs each call
// in a process of its own, and the test goes on after it.
TEST(ScreenCellDeathTest, ACellOffTheGridStopsTheProgram) {
  Screen screen;
  EXPECT_DEATH(screen.at(0, 1), "outside the 25x80 grid");
  EXPECT_DEATH(screen.at(26, 1), "outside the 25x80 grid");
  EXPECT_DEATH(screen.at(1, 81), "outside the 25x80 grid");
  EXPECT_DEATH(screen.at(1, 0), "outside the 25x80 grid");
}
#endif

TEST_F(ConsoleTest, ControlCodesMoveTheCursorAndNeverScrollByThemselves) {
  for (const ControlCase& c : kControlCases) {
    SCOPED_TRACE(c.name);
    // A console of its own for each case: the bell and the scroll count stay set until shown, so
    // one case would spill into the next.
    ScriptedTerminal t;
    Console console(t);
    console.Locate(c.row, c.col);
    console.PrintText(std::string(1, static_cast<char>(c.code)), false);
    EXPECT_EQ(console.screen().cursor_row, c.end_row);
    EXPECT_EQ(console.screen().cursor_col, c.end_col);
    EXPECT_EQ(console.screen().scrolls, 0);
    EXPECT_EQ(console.screen().bell, c.code == 7);
  }
}

TEST_F(ConsoleTest, TabWritesBlanksOverWhatIsThere) {
  con.PrintText("abcdefghij", false);
  con.Locate(1, 3);
  // The tab runs from column 3 to 9 and blanks 3 to 8; "!" replaces the "i" in column 9 and the
  // "j" in 10 stays.
  con.PrintText("\t!", false);
  EXPECT_EQ(RowTrimmed(con.screen(), 1), "ab      !j");
}

TEST_F(ConsoleTest, OtherCodesShowAsGlyphs) {
  // Built from a list of characters, because a string made from a plain literal would end at its
  // first zero byte.
  const std::string codes{'\0', '\x01', '\x06', '\x08', '\x0e', '\x1b', '\x7f', '\xff'};
  con.SetColor(color::kBrightWhite);
  con.PrintText(codes, false);
  EXPECT_EQ(RowText(con.screen(), 1, 1, static_cast<int>(codes.size())), codes);
  EXPECT_EQ(test::ColorAt(con.screen(), 1, 1), color::kBrightWhite);
  ExpectCursor(1, static_cast<int>(codes.size()) + 1);
}

TEST_F(ConsoleTest, FormFeedClearsTheScreen) {
  con.PrintText("old text", true);
  con.PrintText("more\x0c" "new", false);
  EXPECT_EQ(test::ScreenText(con.screen()), "new");
  ExpectCursor(1, 4);
}

TEST_F(ConsoleTest, EnterKeyEchoedMovesToTheNextRow) {
  term.Type(test::kEnter);
  con.Locate(3, 5);
  con.PrintText(std::string(1, static_cast<char>(con.ReadKey().char_code())), false);
  ExpectCursor(4, 1);
  EXPECT_EQ(RowTrimmed(con.screen(), 3), "");
}

TEST_F(ConsoleTest, SystemTextHasNoLineFitAndKeepsTheColumnOnLineFeed) {
  con.Locate(1, 75);
  con.WriteSystemText("0123456789");
  EXPECT_EQ(RowText(con.screen(), 1, 75), "012345");
  EXPECT_EQ(RowTrimmed(con.screen(), 2), "6789");

  con.Locate(5, 1);
  // A line feed alone keeps column 3, so "cd" starts there on row 6; the carriage return before
  // the second one brings "ef" to column 1. The tab is drawn as a character, where printed text
  // would move to a tab stop.
  con.WriteSystemText("ab\ncd\r\nef\x07\t");
  EXPECT_EQ(RowTrimmed(con.screen(), 5), "ab");
  EXPECT_EQ(RowTrimmed(con.screen(), 6), "  cd");
  EXPECT_EQ(RowText(con.screen(), 7, 1, 3), "ef\t");
  EXPECT_TRUE(con.screen().bell);

  con.Locate(25, 1);
  con.WriteSystemText("s\n");
  ExpectCursor(24, 2);
  EXPECT_EQ(con.screen().scrolls, 1);
  EXPECT_EQ(RowTrimmed(con.screen(), 25), "s");
}

// --- Updates of the terminal ------------------------------------------------

TEST_F(ConsoleTest, PresentSendsBellAndScrollsOnce) {
  // The bell is a flag, not a count, so two beeps before one Present sound once. Present clears it
  // and the scroll count after sending, or the next one would send them again.
  con.Beep();
  con.Beep();
  con.Locate(24, 1);
  con.PrintText("", true);
  con.Present();
  EXPECT_EQ(term.beeps(), 1);
  EXPECT_EQ(term.shown().scrolls, 1);
  EXPECT_FALSE(con.screen().bell);
  EXPECT_EQ(con.screen().scrolls, 0);

  con.Present();
  EXPECT_EQ(term.beeps(), 1);
  EXPECT_EQ(term.presents(), 2);
}

TEST_F(ConsoleTest, ClearScreenForgetsPendingScrolls) {
  con.Locate(24, 1);
  con.PrintText("", true);
  con.ClearScreen();
  EXPECT_EQ(con.screen().scrolls, 0);
}

TEST_F(ConsoleTest, DelayShowsTheScreenThenPauses) {
  con.PrintText("wait", false);
  con.Delay(250);
  EXPECT_EQ(RowTrimmed(term.shown(), 1), "wait");
  EXPECT_EQ(term.paused_ms(), 250);
}

TEST_F(ConsoleTest, EndProgramShowsTheScreenAndExitsWithStatus0) {
  con.PrintText("bye", false);
  int status = -1;
  try {
    con.EndProgram();
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RowTrimmed(term.shown(), 1), "bye");
  EXPECT_EQ(term.shown().cursor, CursorShape::kHidden);
}

// --- Keys -------------------------------------------------------------------

TEST_F(ConsoleTest, ReadKeyAndPollKeyForEachKind) {
  term.Type(test::kUp);
  term.Type(test::kUp);
  term.Type(test::kEnter);
  term.Type(test::kEnter);
  term.Type("a");
  const Key up = con.ReadKey();
  EXPECT_EQ(up, Key::Special(keynum::kUp));
  EXPECT_EQ(up.char_code(), 0);  // types no character
  EXPECT_EQ(con.PollKey(), Key::Special(keynum::kUp));
  EXPECT_EQ(con.ReadKey(), Key::Char(keychar::kEnter));
  EXPECT_EQ(con.PollKey(), Key::Char(keychar::kEnter));
  EXPECT_EQ(con.PollKey(), Key::Char('a'));
  EXPECT_EQ(con.PollKey(), std::nullopt);  // does not wait
  // All five keys were typed ahead, so no read had to wait and the screen was never sent.
  EXPECT_EQ(term.presents(), 0);
}

TEST_F(ConsoleTest, ReadKeyShowsTheScreenBeforeItWaits) {
  term.TypeLater("k");
  con.PrintText("press a key", false);
  EXPECT_EQ(con.ReadKey(), Key::Char('k'));
  EXPECT_EQ(RowTrimmed(term.shown(), 1), "press a key");
  EXPECT_EQ(term.shown().cursor, CursorShape::kHidden);
}

TEST_F(ConsoleTest, WaitKeyDropsOneKeyTypedAhead) {
  term.Type("xy");
  con.WaitKey();
  EXPECT_EQ(con.PollKey(), Key::Char('y'));

  term.TypeLater(test::kF1);
  term.TypeLater("z");
  con.WaitKey();  // waits, and drops a key without a character whole
  EXPECT_EQ(con.ReadKey(), Key::Char('z'));
}

// Keys already typed are drawn into the console's queue and do not end the pause; one that arrives
// during it does. Reads then return all of them in the order typed: a, b, Q.
TEST_F(ConsoleTest, PauseForKeyWaitsForANewKeyAndLeavesItQueued) {
  term.Type("a");
  EXPECT_THROW(con.PauseForKey(), ScriptExhausted);  // "a" does not end it

  ScriptedTerminal t;
  Console console(t);
  t.Type("ab");
  t.TypeLater("Q");
  console.PauseForKey();
  EXPECT_EQ(t.keys_left(), 0u);
  EXPECT_EQ(console.ReadKey(), Key::Char('a'));
  EXPECT_EQ(console.PollKey(), Key::Char('b'));
  EXPECT_EQ(console.ReadKey(), Key::Char('Q'));
}

TEST_F(ConsoleTest, PauseForKeyEndedByQ) {
  term.TypeLater("Q");
  con.PauseForKey();
  EXPECT_EQ(con.ReadKey(), Key::Char('Q'));
  EXPECT_EQ(term.presents(), 1);  // the pause itself; the read did not wait
}

// Taking the key in the first call would make the second wait with nothing left and throw.
TEST_F(ConsoleTest, WaitForKeyInQueueDoesNotTakeTheKey) {
  term.TypeLater(test::kDown);
  con.WaitForKeyInQueue();
  con.WaitForKeyInQueue();  // a key is queued: returns at once
  EXPECT_EQ(con.PollKey(), Key::Special(keynum::kDown));
}

// Keys sit in two places here, and a flush has to empty both: a, b and c in the console, d still
// in the terminal.
TEST_F(ConsoleTest, FlushKeysEmptiesTheQueueAndTheTerminal) {
  term.Type("ab");
  term.TypeLater("c");
  con.PauseForKey();  // the console now holds a, b and c
  term.Type("d");
  con.FlushKeys();
  EXPECT_EQ(con.PollKey(), std::nullopt);
  EXPECT_EQ(term.keys_left(), 0u);
  EXPECT_EQ(term.discards(), 1);
}

// A watch runs each time the console is about to wait for a key and at
// least every period while it waits or lets time pass; what it throws
// leaves the wait, after which the console watches no more.
TEST_F(ConsoleTest, AWatchRunsWhileTheConsoleWaitsAndCanEndTheWait) {
  struct Gone {};
  int runs = 0;
  con.WatchWhileWaiting(1000, [&] {
    if (++runs == 5) throw Gone{};
  });
  term.Type("a");
  EXPECT_EQ(con.ReadKey(), Key::Char('a'));  // typed ahead: no wait, no run
  term.TypeLater("b");
  EXPECT_EQ(con.ReadKey(), Key::Char('b'));
  EXPECT_EQ(runs, 1);
  // The watch fires at 1000 and 2000 ms, runs 2 and 3; the last 500 ms pass without one. The read
  // after it makes run 4 before waiting and run 5 a second later, which throws: 2500 + 1000 = 3500
  // ms.
  con.Delay(2500);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(term.paused_ms(), 2500);
  EXPECT_THROW(con.ReadKey(), Gone);  // once before the wait, once a second on
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(term.paused_ms(), 3500);
  // No watch any more: the next wait is the terminal's own, without an end.
  EXPECT_THROW(con.ReadKey(), ScriptExhausted);
  EXPECT_EQ(runs, 5);
}

}  // namespace
}  // namespace qx
