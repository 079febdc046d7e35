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
// cursor is placed after it), attributes reset, autowrap on, and the rows
// from the cursor down erased.
constexpr std::string_view kResetRegion = "\x1b[r";
constexpr std::string_view kResetAttributes = "\x1b[0m";
constexpr std::string_view kAutowrapOn = "\x1b[?7h";
constexpr std::string_view kEraseBelow = "\x1b[J";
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

using Pen = Presenter::Pen;
constexpr int kAttributesUnknown = Pen::kAttributesUnknown;
constexpr int kColorUnknown = Pen::kColorUnknown;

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

// How cells are painted: the glyphs, and whether erasing paints in the
// current background (bce) or in the terminal's own.
struct Style {
  const GlyphTable& glyphs;
  bool bce;
};

// A cell that an erase or a scroll left in the terminal's own background
// (on a terminal without bce): it looks like no cell the console wants, so
// it is always painted over.
constexpr std::uint8_t kOwnBackground = 0xFF;
constexpr Cell kErasedCell{' ', kOwnBackground};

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
  bool bce;  // an erase paints in the current background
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
  if (a.color == kOwnBackground || b.color == kOwnBackground) return false;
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
RowDiff CompareCells(const Style& style, RowCells from, RowCells to, int row) {
  RowDiff diff{style.glyphs, style.bce, from, to, row};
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

RowDiff CompareRow(const Style& style, const Screen& from, const Screen& to, int row) {
  return CompareCells(style, RowOf(from, row), RowOf(to, row), row);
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
        Pen line_start = pen;
        line_start.row = diff.row;
        line_start.col = 1;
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
  // between there and the first cell that must be blanked may be cheaper,
  // where the erase paints black.
  const int blank_from = diff.last_shown + 1;
  int first_blanked = 0;
  for (int col = blank_from; diff.bce && col <= diff.last_dirty && first_blanked == 0; ++col) {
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
void AppendScreen(std::string& out, Pen& pen, const Style& style, const Screen& from,
                  const Screen& to) {
  for (int row = 1; row <= kRows; ++row) {
    if (SameCells(RowOf(from, row), RowOf(to, row))) continue;
    AppendRow(out, pen, CompareRow(style, from, to, row));
  }
  // The terminal's cursor follows the console's also while it is hidden:
  // screen readers, multiplexers and the shell after the program use it.
  const int row = std::clamp(to.cursor_row, 1, kRows);
  const int col = std::clamp(to.cursor_col, 1, kCols);
  AppendApproach(out, pen, CompareRow(style, to, to, row), col);
}

// The screen after the text window scrolled up by count rows; the rows that
// come in are blank, in the terminal's own background without bce.
Screen ScrollWindow(const Screen& screen, int count, bool bce) {
  Screen scrolled = screen;
  const auto shift = static_cast<std::ptrdiff_t>(count * kCols);
  const auto window_end = scrolled.cells.begin() + kWindowRows * kCols;
  std::copy(screen.cells.begin() + shift, screen.cells.begin() + kWindowRows * kCols,
            scrolled.cells.begin());
  std::fill(window_end - shift, window_end, bce ? Cell{} : kErasedCell);
  return scrolled;
}

// Scrolls the text window by count rows with line feeds on its bottom row,
// the way the text came: the rows that end up count, count - 1, ..., 0 rows
// above the bottom are each drawn while they are the bottom row (the first
// over what row 24 shows now, the others over the blank rows that scroll
// in), and the line feeds carry them up, so that none needs a motion of its
// own. Then whatever else changed.
void AppendScrolledScreen(std::string& out, Pen& pen, const Style& style, const Screen& from,
                          const Screen& to, int count) {
  static constexpr std::array<Cell, kCols> kBlankRow{};
  static constexpr std::array<Cell, kCols> kErasedRow = [] {
    std::array<Cell, kCols> row{};
    row.fill(kErasedCell);
    return row;
  }();
  if (pen.row != kWindowRows) {
    out += MoveBytes(pen, kWindowRows, 1);
    pen.row = kWindowRows;
    pen.col = 1;
  }
  Screen drawn = ScrollWindow(from, count, style.bce);
  for (int row = kWindowRows - count; row <= kWindowRows; ++row) {
    const bool first = row == kWindowRows - count;
    if (!first) {
      out += '\n';
      // Some terminals take LF as CR LF: only column 1 is certain.
      if (pen.col != 1) pen.col = 0;
    }
    const RowCells bottom =
        first ? RowOf(from, kWindowRows) : RowCells(style.bce ? kBlankRow : kErasedRow);
    AppendRow(out, pen, CompareCells(style, bottom, RowOf(to, row), kWindowRows));
    const auto offset = static_cast<std::ptrdiff_t>((row - 1) * kCols);
    std::copy_n(to.cells.begin() + offset, kCols, drawn.cells.begin() + offset);
  }
  AppendScreen(out, pen, style, drawn, to);
}

// The cells a clear leaves to be written: those not blank, or all of them
// where the clear does not paint black.
std::size_t CellsAfterClear(const Style& style, const Screen& screen) {
  if (!style.bce) return screen.cells.size();
  return static_cast<std::size_t>(std::count_if(
      screen.cells.begin(), screen.cells.end(), [&style](const Cell& cell) { return !style.glyphs.blank[cell.ch]; }));
}

// Erases the whole terminal and draws what is not blank (everything, where
// the erase does not paint black). The first colour goes out before the
// erase, since the erase paints in the background of the moment; where the
// attributes are unknown it resets them and sets the black background too.
void AppendClearAndDraw(std::string& out, Pen& pen, const Style& style, const Screen& to) {
  static const Screen kBlank{};
  static const Screen kErased = [] {
    Screen erased;
    erased.cells.fill(kErasedCell);
    return erased;
  }();
  const GlyphTable& glyphs = style.glyphs;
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
  AppendScreen(out, pen, style, style.bce ? kBlank : kErased, to);
}

}  // namespace

Presenter::Presenter(GlyphMode mode, TerminalCaps caps) : mode_(mode), caps_(std::move(caps)) {}

std::string Presenter::Start() {
  valid_ = false;
  reset_pending_ = false;
  pen_ = Pen{};
  pen_.cursor_shown = false;
  std::string out(kModes);
  out += kHideCursor;
  return out;
}

void Presenter::Invalidate() {
  valid_ = false;
  reset_pending_ = true;
  pen_ = Pen{};
}

std::string Presenter::Release(int row, int col, bool erase_below) const {
  std::string out(kResetRegion);
  // The terminal's own colours first: the line feed below the grid and the
  // erase paint in them.
  out += kResetAttributes;
  if (row > kRows) {
    // The row below the grid: a line feed from its last row, which scrolls
    // the terminal only where it has no more rows.
    AppendCursorPosition(out, kRows, 1);
    out += '\n';
  } else {
    AppendCursorPosition(out, std::clamp(row, 1, kRows), std::clamp(col, 1, kCols));
  }
  if (erase_below) out += kEraseBelow;
  out += kAutowrapOn;
  out += caps_.cursor_default;
  if (caps_.cursor_colors) out += caps_.cursor_colors->reset;
  out += kShowCursor;
  return out;
}

std::string Presenter::GiveBack(int row, int col) const { return Release(row, col, true); }

std::string Presenter::HandOver(int row, int col) const {
  std::string out = Release(row, col, false);
  out += caps_.cursor_underline;
  return out;
}

std::string_view Presenter::ChildModesReset() { return kChildModesReset; }

std::string Presenter::Notice(int cols, int rows, const NoticeWording& wording) const {
  std::string out(kResetAttributes);
  out += Blank();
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
  const Style style{Glyphs(mode_), caps_.bce};
  const Pen start = pen_;

  std::string out;
  Pen pen = start;
  if (!valid_) {
    if (reset_pending_) {
      out += kModes;
      pen.color = kAttributesUnknown;
    }
    AppendClearAndDraw(out, pen, style, screen);
  } else {
    // Three ways: the plain difference, scrolling the terminal first, or
    // clearing it and drawing what is not blank. The shortest is sent.
    AppendScreen(out, pen, style, shown_, screen);

    if (screen.scrolls >= 1 && screen.scrolls < kWindowRows) {
      Pen scroll_pen = start;
      std::string scroll;
      AppendScrolledScreen(scroll, scroll_pen, style, shown_, screen, screen.scrolls);
      if (scroll.size() < out.size()) {
        out = std::move(scroll);
        pen = scroll_pen;
      }
    }

    // Clearing costs at least the clear and one byte per shown cell; most
    // updates are far cheaper than that and need not try it.
    if (out.size() > kClear.size() && kClear.size() + CellsAfterClear(style, screen) < out.size()) {
      Pen clear_pen = start;
      std::string clear;
      AppendClearAndDraw(clear, clear_pen, style, screen);
      if (clear.size() < out.size()) {
        out = std::move(clear);
        pen = clear_pen;
      }
    }
  }

  if (screen.cursor != CursorShape::kHidden) {
    if (screen.cursor != pen.shape) {
      out += screen.cursor == CursorShape::kUnderline ? caps_.cursor_underline : caps_.cursor_block;
      pen.shape = screen.cursor;
    }
    // The cursor in the colour of the text where it stands, as on the PC
    // console, where the terminal can set the colour.
    const int color = screen.at(std::clamp(screen.cursor_row, 1, kRows), std::clamp(screen.cursor_col, 1, kCols)).color;
    if (caps_.cursor_colors && pen.cursor_color != color) {
      out += caps_.cursor_colors->set[static_cast<std::size_t>(color & 15)];
      pen.cursor_color = color;
    }
    if (pen.cursor_shown != true) out += kShowCursor;
    pen.cursor_shown = true;
  } else {
    if (pen.cursor_shown != false) out += kHideCursor;
    pen.cursor_shown = false;
  }

  shown_ = screen;
  valid_ = true;
  reset_pending_ = false;
  pen_ = pen;
  return out;
}

std::string_view Presenter::Bell() { return "\a"; }

std::string_view Presenter::Cancel() { return "\x18"; }

std::string_view Presenter::Blank() { return "\x1b[H\x1b[2J"; }

}  // namespace qx::platform
