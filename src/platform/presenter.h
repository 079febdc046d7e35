#pragma once
// Turns the difference between what the terminal shows and what the console
// wants into one string of ECMA-48/xterm bytes. Pure: no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "platform/terminal_caps.h"

namespace qx::platform {

enum class GlyphMode : std::uint8_t { kUtf8, kAscii };

// Who the notice speaks for, and whether Ctrl+C leaves while it shows (not
// for a program that no key may stop, such as the respondent's).
struct NoticeWording {
  std::string program = "qxgen";
  bool ctrl_c_leaves = true;
};

// The lines of the notice shown instead of the grid while the terminal (cols
// x rows) is smaller than 80x25: what is wrong, what to do and how to leave,
// wrapped into cols columns and cut to rows lines.
std::vector<std::string> SizeNotice(int cols, int rows, const NoticeWording& wording = {});

class Presenter {
 public:
  // What the terminal's cursor and pen are, as far as known.
  struct Pen {
    // The colour when nothing is known of the attributes (the background
    // included), and when only the foreground is unknown.
    static constexpr int kAttributesUnknown = -1;
    static constexpr int kColorUnknown = -2;

    int row = 0;  // 0: unknown
    int col = 0;  // 0: unknown (also right after writing column 80)
    int color = kAttributesUnknown;
    CursorShape shape = CursorShape::kHidden;  // last shape sent; kHidden: unknown
    std::optional<bool> cursor_shown;          // empty: unknown
    int cursor_color = -1;                     // last cursor colour set; -1: unknown
  };

  explicit Presenter(GlyphMode mode, TerminalCaps caps = {});

  // Sent once when the program takes the terminal: scroll region rows 1..24,
  // autowrap off, cursor hidden (the attributes and the black background go
  // out with the next update, a full paint). Forgets what is shown.
  std::string Start();
  // Bytes that make the terminal show screen, sending only what changed since
  // the last update (scrolling the terminal where that is cheaper). The
  // screen's beep is not among them: it goes out as Bell().
  std::string Update(const Screen& screen);
  // The terminal's contents are unknown (resize, SIGCONT, a child ran): the
  // next Update repaints everything.
  void Invalidate();
  // Gives the terminal back: full scroll region, the terminal's own colours,
  // the cursor at row, col (row kRows + 1: column 1 of the row below the
  // grid), that row and all below erased, autowrap on, the cursor visible
  // in the terminal's own shape and colour. Safe to send at any time.
  std::string GiveBack(int row, int col) const;
  // The same for a child that borrows the terminal, without the erase and
  // with the cursor shown as an underline.
  std::string HandOver(int row, int col) const;
  // Puts back the modes the program relies on after a child had the
  // terminal (cursor keys, keypad, mouse reporting, alternate screen...).
  static std::string_view ChildModesReset();
  // The beep.
  static std::string_view Bell();
  // Ends an escape sequence that a write given up part way left half sent
  // (CAN), so that the bytes after it are read afresh.
  static std::string_view Cancel();
  // Blanks the whole terminal and homes its cursor (before the first screen).
  static std::string_view Blank();
  // The notice shown instead of the grid on a terminal of cols x rows that
  // is too small; the cursor ends on its last line.
  std::string Notice(int cols, int rows, const NoticeWording& wording = {}) const;

 private:
  std::string Release(int row, int col, bool erase_below) const;

  GlyphMode mode_;
  TerminalCaps caps_;
  Screen shown_;
  bool valid_ = false;  // shown_ is what the terminal shows
  // Modes, region and background must be sent again before the next paint.
  bool reset_pending_ = false;
  Pen pen_;
};

}  // namespace qx::platform
