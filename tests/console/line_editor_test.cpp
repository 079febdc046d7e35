/*
 * Drives Console::ReadLine with scripted keys and checks the returned line, the beeps, the echo on
 * the screen and the cursor. A script that ends in Enter lets ReadLine return, and the console's
 * screen is examined afterwards. A script without Enter runs dry while ReadLine waits, which
 * throws ScriptExhausted and leaves the screen of that moment in the terminal's shown(). Tests
 * that need a second run build a local terminal and console, so nothing carries over from the
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/stop.h"
#include "support/scripted_terminal.h"

namespace qx {
namespace {

using test::Keys;
using test::RowText;
using test::RowTrimmed;
using test::ScriptedTerminal;
using test::ScriptExhausted;

// Joins texts and named keys into one key sequence.
std::vector<Key> Seq(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Wraps one key in a vector so that it can stand beside Keys() in a Seq list.
std::vector<Key> K(Key key) { return {key}; }
// Takes a capital letter and gives its control code: 'A' becomes 1 and 'Z' becomes 26.
std::vector<Key> Ctrl(char letter) { return {Key::Char(static_cast<std::uint8_t>(letter - 'A' + 1))}; }

class ReadLineTest : public ::testing::Test {
 protected:
  // Keys arrive one at a time, each while the line input waits.
  std::string Read(const std::vector<Key>& keys, LineRules rules = {}) {
    term.TypeLater(keys);
    return con.ReadLine(") ", rules);
  }
  // Types keys and stops the line input while it waits for the next one, so
  // that term.shown() is the screen during the wait.
  void TypeAndWait(const std::vector<Key>& keys) {
    term.TypeLater(keys);
    // The script holds no Enter, so running out of keys is the expected way out of ReadLine.
    EXPECT_THROW(con.ReadLine(") "), ScriptExhausted);
  }
  void ExpectCursor(const Screen& s, int row, int col) {
    EXPECT_EQ(s.cursor_row, row);
    EXPECT_EQ(s.cursor_col, col);
  }

  // The terminal must be declared before the console: members are built in this order, and con is
  // built from term.
  ScriptedTerminal term;
  Console con{term};
};

// The defaults let a row stop after the expected line, which then also demands that no beep was
// heard.
struct EditCase {
  const char* name;
  std::vector<Key> keys;  // Enter is added
  std::string line;
  int beeps = 0;
  bool refuse_ctrl_z = false;
  bool refuse_double_quote = false;
  bool refuse_stop_keys = false;
};

// Typing overwrites unless Insert is on, and Left or Home turns it off: after Home, Insert and X
// on "abc" the line is "Xabc", then Left and Y give "Yabc". Tab writes blanks up to the next
// multiple of 8, so from position 1 of "abcdefghij" it replaces b to h and leaves "ij". Up and
// Page Up beep, whereas Ctrl keys outside the accepted ones are dropped silently.
const std::vector<EditCase>& EditCases() {
  using namespace test;
  static const std::vector<EditCase> cases = {
      {"plain text", Keys("abc"), "abc"},
      {"Enter at once", {}, ""},
      {"Backspace deletes left", Seq({Keys("abc"), K(kLeft), K(kBackspace)}), "ac"},
      {"Backspace at the start of a line", Seq({Keys("abc"), K(kHome), K(kBackspace)}), "bc"},
      {"Backspace on an empty line", Seq({K(kBackspace), Keys("a")}), "a"},
      {"overtype in the middle", Seq({Keys("abc"), K(kHome), Keys("X")}), "Xbc"},
      {"insert in the middle", Seq({Keys("abc"), K(kHome), K(kInsert), Keys("XY")}), "XYabc"},
      {"insert toggled back off", Seq({Keys("abc"), K(kHome), K(kInsert), K(kInsert), Keys("X")}), "Xbc"},
      {"Left ends insert mode", Seq({Keys("abc"), K(kHome), K(kInsert), Keys("X"), K(kLeft), Keys("Y")}),
       "Yabc"},
      {"Home ends insert mode", Seq({Keys("abc"), K(kInsert), K(kHome), Keys("X")}), "Xbc"},
      {"End moves to the end", Seq({Keys("abc"), K(kHome), K(kEnd), Keys("d")}), "abcd"},
      {"Delete at the edit position", Seq({Keys("abc"), K(kHome), K(kDelete)}), "bc"},
      {"Delete at the end does nothing", Seq({Keys("abc"), K(kDelete)}), "abc"},
      {"Right moves over a character", Seq({Keys("ab"), K(kHome), K(kRight), Keys("X")}), "aX"},
      {"Right at the end adds a blank", Seq({Keys("ab"), K(kRight), Keys("c")}), "ab c"},
      {"Tab to the next multiple of 8", Seq({Keys("ab"), K(kTab), Keys("c")}), "ab      c"},
      {"Tab at the start", Seq({K(kTab), Keys("c")}), "        c"},
      {"Tab at a multiple of 8", Seq({Keys("12345678"), K(kTab), Keys("c")}), "12345678        c"},
      {"Tab overtypes", Seq({Keys("abcdefghij"), K(kHome), K(kRight), K(kTab)}), "a       ij"},
      {"Escape empties the line", Seq({Keys("abc"), K(kEscape), Keys("d")}), "d"},
      {"keys without a character beep", Seq({Keys("a"), K(kUp), K(Key::Special(keynum::kPageUp)), Keys("b")}), "ab", 2},
      {"listed Ctrl keys are characters", Seq({Ctrl('A'), Ctrl('D'), Ctrl('Z')}), "\x01\x04\x1a"},
      {"other Ctrl keys are ignored", Seq({Keys("a"), Ctrl('B'), Ctrl('J'), Ctrl('R'), Keys("b")}), "ab"},
      {"Ctrl+Z refused when asked", Seq({Keys("a"), Ctrl('Z'), Keys("b")}), "ab", 1, true},
      {"double quote refused when asked", Keys("Say \"hi\", ok ?"), "Say hi, ok ?", 2, false, true},
      {"double quote taken otherwise", Keys("a\"b"), "a\"b"},
      {"Ctrl+C, Ctrl+Z and Ctrl+\\ refused when asked",
       Seq({Keys("a"), K(kCtrlC), Ctrl('Z'), K(Key::Char(keychar::kCtrlBackslash)), Keys("b")}), "ab", 3,
       false, false, true},
      {"high codes are characters", Keys("\x80\xff"), "\x80\xff"},
  };
  return cases;
}

TEST_F(ReadLineTest, EditingKeys) {
  for (const EditCase& c : EditCases()) {
    SCOPED_TRACE(c.name);
    // A new terminal and console for each case, so that beeps, cursor and echo start afresh and
    // every prompt lands on row 1.
    ScriptedTerminal t;
    Console console(t);
    t.TypeLater(c.keys);
    t.TypeLater(test::kEnter);
    EXPECT_EQ(console.ReadLine(") ", LineRules{c.refuse_ctrl_z, c.refuse_double_quote, c.refuse_stop_keys}),
              c.line);
    EXPECT_EQ(t.beeps(), c.beeps);
    // The echo shows what was returned.
    EXPECT_EQ(RowText(console.screen(), 1, 1, 2 + static_cast<int>(c.line.size())), ") " + c.line);
  }
}

TEST_F(ReadLineTest, EnterAtOnceMovesToTheNextRowAndHidesTheCursor) {
  con.Locate(5, 1);
  EXPECT_EQ(Read({test::kEnter}), "");
  EXPECT_EQ(RowTrimmed(con.screen(), 5), ")");
  ExpectCursor(con.screen(), 6, 1);
  EXPECT_EQ(con.screen().cursor, CursorShape::kHidden);
}

TEST_F(ReadLineTest, CursorFollowsTheEditPositionWithTheShapeOfTheMode) {
  TypeAndWait(Keys("abc"));
  // The prompt takes columns 1 and 2 and "abc" columns 3 to 5, so the edit position is column 6.
  // Left in the second run moves it to 5.
  ExpectCursor(term.shown(), 1, 6);
  EXPECT_EQ(term.shown().cursor, CursorShape::kUnderline);

  ScriptedTerminal t;
  Console console(t);
  t.TypeLater(Seq({Keys("abc"), {test::kLeft, test::kInsert}}));
  EXPECT_THROW(console.ReadLine(") "), ScriptExhausted);
  ExpectCursor(t.shown(), 1, 5);
  EXPECT_EQ(t.shown().cursor, CursorShape::kBlock);
}

TEST_F(ReadLineTest, PromptIsWrittenWithoutTheLineFitRule) {
  // "Name: " fills columns 75 to 80 exactly, so the typed text begins on row 2 and Enter leads to
  // row 3.
  con.Locate(1, 75);
  term.TypeLater(Seq({Keys("ab"), {test::kEnter}}));
  EXPECT_EQ(con.ReadLine("Name: "), "ab");
  EXPECT_EQ(RowText(con.screen(), 1, 75), "Name: ");
  EXPECT_EQ(RowTrimmed(con.screen(), 2), "ab");
  ExpectCursor(con.screen(), 3, 1);
}

TEST_F(ReadLineTest, EscapeErasesTheEcho) {
  TypeAndWait(Seq({Keys("hello"), {test::kEscape}}));
  EXPECT_EQ(RowTrimmed(term.shown(), 1), ")");
  ExpectCursor(term.shown(), 1, 3);
}

TEST_F(ReadLineTest, DeleteShiftsTheEchoAndBlanksTheFreedCell) {
  // 80 characters after the prompt: the line wraps with two on row 2.
  const std::string text = std::string(78, 'a') + "bc";
  TypeAndWait(Seq({Keys(text), {test::kHome, test::kDelete}}));
  // Row 1 has 78 cells after the prompt. With the first character gone they hold 77 a's and the b
  // pulled up from row 2, where c moves to column 1 and its old cell must turn blank.
  EXPECT_EQ(RowText(term.shown(), 1), ") " + text.substr(1, 78));
  EXPECT_EQ(RowText(term.shown(), 2, 1, 2), "c ");
  ExpectCursor(term.shown(), 1, 3);
}

TEST_F(ReadLineTest, InsertShiftsTheEchoAcrossTheWrap) {
  // Together with the prompt this fills row 1 exactly, so each inserted character pushes one a
  // onto row 2.
  const std::string text(78, 'a');
  TypeAndWait(Seq({Keys(text), {test::kHome, test::kInsert}, Keys("XY")}));
  EXPECT_EQ(RowText(term.shown(), 1), ") XY" + std::string(76, 'a'));
  EXPECT_EQ(RowTrimmed(term.shown(), 2), "aa");
}

TEST_F(ReadLineTest, LineHoldsAtMost255Characters) {
  const std::string full(255, 'x');
  term.TypeLater(Keys(full));
  term.TypeLater("y");                                   // refused
  term.TypeLater({test::kHome, test::kInsert});
  term.TypeLater("q");                                   // refused too
  // Home also ends insert mode, without which the z would be refused like the q: the line is full,
  // and overtyping does not lengthen it.
  term.TypeLater({test::kHome});
  term.TypeLater("z");                                   // overtyping is fine
  term.TypeLater(test::kEnter);
  EXPECT_EQ(con.ReadLine(") "), "z" + full.substr(1));
  EXPECT_EQ(term.beeps(), 2);
}

TEST_F(ReadLineTest, TextEndingInColumn80LeavesTheNextRowEmpty) {
  const std::string text(78, 't');
  TypeAndWait(Keys(text));
  // Enter moves on from the row of the edit position, not from the last row with text, which is
  // why the second run ends on row 3 with row 2 empty.
  ExpectCursor(term.shown(), 2, 1);  // the edit position is already on row 2

  ScriptedTerminal t;
  Console console(t);
  t.TypeLater(Seq({Keys(text), {test::kEnter}}));
  EXPECT_EQ(console.ReadLine(") "), text);
  EXPECT_EQ(RowText(console.screen(), 1), ") " + text);
  ExpectCursor(console.screen(), 3, 1);
}

TEST_F(ReadLineTest, EchoWrapsAndScrollsAtTheBottom) {
  // Row 25 gets a text of its own to show that scrolling leaves it alone.
  con.Locate(25, 1);
  con.PrintText("row 25", false);
  con.Locate(24, 1);
  // Prompt and text take 102 cells, so the echo needs two rows. Starting on row 24 it scrolls once
  // while being typed, to rows 23 and 24, and Enter scrolls it again, to rows 22 and 23.
  const std::string text = std::string(78, 'a') + std::string(22, 'b');
  // Back to the start after the window scrolled: the edit must land on the
  // line's first row, which is now row 23.
  term.TypeLater(Seq({Keys(text), {test::kHome}, Keys("Z"), {test::kEnd, test::kEnter}}));
  EXPECT_EQ(con.ReadLine(") "), "Z" + text.substr(1));

  EXPECT_EQ(RowText(con.screen(), 22), ") Z" + std::string(77, 'a'));
  EXPECT_EQ(RowTrimmed(con.screen(), 23), std::string(22, 'b'));
  EXPECT_EQ(RowTrimmed(con.screen(), 24), "");
  EXPECT_EQ(RowTrimmed(con.screen(), 25), "row 25");
  ExpectCursor(con.screen(), 24, 1);
}

// Enter that the caller refuses: a beep, the reason in light red on the row
// below the line (below its last row once it wraps, scrolling at the
// bottom), the line left to be edited on and taken once it passes.
TEST_F(ReadLineTest, ARefusedEnterShowsWhyBelowTheLine) {
  LineRules rules;
  // The returned string is the reason shown to the user; an empty one accepts the line.
  rules.refuse_enter = [](std::string_view line) {
    return line.find('x') == std::string_view::npos ? std::string("Put an x in it.") : std::string();
  };
  con.SetColor(color::kBrightWhite);
  // The first Enter is refused on an empty line and the second on "ab", which makes the two beeps.
  // Then x replaces the a, and the third Enter passes.
  term.TypeLater(Seq({{test::kEnter}, Keys("ab"), {test::kEnter}, {test::kHome}, Keys("x"),
                      {test::kEnd}, {test::kEnter}}));
  EXPECT_EQ(con.ReadLine(") ", rules), "xb");  // x over the a
  EXPECT_EQ(term.beeps(), 2);
  EXPECT_EQ(RowTrimmed(con.screen(), 1), ") xb");
  EXPECT_EQ(RowTrimmed(con.screen(), 2), "Put an x in it.");
  // The reason has its own color, while the line typed after a refusal keeps the one set by
  // SetColor.
  EXPECT_EQ(test::ColorAt(con.screen(), 2, 1), color::kLightRed);
  EXPECT_EQ(test::ColorAt(con.screen(), 1, 3), color::kBrightWhite);
  ExpectCursor(con.screen(), 2, 1);  // Enter taken: below the line as ever

  // A line that wraps: the reason goes below its last row; at the bottom
  // of the window it scrolls the line up.
  ScriptedTerminal t;
  Console console(t);
  // The 102 cells take rows 23 and 24, so the reason needs one scroll: the line moves to rows 22
  // and 23 and the reason goes on row 24. The cursor returns behind the 22 characters on row 23,
  // at column 23.
  console.Locate(23, 1);
  t.TypeLater(Seq({Keys(std::string(100, 'a')), {test::kEnter}}));
  EXPECT_THROW(console.ReadLine(") ", rules), ScriptExhausted);
  EXPECT_EQ(RowText(t.shown(), 22), ") " + std::string(78, 'a'));
  EXPECT_EQ(RowTrimmed(t.shown(), 23), std::string(22, 'a'));
  EXPECT_EQ(RowTrimmed(t.shown(), 24), "Put an x in it.");
  ExpectCursor(t.shown(), 23, 23);
}

// A terminal that keeps every screen it was shown.
class RecordingTerminal : public ScriptedTerminal {
 public:
  void Present(const Screen& screen) override {
    // The base class must still see the screen, since shown() and the scripted keys are its work.
    ScriptedTerminal::Present(screen);
    screens.push_back(screen);
  }
  std::vector<Screen> screens;
};

TEST_F(ReadLineTest, TypingAtTheEndChangesOneCell) {
  RecordingTerminal t;
  Console console(t);
  t.TypeLater(Keys("abcd"));
  EXPECT_THROW(console.ReadLine(") "), ScriptExhausted);
  // One screen for the bare prompt and one after each of the four keys. ASSERT stops here on
  // another count, as the loop compares neighbouring screens.
  ASSERT_EQ(t.screens.size(), 5u);
  for (std::size_t i = 1; i < t.screens.size(); ++i) {
    SCOPED_TRACE(i);
    const Screen& before = t.screens[i - 1];
    const Screen& after = t.screens[i];
    int changed = 0;
    // Counts the cells that differ, so a redraw that altered other cells would be noticed even if
    // the text looked right.
    for (std::size_t c = 0; c < after.cells.size(); ++c) changed += before.cells[c] == after.cells[c] ? 0 : 1;
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(after.cursor_col, before.cursor_col + 1);
    EXPECT_EQ(after.scrolls, 0);
  }
}

TEST_F(ReadLineTest, CtrlCWritesBreakAfterTheTextAndEmptiesTheQueue) {
  // Home puts the edit position at the start of the line before Ctrl+C, so the test shows that
  // *Break* goes after the whole text and not over it.
  term.Type(Seq({Keys("abc"), {test::kHome, test::kCtrlC}}));
  term.TypeLater("z");
  con.PauseForKey();  // the console's own queue now holds every key
  // These keys arrive after the pause and are still with the terminal when ReadLine starts. The
  // break has to discard them along with the console's own queue, hence the two checks at the end.
  term.Type("late");
  EXPECT_THROW(con.ReadLine(") "), BreakStop);
  EXPECT_EQ(RowTrimmed(con.screen(), 1), ") abc*Break*");
  // ") abc*Break*" is 12 cells long, and the cursor stays behind it on the same row instead of
  // moving down as after Enter.
  ExpectCursor(con.screen(), 1, 13);
  EXPECT_EQ(con.screen().cursor, CursorShape::kHidden);
  EXPECT_EQ(con.PollKey(), std::nullopt);
  EXPECT_EQ(term.keys_left(), 0u);
}

}  // namespace
}  // namespace qx
