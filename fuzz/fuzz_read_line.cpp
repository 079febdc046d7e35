// Fuzz target for the line input. Byte 0 and byte 1 place the cursor (row
// 1..25, column 1..81), bit 0 of byte 2 refuses Ctrl+Z and the double quote, and its bits 1..3 give
// the length of the prompt that follows. The rest is the key script: a byte
// 0x00 and the byte after it make a key without a character (Home, Up,
// Page Up, Left, Right, End, Down, Page Down, Insert, Delete or F1), any other
// byte is the character key of that code. ReadLine is called again and again
// until the script runs out or Ctrl+C stops it.
//
// Checked after every call: at most 255 characters, no Ctrl+Z when it is
// refused, the cursor on the screen. Besides, each line is compared with a
// model of the editing keys; a Ctrl key the line input gives no meaning of
// its own leaves the rest of that line unchecked.
//
// The model is a second, deliberately naive account of the editing keys (a
// string and a position, no screen): sharing the line editor's code would
// make it agree with any fault of that code. What it shares with the editor
// is only what is not behaviour of its own: the line's limit and the set of
// Ctrl keys taken as characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key.h"
#include "console/stop.h"
#include "support/scripted_terminal.h"

namespace {

using qx::Key;
namespace keynum = qx::keynum;
namespace keychar = qx::keychar;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

constexpr std::array<std::uint8_t, 11> kSpecialKeys = {
    keynum::kHome, keynum::kUp,   keynum::kPageUp,   keynum::kLeft,   keynum::kRight, keynum::kEnd,
    keynum::kDown, keynum::kPageDown, keynum::kInsert, keynum::kDelete, keynum::kF1};

// The line as the editing keys leave it: text, edit position, insert mode.
class LineModel {
 public:
  explicit LineModel(bool refuse_ctrl_z) : refuse_ctrl_z_(refuse_ctrl_z) {}

  // Applies key; false for Enter and Ctrl+C, which end the line.
  bool Apply(Key key) {
    if (key.extended) {
      ApplySpecial(key.code);
      return true;
    }
    switch (key.code) {
      case keychar::kEnter:
      case keychar::kCtrlC:
        return false;
      case keychar::kBackspace:
        if (pos_ > 0) {
          --pos_;
          line_.erase(pos_, 1);
        } else if (!line_.empty()) {
          line_.erase(0, 1);
        }
        return true;
      case keychar::kTab:
        for (std::size_t n = 8 - pos_ % 8; n > 0 && Put(' '); --n) {
        }
        return true;
      case keychar::kEscape:
        line_.clear();
        pos_ = 0;
        insert_ = false;
        return true;
      default:
        break;
    }
    if (key.code >= 32 || qx::TakesControlKey(key.code)) {
      if (!((key.code == keychar::kCtrlZ || key.code == '"') && refuse_ctrl_z_)) Put(key.code);
    } else {
      known_ = false;  // its effect is the line input's own choice
    }
    return true;
  }

  const std::string& line() const { return line_; }
  bool known() const { return known_; }

 private:
  void ApplySpecial(std::uint8_t number) {
    switch (number) {
      case keynum::kHome:
        insert_ = false;
        pos_ = 0;
        break;
      case keynum::kEnd:
        insert_ = false;
        pos_ = line_.size();
        break;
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
      case keynum::kInsert:
        insert_ = !insert_;
        break;
      case keynum::kDelete:
        if (pos_ < line_.size()) line_.erase(pos_, 1);
        break;
      default:
        break;  // a beep only
    }
  }

  // A typed character; false when the line is full and it would grow.
  bool Put(std::uint8_t ch) {
    const auto c = static_cast<char>(ch);
    if (!insert_ && pos_ < line_.size()) {
      line_[pos_++] = c;
      return true;
    }
    if (line_.size() >= qx::Console::kMaxLine) return false;
    line_.insert(pos_++, 1, c);
    return true;
  }

  bool refuse_ctrl_z_;
  std::string line_;
  std::size_t pos_ = 0;
  bool insert_ = false;
  bool known_ = true;
};

void CheckCursor(const qx::Console& console) {
  const qx::Screen& s = console.screen();
  Check(s.cursor_row >= 1 && s.cursor_row <= qx::kRows, "cursor row within 1..25");
  Check(s.cursor_col >= 1 && s.cursor_col <= qx::kCols + 1, "cursor column within 1..81");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int row = data[0] % qx::kRows + 1;
  const int col = data[1] % (qx::kCols + 1) + 1;
  const bool refuse_ctrl_z = (data[2] & 1) != 0;
  std::size_t pos = 3;
  const std::size_t prompt_size = std::min<std::size_t>((data[2] >> 1) & 7, size - pos);
  const std::string prompt(reinterpret_cast<const char*>(data + pos), prompt_size);
  pos += prompt_size;

  std::vector<Key> keys;
  for (; pos < size; ++pos) {
    if (data[pos] != 0) {
      keys.push_back(Key::Char(data[pos]));
    } else if (pos + 1 < size) {
      keys.push_back(Key::Special(kSpecialKeys[data[++pos] % kSpecialKeys.size()]));
    }
  }

  qx::test::ScriptedTerminal terminal;
  terminal.Type(keys);
  qx::Console console(terminal, row, col);
  const qx::LineRules rules{.refuse_ctrl_z = refuse_ctrl_z, .refuse_double_quote = refuse_ctrl_z};

  std::size_t next = 0;  // the first key of the line being read
  for (;;) {
    // The keys of this line: up to and including the Enter or Ctrl+C.
    LineModel model(refuse_ctrl_z);
    std::size_t end = next;
    while (end < keys.size() && model.Apply(keys[end])) ++end;
    const bool ends_with_break = end < keys.size() && !keys[end].extended && keys[end].code == keychar::kCtrlC;

    std::string line;
    try {
      line = console.ReadLine(prompt, rules);
    } catch (const qx::test::ScriptExhausted&) {
      Check(end == keys.size(), "ReadLine waits only when the script has no Enter left");
      CheckCursor(console);
      return 0;
    } catch (const qx::BreakStop&) {
      Check(ends_with_break, "only Ctrl+C stops a line input");
      CheckCursor(console);
      return 0;
    }
    Check(end < keys.size() && !ends_with_break, "ReadLine returns on Enter");
    Check(line.size() <= qx::Console::kMaxLine, "a line holds at most 255 characters");
    if (refuse_ctrl_z) Check(line.find_first_of("\x1A\"") == std::string::npos, "Ctrl+Z and the quote refused");
    if (model.known()) Check(line == model.line(), "the line as the editing keys made it");
    CheckCursor(console);
    next = end + 1;
  }
}
