#pragma once
// The console's picture of the screen: 25 rows of 80 cells, the cursor and
// what is pending for the next update of the terminal.

#include <array>
#include <cassert>
#include <cstdint>

namespace qx {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;
inline constexpr int kWindowRows = 24;  // rows 1..24 scroll; row 25 never does

// Foreground colours of the 16-colour PC text palette; the background is black.
namespace color {
inline constexpr int kBlack = 0;
inline constexpr int kRed = 4;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;
inline constexpr int kBrightWhite = 15;
}  // namespace color

struct Cell {
  std::uint8_t ch = ' ';  // code page 437 code
  std::uint8_t color = color::kLightGrey;
  friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape : std::uint8_t { kHidden, kUnderline, kBlock };

struct Screen {
  std::array<Cell, kRows * kCols> cells{};
  int cursor_row = 1;  // 1..25
  int cursor_col = 1;  // 1..81; 81 is the pending wrap
  CursorShape cursor = CursorShape::kHidden;
  // Times the text window scrolled up by one row since the terminal was last
  // brought up to date; the presenter may scroll the terminal instead of
  // repainting. Reset to 0 by the console after each update and by a clear.
  int scrolls = 0;
  // A beep is waiting to go out with the next update (several beeps between
  // two updates sound once).
  bool bell = false;

  // The cell at row 1..25, column 1..80. Anything else is a fault of the
  // caller: it stops the program in debug and sanitizer builds.
  Cell& at(int row, int col) { return cells[Index(row, col)]; }
  const Cell& at(int row, int col) const { return cells[Index(row, col)]; }

 private:
  static std::size_t Index(int row, int col) {
    assert(row >= 1 && row <= kRows && col >= 1 && col <= kCols && "a cell outside the 25x80 grid");
    return static_cast<std::size_t>((row - 1) * kCols + (col - 1));
  }
};

}  // namespace qx
