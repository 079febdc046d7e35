#pragma once
// The line input behind Console::ReadLine: what it accepts and which Ctrl
// keys it takes as characters.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/key.h"

namespace qx {

// What a line input accepts besides the usual keys.
struct LineRules {
  // Ctrl+Z is refused with a beep, like a character past the 255th (question
  // texts must not hold the byte that ends a save file's data).
  bool refuse_ctrl_z = false;
  // The double quote is refused the same way: a save file has no escape for
  // it, and a quote followed by a comma would split the text in two.
  bool refuse_double_quote = false;
  // Ctrl+C, Ctrl+Z and Ctrl+\ are refused with a beep and change nothing:
  // for a program that no key may stop or leave (the respondent's).
  bool refuse_stop_keys = false;
  // Given the line, why Enter does not take it, or nothing (empty) when it
  // does. A refused Enter beeps, shows the reason in light red on the row
  // below the line and leaves the line to be edited on.
  std::function<std::string(std::string_view line)> refuse_enter = {};
};

// The Ctrl+letter keys that a line input takes as characters, like any key
// from the blank up; every other Ctrl key does nothing there (Ctrl+C stops
// the program, and Enter, Backspace, Tab and Escape edit the line).
inline constexpr std::array<std::uint8_t, 11> kLineControlKeys = {
    keychar::Ctrl('A'), keychar::Ctrl('D'), keychar::Ctrl('O'), keychar::Ctrl('P'),
    keychar::Ctrl('Q'), keychar::Ctrl('S'), keychar::Ctrl('V'), keychar::Ctrl('W'),
    keychar::Ctrl('X'), keychar::Ctrl('Y'), keychar::Ctrl('Z')};

constexpr bool TakesControlKey(std::uint8_t code) {
  for (std::uint8_t taken : kLineControlKeys) {
    if (taken == code) return true;
  }
  return false;
}

}  // namespace qx
