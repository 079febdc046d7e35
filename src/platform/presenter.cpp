#include "platform/presenter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"

namespace qx::platform {
namespace {

constexpr std::string_view kEsc = "\x1b[";
// Erases in the background colour and leaves the cursor where it was; a few
// terminals home it, so the cursor counts as unknown afterwards.
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kEraseLine = "\x1b[K";
// Region rows 1..24 (row 25 never scrolls), no autowrap so that column 80
// and the bottom-right cell can be written safely. The attributes and the
// black background go out with the first colour of the next full paint.
constexpr std::string_view kModes = "\x1b[1;24r\x1b[?7l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// Full scroll region (which homes the cursor on most terminals, so the
// cursor is placed after it), autowrap on, attributes reset.
constexpr std::string_view kResetRegion = "\x1b[r";
constexpr std::string_view kResetModes = "\x1b[?7h\x1b[0m";
// Modes a child may have left set that change what keys send or where text
// goes: cursor keys and keypad in application mode, mouse and focus
// reporting, bracketed paste, the alternate screen, origin mode, insert
// mode, and a graphics character set in G0.
constexpr std::string_view kChildModesReset =
    "\x1b[?1l\x1b>\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"
    "\x1b[?1004l\x1b[?2004l\x1b[?1049l\x1b[?6l\x1b[4l\x1b(B";

// Every byte value once, so that a one-character glyph can be a view.
constexpr std::array<char, 256> kBytes = [] {
  std::array<char, 256> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}();

// The pen's colour when nothing is known of the attributes (the background
// included), and when only the foreground is unknown.
constexpr int kAttributesUnknown = -1;
constexpr int kColorUnknown = -2;

// What the terminal's cursor and pen are, as far as known: row or column 0
// stand for unknown.
struct Pen {
  int row = 0;
  int col = 0;
  int color = kAttributesUnknown;
};

// The glyph bytes of every code, and which codes look blank: those are all
// sent as one space, whatever their colour.
struct GlyphTable {
  std::array<std::string_view, 256> text{};
  std::array<bool, 256> blank{};

  std::string_view operator[](std::uint8_t code) const { return text[code]; }
};

GlyphTable MakeGlyphTable(GlyphMode mode) {
  GlyphTable table{};
  for (std::size_t i = 0; i < table.text.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(i);
    std::string_view glyph = mode == GlyphMode::kUtf8
                                 ? Cp437ToUtf8(code)
                                 : std::string_view(&kBytes[static_cast<unsigned char>(Cp437ToAscii(code))], 1);
    if (code == 0x20 || code == 0x00 || code == 0xFF || glyph.empty() || glyph == " ") glyph = " ";
    table.text[i] = glyph;
    table.blank[i] = glyph == " ";
  }
  return table;
}

// Built once per mode: every update looks glyphs up in it.
const GlyphTable& Glyphs(GlyphMode mode) {
  static const GlyphTable utf8 = MakeGlyphTable(GlyphMode::kUtf8);
  static const GlyphTable ascii = MakeGlyphTable(GlyphMode::kAscii);
  return mode == GlyphMode::kUtf8 ? utf8 : ascii;
}

void AppendNumber(std::string& out, int n) {
  std::array<char, 12> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), result.ptr);
}

// PC palette order to ANSI colour order.
constexpr std::array<char, 8> kAnsiDigit = {'0', '4', '2', '6', '1', '5', '3', '7'};

void AppendColorParameter(std::string& out, int color) {
  out += color >= 8 ? '9' : '3';
  out += kAnsiDigit[static_cast<std::size_t>(color & 7)];
}

void AppendColor(std::string& out, int color) {
  out += kEsc;
  AppendColorParameter(out, color);
  out += 'm';
}

void AppendCursorForward(std::string& out, int n) {
  if (n <= 0) return;
  out += kEsc;
  if (n > 1) AppendNumber(out, n);
  out += 'C';
}

void AppendCursorPosition(std::string& out, int row, int col) {
  out += kEsc;
  if (row != 1) AppendNumber(out, row);
  if (col != 1) {
    out += ';';
    AppendNumber(out, col);
  }
  out += 'H';
}

// The shortest sequence of motions (no text) that takes the cursor from pen
// to (row, col). LF is used only above the region's bottom, where it cannot
// scroll, and only after CR so that a terminal adding CR to LF agrees.
std::string MoveBytes(const Pen& pen, int row, int col) {
  if (pen.row == row && pen.col == col) return {};
  std::string best;
  AppendCursorPosition(best, row, col);
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (pen.row == row) {
    if (pen.col != 0 && col > pen.col) {
      std::string forward;
      AppendCursorForward(forward, col - pen.col);
      consider(std::move(forward));
    }
    if (pen.col != 0 && col < pen.col && pen.col - col < 6) {
      consider(std::string(static_cast<std::size_t>(pen.col - col), '\b'));
    }
    std::string from_start = "\r";
    AppendCursorForward(from_start, col - 1);
    consider(std::move(from_start));
  } else if (pen.row != 0 && row > pen.row && row <= kWindowRows && row - pen.row < 6) {
    std::string down = "\r";
    down.append(static_cast<std::size_t>(row - pen.row), '\n');
    AppendCursorForward(down, col - 1);
    consider(std::move(down));
  }
  return best;
}

// One row being brought from `from` to `to`.
struct RowDiff {
  const GlyphTable& glyphs;
  std::span<const Cell, kCols> from;
  std::span<const Cell, kCols> to;
  int row;
  std::array<bool, kCols + 1> dirty{};  // by column, 1..kCols
  int first_dirty = 0;                 // 0: none
  int last_dirty = 0;
  int last_shown = 0;                  // last column of `to` that is not blank

  bool IsBlank(const Cell& cell) const { return glyphs.blank[cell.ch]; }
  const Cell& Want(int col) const { return to[static_cast<std::size_t>(col - 1)]; }
};

bool LooksSame(const RowDiff& diff, const Cell& a, const Cell& b) {
  const bool blank_a = diff.IsBlank(a);
  const bool blank_b = diff.IsBlank(b);
  if (blank_a || blank_b) return blank_a && blank_b;
  return a.color == b.color && (a.ch == b.ch || diff.glyphs[a.ch] == diff.glyphs[b.ch]);
}

using RowCells = std::span<const Cell, kCols>;

RowCells RowOf(const Screen& screen, int row) {
  return RowCells(screen.cells.data() + static_cast<std::size_t>((row - 1) * kCols), kCols);
}

// The cells `from` shows and `to` wants, on screen row `row`.
RowDiff CompareCells(const GlyphTable& glyphs, RowCells from, RowCells to, int row) {
  RowDiff diff{glyphs, from, to, row};
  for (int col = 1; col <= kCols; ++col) {
    const auto i = static_cast<std::size_t>(col - 1);
    if (!diff.IsBlank(diff.to[i])) diff.last_shown = col;
    if (LooksSame(diff, diff.from[i], diff.to[i])) continue;
    diff.dirty[static_cast<std::size_t>(col)] = true;
    if (diff.first_dirty == 0) diff.first_dirty = col;
    diff.last_dirty = col;
  }
  return diff;
}

RowDiff CompareRow(const GlyphTable& glyphs, const Screen& from, const Screen& to, int row) {
  return CompareCells(glyphs, RowOf(from, row), RowOf(to, row), row);
}

bool SameCells(RowCells a, RowCells b) {
  static_assert(sizeof(Cell) == 2, "cells compare as bytes");
  return std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Rewriting the unchanged cells from the pen up to col, when they all show in
// the pen's colour (blanks show in any); empty when that is not possible or
// not shorter than limit.
std::string RewriteBytes(const RowDiff& diff, const Pen& pen, int col, std::size_t limit) {
  if (pen.row != diff.row || pen.col == 0 || pen.col >= col) return {};
  std::string text;
  for (int c = pen.col; c < col; ++c) {
    const Cell& cell = diff.Want(c);
    if (diff.dirty[static_cast<std::size_t>(c)]) return {};
    if (diff.IsBlank(cell)) {
      text += ' ';
    } else {
      if (cell.color != pen.color) return {};
      text += diff.glyphs[cell.ch];
    }
    if (text.size() >= limit) return {};
  }
  return text;
}

// Takes the pen to col of the row, by motion or by rewriting what is there:
// from the pen, or from column 1 of the row after a motion there (CR, CR LF).
void AppendApproach(std::string& out, Pen& pen, const RowDiff& diff, int col) {
  if (pen.row != diff.row || pen.col != col) {
    std::string best = MoveBytes(pen, diff.row, col);
    const std::string rewrite = RewriteBytes(diff, pen, col, best.size());
    if (!rewrite.empty()) best = rewrite;
    if (col > 1 && best.size() > 2) {
      std::string from_start = MoveBytes(pen, diff.row, 1);
      if (from_start.size() + 1 < best.size()) {
        const Pen line_start{diff.row, 1, pen.color};
        const std::string text = RewriteBytes(diff, line_start, col, best.size() - from_start.size());
        if (!text.empty()) best = from_start + text;
      }
    }
    out += best;
  }
  pen.row = diff.row;
  pen.col = col;
}

void AppendCell(std::string& out, Pen& pen, const RowDiff& diff, int col) {
  const Cell& cell = diff.Want(col);
  if (diff.IsBlank(cell)) {
    out += ' ';
  } else {
    if (cell.color != pen.color) {
      AppendColor(out, cell.color);
      pen.color = cell.color;
    }
    out += diff.glyphs[cell.ch];
  }
  // After the last column the cursor stays there on an 80-column terminal
  // and moves on on a wider one.
  pen.col = col == kCols ? 0 : col + 1;
}

void AppendDirtyCells(std::string& out, Pen& pen, const RowDiff& diff, int first, int last) {
  for (int col = first; col <= last; ++col) {
    if (!diff.dirty[static_cast<std::size_t>(col)]) continue;
    AppendApproach(out, pen, diff, col);
    AppendCell(out, pen, diff, col);
  }
}

void AppendRow(std::string& out, Pen& pen, const RowDiff& diff) {
  if (diff.first_dirty == 0) return;
  Pen plain_pen = pen;
  std::string plain;
  AppendDirtyCells(plain, plain_pen, diff, diff.first_dirty, diff.last_dirty);

  // Everything after the last shown cell is blank: erasing from somewhere
  // between there and the first cell that must be blanked may be cheaper.
  const int blank_from = diff.last_shown + 1;
  int first_blanked = 0;
  for (int col = blank_from; col <= diff.last_dirty && first_blanked == 0; ++col) {
    if (diff.dirty[static_cast<std::size_t>(col)]) first_blanked = col;
  }
  if (first_blanked != 0) {
    Pen erase_pen = pen;
    std::string erase;
    AppendDirtyCells(erase, erase_pen, diff, diff.first_dirty, blank_from - 1);
    std::string best_approach;
    int best_col = 0;
    for (int col = blank_from; col <= first_blanked; ++col) {
      std::string approach;
      Pen trial = erase_pen;
      AppendApproach(approach, trial, diff, col);
      if (best_col == 0 || approach.size() < best_approach.size()) {
        best_approach = std::move(approach);
        best_col = col;
      }
    }
    erase += best_approach;
    erase += kEraseLine;
    if (erase.size() < plain.size()) {
      out += erase;
      pen = erase_pen;
      pen.row = diff.row;
      pen.col = best_col;
      return;
    }
  }
  out += plain;
  pen = plain_pen;
}

// All rows from `from` to `to`, then the cursor to where `to` shows it.
void AppendScreen(std::string& out, Pen& pen, const GlyphTable& glyphs, const Screen& from,
                  const Screen& to) {
  for (int row = 1; row <= kRows; ++row) {
    if (SameCells(RowOf(from, row), RowOf(to, row))) continue;
    AppendRow(out, pen, CompareRow(glyphs, from, to, row));
  }
  // The terminal's cursor follows the console's also while it is hidden:
  // screen readers, multiplexers and the shell after the program use it.
  const int row = std::clamp(to.cursor_row, 1, kRows);
  const int col = std::clamp(to.cursor_col, 1, kCols);
  AppendApproach(out, pen, CompareRow(glyphs, to, to, row), col);
}

// The screen after the text window scrolled up by count rows.
Screen ScrollWindow(const Screen& screen, int count) {
  Screen scrolled = screen;
  const auto shift = static_cast<std::ptrdiff_t>(count * kCols);
  const auto window_end = scrolled.cells.begin() + kWindowRows * kCols;
  std::copy(screen.cells.begin() + shift, screen.cells.begin() + kWindowRows * kCols,
            scrolled.cells.begin());
  std::fill(window_end - shift, window_end, Cell{});
  return scrolled;
}

// Scrolls the text window by count rows with line feeds on its bottom row,
// the way the text came: the rows that end up count, count - 1, ..., 0 rows
// above the bottom are each drawn while they are the bottom row (the first
// over what row 24 shows now, the others over the blank rows that scroll
// in), and the line feeds carry them up, so that none needs a motion of its
// own. Then whatever else changed.
void AppendScrolledScreen(std::string& out, Pen& pen, const GlyphTable& glyphs, const Screen& from,
                          const Screen& to, int count) {
  static constexpr std::array<Cell, kCols> kBlankRow{};
  if (pen.row != kWindowRows) {
    out += MoveBytes(pen, kWindowRows, 1);
    pen.row = kWindowRows;
    pen.col = 1;
  }
  Screen drawn = ScrollWindow(from, count);
  for (int row = kWindowRows - count; row <= kWindowRows; ++row) {
    const bool first = row == kWindowRows - count;
    if (!first) {
      out += '\n';
      // Some terminals take LF as CR LF: only column 1 is certain.
      if (pen.col != 1) pen.col = 0;
    }
    const RowCells bottom = first ? RowOf(from, kWindowRows) : RowCells(kBlankRow);
    AppendRow(out, pen, CompareCells(glyphs, bottom, RowOf(to, row), kWindowRows));
    const auto offset = static_cast<std::ptrdiff_t>((row - 1) * kCols);
    std::copy_n(to.cells.begin() + offset, kCols, drawn.cells.begin() + offset);
  }
  AppendScreen(out, pen, glyphs, drawn, to);
}

std::size_t ShownCells(const GlyphTable& glyphs, const Screen& screen) {
  return static_cast<std::size_t>(std::count_if(screen.cells.begin(), screen.cells.end(),
                                                [&glyphs](const Cell& cell) { return !glyphs.blank[cell.ch]; }));
}

// Erases the whole terminal and draws what is not blank. The first colour
// goes out before the erase, since the erase paints in the background of
// the moment; where the attributes are unknown it resets them and sets the
// black background too.
void AppendClearAndDraw(std::string& out, Pen& pen, const GlyphTable& glyphs, const Screen& to) {
  static const Screen kBlank{};
  const auto first = std::find_if(to.cells.begin(), to.cells.end(),
                                  [&glyphs](const Cell& cell) { return !glyphs.blank[cell.ch]; });
  if (pen.color == kAttributesUnknown) {
    out += kEsc;
    out += "0;40";
    pen.color = kColorUnknown;
    if (first != to.cells.end()) {
      out += ';';
      AppendColorParameter(out, first->color);
      pen.color = first->color;
    }
    out += 'm';
  }
  out += kClear;
  pen.row = 0;
  pen.col = 0;
  AppendScreen(out, pen, glyphs, kBlank, to);
}

}  // namespace

Presenter::Presenter(GlyphMode mode, TerminalCaps caps) : mode_(mode), caps_(std::move(caps)) {}

std::string Presenter::Start() {
  valid_ = false;
  reset_pending_ = false;
  term_row_ = 0;
  term_col_ = 0;
  term_color_ = kAttributesUnknown;
  term_shape_ = CursorShape::kHidden;
  term_cursor_shown_ = false;
  std::string out(kModes);
  out += kHideCursor;
  return out;
}

void Presenter::Invalidate() {
  valid_ = false;
  reset_pending_ = true;
  term_row_ = 0;
  term_col_ = 0;
  term_color_ = kAttributesUnknown;
  term_shape_ = CursorShape::kHidden;
  term_cursor_shown_.reset();
}

std::string Presenter::GiveBack(int row, int col) const {
  std::string out(kResetRegion);
  if (row > kRows) {
    // The row below the grid: a line feed from its last row, which scrolls
    // the terminal only where it has no more rows.
    AppendCursorPosition(out, kRows, 1);
    out += '\n';
  } else {
    AppendCursorPosition(out, std::clamp(row, 1, kRows), std::clamp(col, 1, kCols));
  }
  out += kResetModes;
  out += caps_.cursor_default;
  out += kShowCursor;
  return out;
}

std::string Presenter::HandOver(int row, int col) const {
  std::string out = GiveBack(row, col);
  out += caps_.cursor_underline;
  return out;
}

std::string_view Presenter::ChildModesReset() { return kChildModesReset; }

std::string Presenter::Notice(int cols, int rows, const NoticeWording& wording) const {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int row = 1;
  for (const std::string& line : SizeNotice(cols, rows, wording)) {
    AppendCursorPosition(out, row++, 1);
    out += line;
  }
  return out;
}

std::vector<std::string> SizeNotice(int cols, int rows, const NoticeWording& wording) {
  const std::vector<std::string> sentences = {
      wording.program + " needs a terminal of at least " + std::to_string(kCols) + " columns and " +
          std::to_string(kRows) + " rows; this one is " + std::to_string(cols) + "x" +
          std::to_string(rows) + ".",
      wording.ctrl_c_leaves ? "Enlarge the window to go on, or press Ctrl+C to leave."
                            : "Enlarge the window to go on.",
  };
  // Each sentence wrapped at blanks into lines of at most cols characters
  // (a word longer than that is cut), as many lines as there are rows.
  const auto width = static_cast<std::size_t>(std::max(cols, 1));
  std::vector<std::string> lines;
  for (const std::string& sentence : sentences) {
    std::string line;
    std::size_t start = 0;
    while (start < sentence.size()) {
      std::size_t end = sentence.find(' ', start);
      if (end == std::string::npos) end = sentence.size();
      std::string word = sentence.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(std::move(line));
        line.clear();
      }
      while (word.size() > width) {
        lines.push_back(word.substr(0, width));
        word.erase(0, width);
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (rows > 0 && lines.size() > static_cast<std::size_t>(rows)) {
    lines.resize(static_cast<std::size_t>(rows));
  }
  return lines;
}

std::string Presenter::Update(const Screen& screen) {
  const GlyphTable& glyphs = Glyphs(mode_);
  const Pen start{term_row_, term_col_, term_color_};

  std::string out;
  Pen pen = start;
  if (!valid_) {
    if (reset_pending_) {
      out += kModes;
      pen.color = kAttributesUnknown;
    }
    AppendClearAndDraw(out, pen, glyphs, screen);
  } else {
    // Three ways: the plain difference, scrolling the terminal first, or
    // clearing it and drawing what is not blank. The shortest is sent.
    AppendScreen(out, pen, glyphs, shown_, screen);

    if (screen.scrolls >= 1 && screen.scrolls < kWindowRows) {
      Pen scroll_pen = start;
      std::string scroll;
      AppendScrolledScreen(scroll, scroll_pen, glyphs, shown_, screen, screen.scrolls);
      if (scroll.size() < out.size()) {
        out = std::move(scroll);
        pen = scroll_pen;
      }
    }

    // Clearing costs at least the clear and one byte per shown cell; most
    // updates are far cheaper than that and need not try it.
    if (out.size() > kClear.size() && kClear.size() + ShownCells(glyphs, screen) < out.size()) {
      Pen clear_pen = start;
      std::string clear;
      AppendClearAndDraw(clear, clear_pen, glyphs, screen);
      if (clear.size() < out.size()) {
        out = std::move(clear);
        pen = clear_pen;
      }
    }
  }

  if (screen.cursor != CursorShape::kHidden) {
    if (screen.cursor != term_shape_) {
      out += screen.cursor == CursorShape::kUnderline ? caps_.cursor_underline : caps_.cursor_block;
      term_shape_ = screen.cursor;
    }
    if (term_cursor_shown_ != true) out += kShowCursor;
    term_cursor_shown_ = true;
  } else {
    if (term_cursor_shown_ != false) out += kHideCursor;
    term_cursor_shown_ = false;
  }
  if (screen.bell) out += '\a';

  shown_ = screen;
  valid_ = true;
  reset_pending_ = false;
  term_row_ = pen.row;
  term_col_ = pen.col;
  term_color_ = pen.color;
  return out;
}

}  // namespace qx::platform
