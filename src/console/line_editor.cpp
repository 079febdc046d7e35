// The line input: the editor behind Console::ReadLine.

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/stop.h"

namespace qx {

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
          if (rules_.refuse_enter) {
            const std::string why = rules_.refuse_enter(line_);
            if (!why.empty()) {
              ShowRefusal(why);
              break;
            }
          }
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
          } else if (key.code >= 32 || TakesControlKey(key.code)) {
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

  // The reason for a refused Enter on the row below the line's end, which
  // becomes the line's next row (it is written over once the line gets
  // there), in light red, the rest of the row blanked.
  void ShowRefusal(std::string_view why) {
    con_.Beep();
    const std::size_t segment = (static_cast<std::size_t>(base_) + line_.size()) / kCols + 1;
    while (rows_.size() <= segment) AddRow();
    const int row = rows_[segment];
    for (int col = 1; col <= kCols; ++col) {
      const auto at = static_cast<std::size_t>(col - 1);
      s_.at(row, col) = at < why.size()
                            ? Cell{static_cast<std::uint8_t>(why[at]), color::kLightRed}
                            : Cell{' ', static_cast<std::uint8_t>(con_.color_)};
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
