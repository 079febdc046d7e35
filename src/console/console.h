#pragma once
// The text console: a 25x80 grid with a cursor, the current colour and a key
// queue, and the operations every screen of the program is built from.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/key.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace qx {

class Console {
 public:
  static constexpr std::size_t kMaxLine = 255;

  // The console takes over the cursor position it finds (row 1..25, column
  // 1..81, 81 being the pending wrap).
  explicit Console(Terminal& terminal, int row = 1, int col = 1);

  void ClearScreen();
  void SetColor(int color);
  void Locate(int row, int col);  // row 1..25, column 1..81; clamped to them
  void PrintText(std::string_view text, bool line_end);
  void PrintNumber(float value, bool line_end);
  Key ReadKey();                 // the oldest key, waiting for one if need be
  std::optional<Key> PollKey();  // the oldest key, or nothing; never waits
  void WaitKey();                // drops exactly one key, waiting if need be
  std::string ReadLine(std::string_view prompt, LineRules rules = {});
  void PauseForKey();            // waits for a key that arrives after the call
  [[noreturn]] void EndProgram();  // throws ProgramExit{0}

  // Blocks until a key is in the key queue, without taking it. Callers that
  // loop on PollKey wait here instead of spinning.
  void WaitForKeyInQueue();
  // Empties the key queue (and what the terminal holds back).
  void FlushKeys();
  // Brings the terminal up to date, then lets ms milliseconds pass.
  void Delay(int ms);
  // From now on check runs whenever the console is about to wait for a key,
  // and at least every period_ms while it waits or lets time pass (a program
  // that must notice something outside while a person takes their time).
  // What check throws leaves the wait; the console then watches no more.
  void WatchWhileWaiting(int period_ms, std::function<void()> check);
  void StopWatching() { watch_ = nullptr; }
  // Writes text the way the system's own console output does: CR goes to
  // column 1, LF one row down (scrolling at row 24), every other code shows as
  // its glyph. No line-fit rule. Used by the fatal-error report.
  void WriteSystemText(std::string_view text);
  // Brings the terminal up to date now.
  void Present();
  void Beep();
  // Shows the cursor in a shape, or hides it, until a line input or the next
  // call changes it. For screens that read single keys at a visible place.
  void SetCursor(CursorShape shape) { screen_.cursor = shape; }

  const Screen& screen() const { return screen_; }
  int color() const { return color_; }
  Terminal& terminal() { return terminal_; }

 private:
  class LineEditor;  // the line editor behind ReadLine (line_editor.cpp)

  // Writes one character at the cursor: the control codes act, every other
  // code shows as its glyph.
  void WriteChar(std::uint8_t ch);
  // Shows ch at the cursor, taking the pending wrap first.
  void PutGlyph(std::uint8_t ch);
  // Column 1 of the next row; scrolls the text window at row 24 and 25.
  void NewLine();
  // Rows 1..24 up by one; a blank row 24 in the current colour.
  void ScrollWindow();
  // One print item under the line-fit rule.
  void PrintItem(std::string_view item);
  // The oldest key; when none is queued, the terminal's next key, waiting
  // for one if need be.
  Key TakeKey();
  // Brings the terminal up to date and waits for the terminal's next key.
  Key WaitForTerminalKey();
  // Runs the watch, if any; forgets it when it throws.
  void RunWatch();

  Terminal& terminal_;
  Screen screen_;
  int color_ = color::kLightGrey;
  std::deque<Key> queue_;
  std::function<void()> watch_;
  int watch_period_ms_ = -1;
};

}  // namespace qx
