/*
 * Plays scripted keys from two queues and records what the program shows, without ever sleeping:
 * pauses and timeouts are only added up. ReadKey draws on waiting_ first and on later_ only when
 * the caller is willing to wait. The free functions at the end turn cells of a recorded Screen
 * back into text.
 */
#include "support/scripted_terminal.h"

#include "console/stop.h"

namespace qx::test {

std::vector<Key> Keys(std::string_view text) {
  std::vector<Key> keys;
  keys.reserve(text.size());
  // The cast keeps bytes above 127 positive where char is signed: '\x81' becomes 129, not -127.
  for (char c : text) keys.push_back(Key::Char(static_cast<std::uint8_t>(c)));
  return keys;
}

void ScriptedTerminal::Type(std::string_view text) { Type(Keys(text)); }
void ScriptedTerminal::Type(Key key) { waiting_.push_back(key); }
void ScriptedTerminal::Type(const std::vector<Key>& keys) {
  waiting_.insert(waiting_.end(), keys.begin(), keys.end());
}
void ScriptedTerminal::TypeLater(std::string_view text) { TypeLater(Keys(text)); }
void ScriptedTerminal::TypeLater(Key key) { later_.push_back(key); }
void ScriptedTerminal::TypeLater(const std::vector<Key>& keys) {
  later_.insert(later_.end(), keys.begin(), keys.end());
}

void ScriptedTerminal::Present(const Screen& screen) {
  shown_ = screen;
  ++presents_;
  if (screen.bell) ++beeps_;
}

std::optional<Key> ScriptedTerminal::ReadKey(int timeout_ms) {
  if (!waiting_.empty()) {
    Key key = waiting_.front();
    waiting_.pop_front();
    return key;
  }
  // A zero timeout is a poll, so it must return before later_ is looked at.
  if (timeout_ms == 0) return std::nullopt;
  if (!later_.empty()) {
    Key key = later_.front();
    later_.pop_front();
    return key;
  }
  // With both queues empty, a timeout of 500 adds 500 to paused_ms_ and reports no key; a negative
  // one means wait forever and ends in a throw below.
  if (timeout_ms > 0) {
    paused_ms_ += timeout_ms;
    return std::nullopt;
  }
  if (hangup_signo_ != 0) throw SignalStop{hangup_signo_};
  throw ScriptExhausted();
}

void ScriptedTerminal::DiscardInput() {
  ++discards_;
  // Keys in later_ survive, since they have not arrived yet.
  waiting_.clear();
}

void ScriptedTerminal::Pause(int ms) { paused_ms_ += ms; }

std::string RowText(const Screen& screen, int row, int col, int count) {
  // Columns count from 1, hence the + 1.
  if (count < 0) count = kCols - col + 1;
  std::string text;
  for (int c = col; c < col + count && c <= kCols; ++c) {
    text.push_back(static_cast<char>(screen.at(row, c).ch));
  }
  return text;
}

std::string RowTrimmed(const Screen& screen, int row) {
  std::string text = RowText(screen, row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenText(const Screen& screen) {
  std::string all;
  // Stays 0 for a blank screen, which gives an empty string; blank rows above the last filled one
  // are kept.
  int last = 0;
  for (int row = 1; row <= kRows; ++row) {
    if (!RowTrimmed(screen, row).empty()) last = row;
  }
  for (int row = 1; row <= last; ++row) {
    all += RowTrimmed(screen, row);
    if (row < last) all.push_back('\n');
  }
  return all;
}

int ColorAt(const Screen& screen, int row, int col) { return screen.at(row, col).color; }

}  // namespace qx::test
