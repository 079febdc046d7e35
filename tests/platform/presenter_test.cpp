/*
 * Tests the presenter by playing its output into a small terminal emulator and comparing the
 * emulator's cells, cursor and modes with the screen that was to be shown. A Session ties the
 * parts together: a test edits the Screen, Present sends the update and the bell to the Emulator,
 * and Shows compares the two. The random and give-back tests run over several terminal set-ups,
 * while the cost tests count bytes on one of them. The emulator keeps its state between updates,
 * so an error in one can show in a later one.
 */
#include "platform/presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/utf8.h"

namespace qx::platform {
namespace {

// A terminal that understands exactly the sequences the presenter may send
// and fails the test on anything else. Cells start as garbage so that a
// paint that forgets a cell shows. With bce, erasing and scrolling paint in
// the current background; without, in the terminal's own (-1).
class Emulator {
 public:
  // Colours use the screen's numbers 0 to 15, not the terminal's, so they compare directly with a
  // Cell's colour.
  struct Glyph {
    std::string text = "#";
    int fg = -2;  // -1: default, -2: garbage
    int bg = -2;
  };

  explicit Emulator(int width, bool bce = true)
      : width_(width), bce_(bce), cells_(static_cast<std::size_t>(width * kRows)) {}

  // What a terminal may look like after another program used it.
  void Scramble() {
    for (Glyph& g : cells_) g = Glyph{};
    // Autowrap on and a scroll region over all rows are the opposite of what Shows asks for, so
    // the presenter has to set its modes again and not only repaint. bells_ goes on counting,
    // because the random test compares it with a running total.
    row_ = 7;
    col_ = 33;
    fg_ = 5;
    bg_ = 3;
    top_ = 1;
    bottom_ = kRows;
    autowrap_ = true;
    cursor_shown_ = true;
    shape_ = 0;
  }

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = Step(bytes, i);
  }

  const Glyph& At(int row, int col) const {
    // Rows and columns count from 1: at width 80, row 2 column 1 is index 80.
    return cells_[static_cast<std::size_t>((row - 1) * width_ + (col - 1))];
  }
  int row() const { return row_; }
  int col() const { return col_; }
  int fg() const { return fg_; }
  int bg() const { return bg_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  bool autowrap() const { return autowrap_; }
  bool cursor_shown() const { return cursor_shown_; }
  int shape() const { return shape_; }
  int bells() const { return bells_; }
  const std::string& cursor_color() const { return cursor_color_; }  // empty: the terminal's own

 private:
  Glyph& Cell(int row, int col) { return cells_[static_cast<std::size_t>((row - 1) * width_ + (col - 1))]; }

  void Erase(int row, int from, int to) {
    for (int c = from; c <= to; ++c) Cell(row, c) = Glyph{" ", -1, bce_ ? bg_ : -1};
  }

  void LineFeed() {
    // Only on the region's last row does a line feed scroll, moving rows top_ to bottom_ and no
    // others. Below the region the cursor stops at the last row without scrolling, so the row
    // under the window stays put. The column is kept, which is why a new line needs CR as well.
    if (row_ == bottom_) {
      for (int r = top_; r < bottom_; ++r) {
        for (int c = 1; c <= width_; ++c) Cell(r, c) = Cell(r + 1, c);
      }
      Erase(bottom_, 1, width_);
    } else if (row_ < kRows) {
      ++row_;
    }
  }

  void Put(std::string text) {
    if (col_ > width_) {  // pending wrap, only with autowrap on
      col_ = 1;
      LineFeed();
    }
    Cell(row_, col_) = Glyph{std::move(text), fg_, bg_};
    // With autowrap on, the last column leaves col_ at width_ + 1, and the wrap happens only when
    // the next character comes. With it off the cursor stays in the last column and the next
    // character overwrites that cell.
    if (col_ < width_ || autowrap_) ++col_;
  }

  static int Param(const std::vector<int>& params, std::size_t i, int fallback) {
    return i < params.size() && params[i] > 0 ? params[i] : fallback;
  }

  void Csi(bool private_mode, const std::vector<int>& params, std::string_view intermediate, char final) {
    const auto fail = [&] {
      ADD_FAILURE() << "unexpected sequence CSI " << (private_mode ? "?" : "") << intermediate << final;
    };
    if (private_mode) {
      if (final != 'h' && final != 'l') return fail();
      for (int p : params) {
        if (p == 7) {
          autowrap_ = final == 'h';
        } else if (p == 25) {
          cursor_shown_ = final == 'h';
        } else {
          fail();
        }
      }
      return;
    }
    if (!intermediate.empty()) {
      if (intermediate != " " || final != 'q') return fail();
      shape_ = params.empty() ? 0 : params[0];
      return;
    }
    switch (final) {
      case 'H':
        row_ = std::clamp(Param(params, 0, 1), 1, kRows);
        col_ = std::clamp(Param(params, 1, 1), 1, width_);
        return;
      case 'C':
        col_ = std::min(std::min(col_, width_) + Param(params, 0, 1), width_);
        return;
      case 'K':
        if (!params.empty() && params[0] != 0) return fail();
        // Erases from the cursor's own cell. After a row filled to the edge that is the last
        // column, so an erase sent there would wipe the character just written.
        return Erase(row_, std::min(col_, width_), width_);
      case 'J':
        if (params.size() > 1 || (!params.empty() && params[0] != 0 && params[0] != 2)) return fail();
        if (!params.empty() && params[0] == 2) {
          for (int r = 1; r <= kRows; ++r) Erase(r, 1, width_);
        } else {
          Erase(row_, std::min(col_, width_), width_);
          for (int r = row_ + 1; r <= kRows; ++r) Erase(r, 1, width_);
        }
        return;
      case 'r':
        top_ = Param(params, 0, 1);
        bottom_ = Param(params, 1, kRows);
        // Setting the region also moves the cursor home, so a presenter that took it to stay where
        // it was would draw in the wrong place.
        row_ = 1;
        col_ = 1;
        return;
      case 'm': {
        // The terminal counts red as 1 and blue as 4, the screen the other way round, so those two
        // bits are swapped: 31, red, becomes 4, and 33, yellow, turns from 3 into 6. The range
        // from 90 adds 8 for the bright colours.
        static constexpr int kFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int p : params.empty() ? std::vector<int>{0} : params) {
          if (p == 0) {
            fg_ = -1;
            bg_ = -1;
          } else if (p >= 30 && p <= 37) {
            fg_ = kFromAnsi[p - 30];
          } else if (p >= 90 && p <= 97) {
            fg_ = kFromAnsi[p - 90] + 8;
          } else if (p == 40) {
            bg_ = 0;
          } else {
            fail();
          }
        }
        return;
      }
      default:
        return fail();
    }
  }

  // OSC 12 ; colour BEL sets the cursor colour, OSC 112 BEL gives the
  // terminal's own back.
  std::size_t Osc(std::string_view bytes, std::size_t j) {
    const std::size_t end = bytes.find('\a', j);
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "OSC cut off";
      return bytes.size();
    }
    const std::string_view body = bytes.substr(j, end - j);
    if (body.starts_with("12;")) {
      cursor_color_ = std::string(body.substr(3));
    } else if (body == "112") {
      cursor_color_.clear();
    } else {
      ADD_FAILURE() << "unexpected OSC " << body;
    }
    return end + 1;
  }

  // Takes one character or sequence from position i and returns where the next begins. Each path
  // returns a position past i, on failure too, so the loop in Feed ends for any input.
  std::size_t Step(std::string_view bytes, std::size_t i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (byte) {
      case 0x1b: {
        std::size_t j = i + 1;
        if (j < bytes.size() && bytes[j] == ']') return Osc(bytes, j + 1);
        if (j >= bytes.size() || bytes[j] != '[') {
          ADD_FAILURE() << "ESC without [";
          return j;
        }
        ++j;
        const bool private_mode = j < bytes.size() && bytes[j] == '?';
        if (private_mode) ++j;
        std::vector<int> params;
        std::string current;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
          if (bytes[j] == ';') {
            params.push_back(current.empty() ? 0 : std::stoi(current));
            current.clear();
          } else {
            current += bytes[j];
          }
          ++j;
        }
        // Adds the number after the last semicolon, an empty one as 0: "1;24" gives 1 and 24, "5;"
        // gives 5 and 0. With neither digit nor semicolon the list stays empty, so Csi can tell a
        // missing parameter.
        if (!current.empty() || !params.empty()) params.push_back(current.empty() ? 0 : std::stoi(current));
        const std::size_t inter = j;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2f) ++j;
        if (j >= bytes.size()) {
          ADD_FAILURE() << "sequence cut off";
          return j;
        }
        Csi(private_mode, params, bytes.substr(inter, j - inter), bytes[j]);
        return j + 1;
      }
      case '\r':
        col_ = 1;
        return i + 1;
      case '\n':
        LineFeed();
        return i + 1;
      case '\b':
        // From a pending wrap the step starts at the last column: at width 80 the column goes from
        // 81 to 79.
        col_ = std::max(1, std::min(col_, width_) - 1);
        return i + 1;
      case '\a':
        ++bells_;
        return i + 1;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      ADD_FAILURE() << "unexpected control byte " << int{byte};
      return i + 1;
    }
    const std::size_t length = Utf8Length(byte);
    if (length == 0) {
      ADD_FAILURE() << "a byte that starts no UTF-8 character: " << int{byte};
      return i + 1;
    }
    Put(std::string(bytes.substr(i, length)));
    return i + length;
  }

  int width_;
  bool bce_;
  std::vector<Glyph> cells_;
  int row_ = 1;
  int col_ = 1;
  int fg_ = -2;
  int bg_ = -2;
  int top_ = 1;
  int bottom_ = kRows;
  bool autowrap_ = true;
  bool cursor_shown_ = true;
  int shape_ = 0;
  int bells_ = 0;
  std::string cursor_color_;
};

std::string GlyphOf(GlyphMode mode, std::uint8_t code) {
  return mode == GlyphMode::kUtf8 ? std::string(Cp437ToUtf8(code)) : std::string(1, Cp437ToAscii(code));
}

// Codes 0x00, 0x20 and 0xFF count as blank in either mode, and so does a code whose text in this
// mode is a space.
bool LooksBlank(GlyphMode mode, std::uint8_t code) {
  return code == 0x20 || code == 0x00 || code == 0xFF || GlyphOf(mode, code) == " ";
}

testing::AssertionResult Shows(const Emulator& term, const Screen& screen, GlyphMode mode) {
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const Cell want = screen.at(row, col);
      const Emulator::Glyph& got = term.At(row, col);
      // For a blank only the background counts, since its text colour cannot be seen; that leaves
      // the presenter free to erase it or to write a space in whatever colour is set.
      const bool ok = got.bg == 0 && (LooksBlank(mode, want.ch)
                                          ? got.text == " "
                                          : got.text == GlyphOf(mode, want.ch) && got.fg == want.color);
      if (!ok) {
        return testing::AssertionFailure() << "cell " << row << "," << col << " shows '" << got.text << "' fg "
                                           << got.fg << " bg " << got.bg << ", wanted code " << int{want.ch}
                                           << " colour " << int{want.color};
      }
    }
  }
  // While the program runs, autowrap is off and the region ends at the window's last row, so
  // writing the last column moves nothing and scrolling spares the row below.
  if (term.autowrap() || term.top() != 1 || term.bottom() != kWindowRows) {
    return testing::AssertionFailure() << "modes lost";
  }
  // The terminal's cursor stands where the console's is, shown or not.
  if (term.row() != screen.cursor_row || term.col() != std::min(screen.cursor_col, kCols)) {
    return testing::AssertionFailure() << "cursor at " << term.row() << "," << term.col() << ", wanted "
                                       << screen.cursor_row << "," << screen.cursor_col;
  }
  if (screen.cursor == CursorShape::kHidden) {
    if (term.cursor_shown()) return testing::AssertionFailure() << "cursor shown";
    return testing::AssertionSuccess();
  }
  // CSI 4 SP q is a steady underline, CSI 2 SP q a steady block.
  const int shape = screen.cursor == CursorShape::kUnderline ? 4 : 2;
  // The cursor shows in the colour of the text where it stands.
  const std::string color = CursorColorName(screen.at(screen.cursor_row, std::min(screen.cursor_col, kCols)).color);
  if (term.cursor_color() != color) {
    return testing::AssertionFailure() << "cursor colour " << term.cursor_color() << ", wanted " << color;
  }
  if (!term.cursor_shown() || term.shape() != shape) {
    return testing::AssertionFailure() << "cursor at " << term.row() << "," << term.col() << " shape "
                                       << term.shape() << (term.cursor_shown() ? "" : " hidden") << ", wanted "
                                       << screen.cursor_row << "," << screen.cursor_col << " shape " << shape;
  }
  return testing::AssertionSuccess();
}

void Print(Screen& screen, int row, int col, std::string_view text, int color) {
  for (char c : text) {
    // Text is cut at the right edge, and the cursor is left alone: a test that wants it after the
    // text sets it itself.
    if (col > kCols) return;
    screen.at(row, col++) = Cell{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(color)};
  }
}

void ClearScreen(Screen& screen, int color) {
  screen.cells.fill(Cell{' ', static_cast<std::uint8_t>(color)});
  screen.cursor_row = 1;
  screen.cursor_col = 1;
  screen.scrolls = 0;
}

void ScrollUp(Screen& screen, int count, int color) {
  for (int i = 0; i < count; ++i) {
    // Moves the window's rows up by one in place. Copying forwards is right here because the
    // target begins before the source. Rows below the window are not touched.
    std::copy(screen.cells.begin() + kCols, screen.cells.begin() + kWindowRows * kCols, screen.cells.begin());
    for (int col = 1; col <= kCols; ++col) screen.at(kWindowRows, col) = Cell{' ', static_cast<std::uint8_t>(color)};
  }
  // The cells have already moved; the count records by how many rows since the last Present.
  screen.scrolls += count;
}

// A terminal that can set its cursor colour, with or without bce.
TerminalCaps CapsWith(bool bce) {
  TerminalCaps caps;
  caps.bce = bce;
  // Shows compares the cursor's colour whenever the cursor is visible, so this terminal must be
  // able to set it.
  caps.cursor_colors = XtermCursorColors();
  return caps;
}

// A presenter driven like the console drives it, with its output fed to an
// emulator.
struct Session {
  Session(GlyphMode glyphs, int width, bool bce = true)
      : mode(glyphs), presenter(glyphs, CapsWith(bce)), term(width, bce) {
    term.Feed(presenter.Start());
  }
  std::string Present() {
    // As the terminal sends it: the update, then the beep.
    std::string bytes = presenter.Update(screen);
    if (screen.bell) bytes += Presenter::Bell();
    term.Feed(bytes);
    // Both are orders for one update; left set, the next Present would scroll and beep again.
    screen.scrolls = 0;
    screen.bell = false;
    return bytes;
  }

  GlyphMode mode;
  Presenter presenter;
  Emulator term;
  Screen screen;
};

struct Setup {
  GlyphMode mode;
  int width;
  bool bce;
};

class PresenterTerminalTest : public testing::TestWithParam<Setup> {};

TEST_P(PresenterTerminalTest, RandomEditsReachTheTerminalExactly) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The same seed gives the same run again, so the seed and step in a failure message lead back
    // to it. Another standard library may draw other numbers, as the results of
    // uniform_int_distribution are not laid down.
    std::mt19937 rng(seed);
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Of ten codes, on average, six are letters, one is a space, one is 0x00 or 0xFF and two are
    // drawn from all 256. The blanks give erases and gaps something to work on, and the last group
    // reaches the control and graphic codes.
    const auto random_code = [&] {
      const int kind = pick(0, 9);
      if (kind < 6) return static_cast<std::uint8_t>(pick('a', 'z'));
      if (kind < 8) return static_cast<std::uint8_t>(kind == 6 ? 0x20 : pick(0, 1) * 0xFF);
      return static_cast<std::uint8_t>(pick(0, 255));
    };
    Session s(GetParam().mode, GetParam().width, GetParam().bce);
    int bells = 0;
    for (int step = 0; step < 250; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int edits = pick(1, 4);
      for (int e = 0; e < edits; ++e) {
        switch (pick(0, 9)) {
          case 0:
            ClearScreen(s.screen, pick(0, 15));
            break;
          case 1:
            // A third of the scrolls go by 1 to 30 rows, which can be more than the window holds.
            ScrollUp(s.screen, pick(1, 3) == 1 ? pick(1, 30) : 1, pick(0, 15));
            break;
          case 2:
            s.screen.cursor = static_cast<CursorShape>(pick(0, 2));
            s.screen.cursor_row = pick(1, kRows);
            s.screen.cursor_col = pick(1, kCols + 1);
            break;
          case 3:
            s.screen.bell = true;
            break;
          case 4:
            // Invalidate and Scramble belong together: the presenter has to forget what it
            // believes is shown. Without that the next update would hold only differences from a
            // screen that is gone.
            if (pick(0, 3) == 0) {
              s.presenter.Invalidate();
              s.term.Scramble();
            }
            break;
          default: {  // a run of text, often at the cursor as typing does
            // Three runs in four keep colour 11, so that updates without any colour change come up
            // often.
            const int color = pick(0, 3) == 0 ? pick(0, 15) : 11;
            int row = pick(0, 1) ? s.screen.cursor_row : pick(1, kRows);
            int col = pick(0, 1) ? std::min(s.screen.cursor_col, kCols) : pick(1, kCols);
            for (int n = pick(1, 30); n > 0 && col <= kCols; --n) {
              s.screen.at(row, col++) = Cell{random_code(), static_cast<std::uint8_t>(color)};
            }
            s.screen.cursor_row = row;
            s.screen.cursor_col = col;
            break;
          }
        }
      }
      // Counted before Present, which clears the flag. Several bells in one step make one beep.
      bells += s.screen.bell ? 1 : 0;
      s.Present();
      ASSERT_TRUE(Shows(s.term, s.screen, s.mode));
      ASSERT_EQ(s.term.bells(), bells);
    }
  }
}

// The give-back leaves the terminal in its own modes and colours with the
// cursor where the shell goes on (the scroll-region reset homes the cursor,
// so it is placed after it): the rows above stay as the program left them,
// the cursor's row and all below are erased in the terminal's own colours.
TEST_P(PresenterTerminalTest, GiveBackLeavesTheCursorWhereTheShellGoesOn) {
  struct Row {
    int row, col;           // asked for
    int want_row, want_col;  // where the terminal's cursor ends
    bool scrolled;           // the row below the grid scrolls the terminal
  };
  for (const Row& row : {Row{12, 1, 12, 1, false}, Row{1, 1, 1, 1, false}, Row{24, 33, 24, 33, false},
                         Row{kRows + 1, 1, kRows, 1, true}}) {
    SCOPED_TRACE(std::to_string(row.row) + "," + std::to_string(row.col));
    Session s(GetParam().mode, GetParam().width, GetParam().bce);
    Print(s.screen, 3, 1, "text", 14);
    Print(s.screen, kRows, 1, "last", 14);
    s.screen.cursor = CursorShape::kBlock;
    s.screen.cursor_row = 7;
    s.screen.cursor_col = 9;
    s.Present();
    // Makes sure that a cursor colour was set, or finding it empty after GiveBack would prove
    // nothing.
    ASSERT_FALSE(s.term.cursor_color().empty());
    s.term.Feed(s.presenter.GiveBack(row.row, row.col));
    EXPECT_EQ(s.term.top(), 1);
    EXPECT_EQ(s.term.bottom(), kRows);
    EXPECT_TRUE(s.term.autowrap());
    EXPECT_TRUE(s.term.cursor_shown());
    EXPECT_EQ(s.term.shape(), 0);
    EXPECT_EQ(s.term.cursor_color(), "") << "the terminal's own cursor colour";
    EXPECT_EQ(s.term.fg(), -1);
    EXPECT_EQ(s.term.bg(), -1);
    EXPECT_EQ(s.term.row(), row.want_row);
    EXPECT_EQ(s.term.col(), row.want_col);
    // The scroll has taken the text from row 3 to row 2.
    const int text_row = row.scrolled ? 2 : 3;
    if (text_row < row.want_row) {
      EXPECT_EQ(s.term.At(text_row, 1).text, "t") << "the rows above stay";
      EXPECT_EQ(s.term.At(text_row, 40).bg, 0) << "in the program's colours";
    }
    for (int r = row.want_row; r <= kRows; ++r) {
      // The cursor's row is erased from its column on, the rows below from column 1, and both up
      // to the terminal's edge, past the grid on a wide one. For 24,33 that is row 24 from column
      // 33, then each row below whole.
      for (int c = r == row.want_row ? row.want_col : 1; c <= GetParam().width; ++c) {
        ASSERT_EQ(s.term.At(r, c).bg, -1) << "cell " << r << "," << c << " keeps the program's background";
      }
    }
  }
}

// At 100 columns the grid stops short of the terminal's right edge, so column 80 is not the last
// one there. Without bce an erase leaves the terminal's own background, which Shows refuses inside
// the grid, so blanks there must be written.
INSTANTIATE_TEST_SUITE_P(Terminals, PresenterTerminalTest,
                         testing::Values(Setup{GlyphMode::kUtf8, 80, true}, Setup{GlyphMode::kUtf8, 100, true},
                                         Setup{GlyphMode::kAscii, 80, true}, Setup{GlyphMode::kAscii, 100, true},
                                         Setup{GlyphMode::kUtf8, 80, false}, Setup{GlyphMode::kAscii, 100, false}),
                         [](const testing::TestParamInfo<Setup>& param_info) {
                           const Setup& setup = param_info.param;
                           // gtest allows only letters, digits and underscores in these names, and
                           // each must differ: Utf880, Ascii100NoBce.
                           return std::string(setup.mode == GlyphMode::kUtf8 ? "Utf8" : "Ascii") +
                                  std::to_string(setup.width) + (setup.bce ? "" : "NoBce");
                         });

// The menu of the main screen, as a screen full of short lines in three
// colours.
void DrawMenu(Screen& screen) {
  Print(screen, 2, 25, "QUESTIONNAIRE GENERATOR", 14);
  const char* items[] = {"1   Load a Questionnaire", "2   Save the Questionnaire", "3   Begin or Modify",
                         "4   View the Questionnaire", "5   Test the Questionnaire", "6   Credits", "Q   Quit"};
  int row = 5;
  for (const char* item : items) Print(screen, row++, 10, item, 11);
  Print(screen, 14, 10, "Command: ", 15);
}

class PresenterCostTest : public testing::Test {
 protected:
  Session s{GlyphMode::kUtf8, 80};
};

TEST_F(PresenterCostTest, NothingChangedSendsNothing) {
  DrawMenu(s.screen);
  s.screen.cursor_row = 14;
  s.screen.cursor_col = 19;
  s.Present();
  EXPECT_EQ(s.Present(), "");
  s.screen.cursor = CursorShape::kUnderline;
  s.screen.cursor_row = 14;
  s.screen.cursor_col = 19;
  s.Present();
  EXPECT_EQ(s.Present(), "");
  // Blanks look the same in every colour.
  for (int col = 1; col <= kCols; ++col) s.screen.at(20, col).color = 4;
  EXPECT_EQ(s.Present(), "");
}

TEST_F(PresenterCostTest, RedrawnMenuAfterClearSendsNothing) {
  ClearScreen(s.screen, 7);
  DrawMenu(s.screen);
  s.Present();
  // Clear and redraw fall between two Presents, so only the outcome counts: the same text, with
  // blanks whose colour went from 7 to 11.
  ClearScreen(s.screen, 11);
  DrawMenu(s.screen);
  EXPECT_EQ(s.Present(), "");
}

TEST_F(PresenterCostTest, TypedCharacterCostsOneByte) {
  Print(s.screen, 8, 1, " 1 ) ", 11);
  s.screen.cursor = CursorShape::kUnderline;
  s.screen.cursor_row = 8;
  s.screen.cursor_col = 6;
  s.Present();
  for (char c : std::string_view("What is your name")) {
    // The cursor already stands in column 6, after the five characters of the prompt, and colour
    // 11 is set, so the character itself is all that is needed. Blanks are sent as well, because
    // they carry the cursor on.
    Print(s.screen, 8, s.screen.cursor_col++, std::string_view(&c, 1), 11);
    EXPECT_EQ(s.Present(), std::string(1, c));
  }
  EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
}

TEST_F(PresenterCostTest, BellAloneIsOneByte) {
  DrawMenu(s.screen);
  s.Present();
  s.screen.bell = true;
  EXPECT_EQ(s.Present(), "\a");
}

// Scrolling the terminal costs the new lines plus a few bytes of motion: 12
// for one line, three more for each further line (CR LF between them and
// one LF more).
TEST_F(PresenterCostTest, ScrollCostsTheNewLines) {
  for (int row = 1; row <= kWindowRows; ++row) {
    Print(s.screen, row, 1, "Question " + std::to_string(row) + ": how many answers does this line hold?", 11);
  }
  // Stands below the window, and Shows fails if a scroll takes it along.
  Print(s.screen, kRows, 1, "status", 15);
  s.Present();
  for (int count : {1, 3, 10, 1}) {
    SCOPED_TRACE("scroll by " + std::to_string(count));
    ScrollUp(s.screen, count, 11);
    std::size_t text = 0;
    // The rows a scroll uncovers: with a window of 24 rows and a count of 3, rows 22 to 24.
    for (int row = kWindowRows - count + 1; row <= kWindowRows; ++row) {
      const std::string line = "New line " + std::to_string(row) + " at the bottom of the window";
      Print(s.screen, row, 1, line, 11);
      text += line.size();
      s.screen.cursor_row = row;
      s.screen.cursor_col = static_cast<int>(line.size()) + 1;
    }
    const std::string bytes = s.Present();
    EXPECT_LE(bytes.size(), text + 12 + 3 * static_cast<std::size_t>(count - 1));
    EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
  }
}

// A listing that goes on at the bottom of the window: the terminal is sent
// what a typewriter would get, the lines and their line ends, and one motion
// to the bottom row at first.
TEST_F(PresenterCostTest, ListingAtTheBottomScrollsAsTyped) {
  for (int row = 1; row <= kWindowRows - 1; ++row) Print(s.screen, row, 1, "Old line " + std::to_string(row), 11);
  s.screen.cursor_row = kWindowRows;
  s.screen.cursor_col = 1;
  s.Present();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    const std::string question = "Q:  " + std::to_string(n) + " ) Question number " + std::to_string(n);
    const std::string answer = "A: Input";
    // Two lines printed from row 24 (the first step from the empty row 24):
    // the window scrolls by two and row 24 is left blank.
    ScrollUp(s.screen, 2, 11);
    // Typed in row 24, each line moves up with the line feeds after it: the question's two take it
    // to row 22, the answer's one to row 23.
    Print(s.screen, kWindowRows - 2, 1, question, 11);
    Print(s.screen, kWindowRows - 1, 1, answer, 11);
    s.screen.cursor_row = kWindowRows;
    s.screen.cursor_col = 1;
    const std::string bytes = s.Present();
    // Two line ends of CR LF make four bytes, which leaves two to spare.
    EXPECT_LE(bytes.size(), question.size() + answer.size() + 6) << ::testing::PrintToString(bytes);
    EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
  }
}

TEST_F(PresenterCostTest, ClearOfAFullScreenIsACheapClear) {
  for (int row = 1; row <= kRows; ++row) Print(s.screen, row, 1, std::string(kCols, 'x'), 11);
  s.Present();
  ClearScreen(s.screen, 14);
  // Homing the cursor and erasing from there, CSI H and CSI J, takes six bytes. Erasing the rows
  // one by one would take at least three for each.
  EXPECT_LE(s.Present().size(), 8u);
  EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
}

TEST_F(PresenterCostTest, ShortenedLineIsErased) {
  Print(s.screen, 10, 1, std::string(70, 'x'), 7);
  s.screen.cursor_row = 10;
  s.screen.cursor_col = 71;
  s.Present();
  Print(s.screen, 10, 1, "abc", 7);
  // Three letters and 67 blanks cover all 70 old characters, and the rest of the row is blank
  // already, so one erase to its end can do for them.
  Print(s.screen, 10, 4, std::string(67, ' '), 7);
  s.screen.cursor_row = 10;
  s.screen.cursor_col = 4;
  // Back to column 1, the three letters, one erase.
  EXPECT_LE(s.Present().size(), 1u + 3u + 3u);
  EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
}

TEST_F(PresenterCostTest, FirstPaintIsNearTheGreedyMinimum) {
  DrawMenu(s.screen);
  // An erase of the unknown screen (CSI 2J), the text, five bytes for each
  // change of colour, CR LF (plus at least a three-byte CUF when it does not
  // start in column 1) to reach the first run of a row, and for a gap inside
  // a row its blanks or a three-byte CUF, whichever is fewer.
  std::size_t minimum = 4;
  int last_color = -1;
  for (int row = 1; row <= kRows; ++row) {
    int last_col = 0;
    for (int col = 1; col <= kCols; ++col) {
      const Cell cell = s.screen.at(row, col);
      if (cell.ch == ' ') continue;
      const int gap = col - last_col - 1;
      // last_col is 0 until the row has text. The title's first letter, in column 25, costs 1 for
      // itself and 5 to reach it, with 5 more for its colour below; the next letter costs 1. The
      // single blank between its words adds 1, and the three after a menu number add 3.
      minimum += 1 + static_cast<std::size_t>(last_col == 0 ? (col == 1 ? 2 : 5) : std::min(gap, 3));
      if (cell.color != last_color) minimum += 5;
      last_color = cell.color;
      last_col = col;
    }
  }
  const std::string bytes = s.Present();
  EXPECT_TRUE(Shows(s.term, s.screen, s.mode));
  // A fifth is allowed on top, since the count leaves out passing over empty rows and placing the
  // cursor at the end.
  EXPECT_LE(static_cast<double>(bytes.size()), 1.2 * static_cast<double>(minimum));
}

}  // namespace
}  // namespace qx::platform
