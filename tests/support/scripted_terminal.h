#pragma once
// A terminal for tests: keys are scripted, the screen is recorded.
//
// Keys given to Type() are already waiting when the program next looks;
// keys given to TypeLater() arrive one at a time only when the program blocks
// for a key (so they are "new" keys for PauseForKey). When the program blocks
// and no key is left, the script is exhausted and ScriptExhausted is thrown,
// so a test never hangs.

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/key.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace qx::test {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

// Builds keys: plain characters from a text, plus the named keys below.
std::vector<Key> Keys(std::string_view text);
inline constexpr Key kEnter = Key::Char(keychar::kEnter);
inline constexpr Key kEscape = Key::Char(keychar::kEscape);
inline constexpr Key kBackspace = Key::Char(keychar::kBackspace);
inline constexpr Key kTab = Key::Char(keychar::kTab);
inline constexpr Key kLineFeed = Key::Char(keychar::kLineFeed);
inline constexpr Key kCtrlC = Key::Char(keychar::kCtrlC);
inline constexpr Key kUp = Key::Special(keynum::kUp);
inline constexpr Key kDown = Key::Special(keynum::kDown);
inline constexpr Key kLeft = Key::Special(keynum::kLeft);
inline constexpr Key kRight = Key::Special(keynum::kRight);
inline constexpr Key kHome = Key::Special(keynum::kHome);
inline constexpr Key kEnd = Key::Special(keynum::kEnd);
inline constexpr Key kInsert = Key::Special(keynum::kInsert);
inline constexpr Key kDelete = Key::Special(keynum::kDelete);
inline constexpr Key kF1 = Key::Special(keynum::kF1);

class ScriptedTerminal : public Terminal {
 public:
  // Keys that are waiting already.
  void Type(std::string_view text);
  void Type(Key key);
  void Type(const std::vector<Key>& keys);
  // Keys that arrive later, one each time the program waits.
  void TypeLater(std::string_view text);
  void TypeLater(Key key);
  void TypeLater(const std::vector<Key>& keys);
  // When set, a wait with an exhausted script throws SignalStop{signo}
  // instead of ScriptExhausted (as if the terminal had gone away).
  void HangUpWhenExhausted(int signo) { hangup_signo_ = signo; }

  void Present(const Screen& screen) override;
  std::optional<Key> ReadKey(int timeout_ms) override;
  void DiscardInput() override;
  void Pause(int ms) override;
  void Suspend() override { ++suspends_; }
  void Resume() override { ++resumes_; }

  // What the last update showed.
  const Screen& shown() const { return shown_; }
  int presents() const { return presents_; }
  int beeps() const { return beeps_; }
  int paused_ms() const { return paused_ms_; }
  int discards() const { return discards_; }
  int suspends() const { return suspends_; }
  int resumes() const { return resumes_; }
  std::size_t keys_left() const { return waiting_.size() + later_.size(); }
  std::size_t keys_waiting() const { return waiting_.size(); }

 private:
  std::deque<Key> waiting_;
  std::deque<Key> later_;
  Screen shown_;
  int presents_ = 0;
  int beeps_ = 0;
  int paused_ms_ = 0;
  int discards_ = 0;
  int suspends_ = 0;
  int resumes_ = 0;
  int hangup_signo_ = 0;
};

// Screen helpers for assertions.
// The characters of row (1..25) from column col, count cells long (to the end
// of the row by default), trailing blanks kept.
std::string RowText(const Screen& screen, int row, int col = 1, int count = -1);
// The same with trailing blanks removed.
std::string RowTrimmed(const Screen& screen, int row);
// Every row trimmed, joined by '\n', trailing empty rows dropped.
std::string ScreenText(const Screen& screen);
// The colour of one cell.
int ColorAt(const Screen& screen, int row, int col);

}  // namespace qx::test
