#pragma once
// One key taken from the keyboard: a character key with its code page 437
// code, or a key without a character with its PC keyboard key number.

#include <cstdint>

namespace qx {

struct Key {
  std::uint8_t code = 0;  // character code 1..255, or the key number
  bool extended = false;  // true for keys without a character

  static constexpr Key Char(std::uint8_t c) { return Key{c, false}; }
  static constexpr Key Special(std::uint8_t number) { return Key{number, true}; }
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

// Key numbers of the keys without a character (PC keyboard scheme).
namespace keynum {
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
}  // namespace keynum

// Character codes with a meaning of their own.
namespace keychar {
inline constexpr std::uint8_t kCtrlC = 3;
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;  // Ctrl+Enter, Ctrl+J
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kCtrlZ = 26;
inline constexpr std::uint8_t kEscape = 27;
inline constexpr std::uint8_t kCtrlBackslash = 28;
}  // namespace keychar

}  // namespace qx
