#include "console/console.h"

#include <algorithm>
#include <cassert>

#include "console/number_format.h"
#include "console/stop.h"

namespace qx {

namespace {

// Character codes that act instead of being shown.
constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kTabCode = 9;
constexpr std::uint8_t kLineFeedCode = 10;
constexpr std::uint8_t kHomeCode = 11;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCursorRight = 28;
constexpr std::uint8_t kCursorLeft = 29;
constexpr std::uint8_t kCursorUp = 30;
constexpr std::uint8_t kCursorDown = 31;

constexpr int kPendingWrap = kCols + 1;

}  // namespace

Console::Console(Terminal& terminal, int row, int col) : terminal_(terminal) {
  assert(row >= 1 && row <= kRows && col >= 1 && col <= kCols + 1 && "a cursor off the screen");
  screen_.cursor_row = row;
  screen_.cursor_col = col;
}

// ---------------------------------------------------------------------------
// Screen output

void Console::ClearScreen() {
  const Cell blank{' ', static_cast<std::uint8_t>(color_)};
  screen_.cells.fill(blank);
  screen_.cursor_row = 1;
  screen_.cursor_col = 1;
  screen_.scrolls = 0;
}

void Console::SetColor(int color) { color_ = color; }

void Console::Locate(int row, int col) {
  // A place off the grid is taken to the nearest place on it (column 81 is
  // the pending wrap), so no later write can land outside the screen.
  screen_.cursor_row = std::clamp(row, 1, kRows);
  screen_.cursor_col = std::clamp(col, 1, kCols + 1);
}

void Console::PrintText(std::string_view text, bool line_end) {
  PrintItem(text);
  if (line_end) NewLine();
}

void Console::PrintNumber(float value, bool line_end) {
  PrintItem(FormatNumber(value));
  if (line_end) NewLine();
}

void Console::PrintItem(std::string_view item) {
  // A short item never starts at the end of one row and goes on in the next.
  const auto left = static_cast<std::size_t>(kPendingWrap - screen_.cursor_col);
  if (item.size() > left && screen_.cursor_col != 1) NewLine();
  for (char c : item) WriteChar(static_cast<std::uint8_t>(c));
}

void Console::WriteChar(std::uint8_t ch) {
  Screen& s = screen_;
  switch (ch) {
    case kBell:
      Beep();
      return;
    case kTabCode:
      do {
        PutGlyph(' ');
      } while ((s.cursor_col - 1) % 8 != 0);
      return;
    case kLineFeedCode:
    case kCarriageReturn:
      NewLine();
      return;
    case kHomeCode:
      s.cursor_row = 1;
      s.cursor_col = 1;
      return;
    case kFormFeed:
      ClearScreen();
      return;
    // The four cursor moves never scroll.
    case kCursorRight:
      if (s.cursor_col < kCols) {
        ++s.cursor_col;
      } else if (s.cursor_row < kWindowRows) {
        ++s.cursor_row;
        s.cursor_col = 1;
      }
      return;
    case kCursorLeft:
      if (s.cursor_col > 1) {
        s.cursor_col = std::min(s.cursor_col - 1, kCols);
      } else if (s.cursor_row > 1) {
        --s.cursor_row;
        s.cursor_col = kCols;
      }
      return;
    case kCursorUp:
      if (s.cursor_row > 1) --s.cursor_row;
      return;
    case kCursorDown:
      if (s.cursor_row < kWindowRows) ++s.cursor_row;
      return;
    default:
      PutGlyph(ch);
      return;
  }
}

void Console::PutGlyph(std::uint8_t ch) {
  if (screen_.cursor_col >= kPendingWrap) NewLine();
  screen_.at(screen_.cursor_row, screen_.cursor_col) = Cell{ch, static_cast<std::uint8_t>(color_)};
  ++screen_.cursor_col;
}

void Console::NewLine() {
  screen_.cursor_col = 1;
  if (screen_.cursor_row < kWindowRows) {
    ++screen_.cursor_row;
    return;
  }
  // From row 24 the window scrolls; from row 25 the cursor comes up to row 24
  // and the window scrolls all the same.
  screen_.cursor_row = kWindowRows;
  ScrollWindow();
}

void Console::ScrollWindow() {
  auto& cells = screen_.cells;
  const auto row_cells = static_cast<std::ptrdiff_t>(kCols);
  const auto window_end = cells.begin() + kWindowRows * row_cells;
  std::copy(cells.begin() + row_cells, window_end, cells.begin());
  std::fill(window_end - row_cells, window_end, Cell{' ', static_cast<std::uint8_t>(color_)});
  ++screen_.scrolls;
}

void Console::WriteSystemText(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch == kCarriageReturn) {
      screen_.cursor_col = 1;
    } else if (ch == kLineFeedCode) {
      // One row down in the same column.
      const int col = screen_.cursor_col;
      NewLine();
      screen_.cursor_col = col;
    } else if (ch == kBell) {
      Beep();
    } else {
      PutGlyph(ch);
    }
  }
}

void Console::Present() {
  terminal_.Present(screen_);
  screen_.scrolls = 0;
  screen_.bell = false;
}

void Console::Beep() { screen_.bell = true; }

[[noreturn]] void Console::EndProgram() {
  Present();
  throw ProgramExit{0};
}

// ---------------------------------------------------------------------------
// Keys

Key Console::WaitForTerminalKey() {
  Present();
  RunWatch();
  for (;;) {
    if (std::optional<Key> key = terminal_.ReadKey(watch_ ? watch_period_ms_ : -1)) return *key;
    RunWatch();
  }
}

void Console::WatchWhileWaiting(int period_ms, std::function<void()> check) {
  watch_ = std::move(check);
  watch_period_ms_ = std::max(period_ms, 1);
}

void Console::RunWatch() {
  if (!watch_) return;
  try {
    watch_();
  } catch (...) {
    watch_ = nullptr;
    throw;
  }
}

Key Console::TakeKey() {
  if (queue_.empty()) {
    // Keys typed ahead are taken without an update in between; the terminal
    // is brought up to date only when the program would otherwise wait.
    if (std::optional<Key> key = terminal_.ReadKey(0)) return *key;
    return WaitForTerminalKey();
  }
  const Key key = queue_.front();
  queue_.pop_front();
  return key;
}

Key Console::ReadKey() { return TakeKey(); }

std::optional<Key> Console::PollKey() {
  if (queue_.empty()) return terminal_.ReadKey(0);
  const Key key = queue_.front();
  queue_.pop_front();
  return key;
}

void Console::WaitKey() { TakeKey(); }

void Console::WaitForKeyInQueue() {
  if (!queue_.empty()) return;
  std::optional<Key> key = terminal_.ReadKey(0);
  queue_.push_back(key ? *key : WaitForTerminalKey());
}

void Console::PauseForKey() {
  // Keys typed before the pause began do not end it; they stay queued in
  // their order, ahead of the key that does.
  while (std::optional<Key> key = terminal_.ReadKey(0)) queue_.push_back(*key);
  queue_.push_back(WaitForTerminalKey());
}

void Console::FlushKeys() {
  queue_.clear();
  terminal_.DiscardInput();
}

void Console::Delay(int ms) {
  Present();
  while (watch_ && ms > watch_period_ms_) {
    terminal_.Pause(watch_period_ms_);
    ms -= watch_period_ms_;
    RunWatch();
  }
  terminal_.Pause(ms);
}

}  // namespace qx
