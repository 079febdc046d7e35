#include "console/console.h"

#include <algorithm>
#include <vector>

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

std::string KeyText(Key key) {
  if (key.extended) return std::string(1, '\0');
  return std::string(1, static_cast<char>(key.code));
}

// The Ctrl+letter keys that a line input takes as characters.
bool IsLineControlChar(std::uint8_t code) {
  switch (code) {
    case 1: case 4: case 15: case 16: case 17: case 19:
    case 22: case 23: case 24: case 25: case 26:
      return true;
    default:
      return false;
  }
}

}  // namespace

Console::Console(Terminal& terminal, int row, int col) : terminal_(terminal) {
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
  screen_.cursor_row = row;
  screen_.cursor_col = col;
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
  for (;;) {
    if (std::optional<Key> key = terminal_.ReadKey(-1)) return *key;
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

std::string Console::ReadKey() { return KeyText(TakeKey()); }

std::string Console::PollKey() {
  if (queue_.empty()) {
    std::optional<Key> key = terminal_.ReadKey(0);
    if (!key) return "";
    queue_.push_back(*key);
  }
  const Key key = queue_.front();
  queue_.pop_front();
  if (!key.extended) return KeyText(key);
  return std::string{'\0', static_cast<char>(key.code)};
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
  terminal_.Pause(ms);
}

// ---------------------------------------------------------------------------
// Line input

// Edits one line that shows on the screen from where the prompt ended. The
// line is laid out in segments of 80 cells; segment 0 starts at the prompt's
// end column and each further segment is a screen row found by the new-line
// rule, so the echo wraps and scrolls the way printed text does.
class Console::LineEditor {
 public:
  LineEditor(Console& console, LineRules rules) : con_(console), s_(console.screen_), rules_(rules) {
    rows_.push_back(s_.cursor_row);
    base_ = s_.cursor_col - 1;  // 80 when the prompt ended in a pending wrap
  }

  std::string Run() {
    for (;;) {
      PlaceCursor(pos_);
      s_.cursor = insert_ ? CursorShape::kBlock : CursorShape::kUnderline;
      const Key key = con_.TakeKey();
      if (key.extended) {
        HandleSpecialKey(key.code);
        continue;
      }
      switch (key.code) {
        case keychar::kEnter:
          // The next output starts below the row the cursor stands on.
          s_.cursor = CursorShape::kHidden;
          con_.NewLine();
          return line_;
        case keychar::kCtrlC:
          if (rules_.refuse_stop_keys) {
            con_.Beep();
            break;
          }
          Break();
        case keychar::kBackspace:
          if (pos_ > 0) {
            --pos_;
            Erase(pos_);
          } else if (!line_.empty()) {
            Erase(0);
          }
          break;
        case keychar::kTab:
          for (std::size_t n = 8 - pos_ % 8; n > 0; --n) {
            if (!Put(' ')) break;
          }
          break;
        case keychar::kEscape: {
          insert_ = false;
          const std::size_t old_size = line_.size();
          line_.clear();
          pos_ = 0;
          Draw(0, old_size);
          break;
        }
        default:
          if (key.code == keychar::kCtrlBackslash && rules_.refuse_stop_keys) {
            con_.Beep();
          } else if (key.code >= 32 || IsLineControlChar(key.code)) {
            if ((key.code == keychar::kCtrlZ && (rules_.refuse_ctrl_z || rules_.refuse_stop_keys)) ||
                (key.code == '"' && rules_.refuse_double_quote)) {
              con_.Beep();
            } else {
              Put(key.code);
            }
          }
          // Other Ctrl keys do nothing in a line input.
          break;
      }
    }
  }

 private:
  void HandleSpecialKey(std::uint8_t number) {
    switch (number) {
      case keynum::kLeft:
        insert_ = false;
        if (pos_ > 0) --pos_;
        break;
      case keynum::kRight:
        insert_ = false;
        if (pos_ < line_.size()) {
          ++pos_;
        } else {
          Put(' ');
        }
        break;
      case keynum::kHome:
        insert_ = false;
        pos_ = 0;
        break;
      case keynum::kEnd:
        insert_ = false;
        pos_ = line_.size();
        break;
      case keynum::kInsert:
        insert_ = !insert_;
        break;
      case keynum::kDelete:
        if (pos_ < line_.size()) Erase(pos_);
        break;
      default:
        con_.Beep();
        break;
    }
  }

  // Puts ch at the edit position as if typed; false when the line is full.
  bool Put(std::uint8_t ch) {
    const auto c = static_cast<char>(ch);
    if (insert_ || pos_ == line_.size()) {
      if (line_.size() >= kMaxLine) {
        con_.Beep();
        return false;
      }
      const std::size_t old_size = line_.size();
      line_.insert(pos_, 1, c);
      Draw(pos_, old_size);
    } else {
      line_[pos_] = c;
      Draw(pos_, pos_ + 1, line_.size());
    }
    ++pos_;
    return true;
  }

  void Erase(std::size_t index) {
    const std::size_t old_size = line_.size();
    line_.erase(index, 1);
    Draw(index, old_size);
  }

  [[noreturn]] void Break() {
    con_.FlushKeys();
    PlaceCursor(line_.size());
    con_.WriteSystemText("*Break*");
    s_.cursor = CursorShape::kHidden;
    throw BreakStop{};
  }

  // Rewrites the echo from index from to the end of the line and blanks the
  // cells that the line held up to old_size.
  void Draw(std::size_t from, std::size_t old_size) { Draw(from, line_.size(), old_size); }

  // Rewrites the echo of [from, to) and blanks [line size, old_size).
  void Draw(std::size_t from, std::size_t to, std::size_t old_size) {
    const auto color = static_cast<std::uint8_t>(con_.color_);
    for (std::size_t i = from; i < to; ++i) {
      SetCell(i, Cell{static_cast<std::uint8_t>(line_[i]), color});
    }
    for (std::size_t i = std::max(from, line_.size()); i < old_size; ++i) {
      SetCell(i, Cell{' ', color});
    }
  }

  void SetCell(std::size_t index, Cell cell) {
    const auto [row, col] = ScreenPlace(index);
    if (row >= 1) s_.at(row, col) = cell;
  }

  void PlaceCursor(std::size_t index) {
    const auto [row, col] = ScreenPlace(index);
    s_.cursor_row = std::max(row, 1);
    s_.cursor_col = col;
  }

  struct Place {
    int row;
    int col;
  };

  // The screen cell of line index; adds rows (scrolling as needed) when the
  // line reaches a segment that has none yet. A row below 1 has scrolled off.
  Place ScreenPlace(std::size_t index) {
    const std::size_t offset = static_cast<std::size_t>(base_) + index;
    const std::size_t segment = offset / kCols;
    while (rows_.size() <= segment) AddRow();
    return Place{rows_[segment], static_cast<int>(offset % kCols) + 1};
  }

  void AddRow() {
    const int last = rows_.back();
    if (last < kWindowRows) {
      rows_.push_back(last + 1);
      return;
    }
    con_.ScrollWindow();
    for (int& row : rows_) {
      if (row <= kWindowRows) --row;
    }
    rows_.push_back(kWindowRows);
  }

  Console& con_;
  Screen& s_;
  LineRules rules_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  int base_ = 0;           // column offset of index 0 within segment 0
  std::vector<int> rows_;  // screen row of each segment
};

std::string Console::ReadLine(std::string_view prompt, LineRules rules) {
  for (char c : prompt) WriteChar(static_cast<std::uint8_t>(c));
  LineEditor editor(*this, rules);
  return editor.Run();
}

}  // namespace qx
