#pragma once
// One key taken from the keyboard: a character key with its code page 437
// code, or a key without a character with its PC keyboard key number.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

struct Key {
  std::uint8_t code = 0;  // character code 1..255, or the key number
  bool extended = false;  // true for keys without a character

  static constexpr Key Char(std::uint8_t c) { return Key{c, false}; }
  static constexpr Key Special(std::uint8_t number) { return Key{number, true}; }
  friend constexpr bool operator==(const Key&, const Key&) = default;

  // The character the key types: its code, or 0 for a key without one.
  constexpr std::uint8_t char_code() const { return extended ? 0 : code; }
};

// Whether key is the character key of the letter upper ('A'..'Z') in either
// case: IsLetterKey(key, 'Y') for Y and y.
constexpr bool IsLetterKey(Key key, char upper) {
  return key == Key::Char(static_cast<std::uint8_t>(upper)) ||
         key == Key::Char(static_cast<std::uint8_t>(upper - 'A' + 'a'));
}

// Key numbers of the keys without a character (PC keyboard scheme). Every
// key number the program knows is named here.
namespace keynum {
inline constexpr std::uint8_t kCtrl2 = 3;  // Ctrl+2, Ctrl+@, Ctrl+Space
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kCenter = 76;  // keypad 5 without Num Lock
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kShiftF1 = 84;  // Shift+F1..F10 are 84..93
inline constexpr std::uint8_t kCtrlF1 = 94;   // Ctrl+F1..F10 are 94..103
inline constexpr std::uint8_t kAltF1 = 104;   // Alt+F1..F10 are 104..113
inline constexpr std::uint8_t kCtrlLeft = 115;
inline constexpr std::uint8_t kCtrlRight = 116;
inline constexpr std::uint8_t kCtrlEnd = 117;
inline constexpr std::uint8_t kCtrlPageDown = 118;
inline constexpr std::uint8_t kCtrlHome = 119;
inline constexpr std::uint8_t kAlt1 = 120;  // Alt+1..Alt+9 are 120..128
inline constexpr std::uint8_t kAlt0 = 129;
inline constexpr std::uint8_t kCtrlPageUp = 132;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kShiftF11 = 135;
inline constexpr std::uint8_t kShiftF12 = 136;
inline constexpr std::uint8_t kCtrlF11 = 137;
inline constexpr std::uint8_t kCtrlF12 = 138;
inline constexpr std::uint8_t kAltF11 = 139;
inline constexpr std::uint8_t kAltF12 = 140;
inline constexpr std::uint8_t kCtrlUp = 141;
inline constexpr std::uint8_t kCtrlCenter = 143;
inline constexpr std::uint8_t kCtrlDown = 145;
inline constexpr std::uint8_t kCtrlInsert = 146;
inline constexpr std::uint8_t kCtrlDelete = 147;
inline constexpr std::uint8_t kAltHome = 151;
inline constexpr std::uint8_t kAltUp = 152;
inline constexpr std::uint8_t kAltPageUp = 153;
inline constexpr std::uint8_t kAltLeft = 155;
inline constexpr std::uint8_t kAltRight = 157;
inline constexpr std::uint8_t kAltEnd = 159;
inline constexpr std::uint8_t kAltDown = 160;
inline constexpr std::uint8_t kAltPageDown = 161;
inline constexpr std::uint8_t kAltInsert = 162;
inline constexpr std::uint8_t kAltDelete = 163;
// Given to any key the terminal sends that no PC key is: no PC key has it.
inline constexpr std::uint8_t kUnknown = 255;

// F1..F10 and their Shift, Ctrl and Alt variants, n from 1 to 10.
constexpr std::uint8_t F(int n) { return static_cast<std::uint8_t>(kF1 + n - 1); }
constexpr std::uint8_t ShiftF(int n) { return static_cast<std::uint8_t>(kShiftF1 + n - 1); }
constexpr std::uint8_t CtrlF(int n) { return static_cast<std::uint8_t>(kCtrlF1 + n - 1); }
constexpr std::uint8_t AltF(int n) { return static_cast<std::uint8_t>(kAltF1 + n - 1); }

// Alt with a letter: the scan code of the letter key (a..z in order).
inline constexpr std::array<std::uint8_t, 26> kAltLetters = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::uint8_t AltLetter(char lower) { return kAltLetters[static_cast<std::size_t>(lower - 'a')]; }
// Alt with a digit key, '0'..'9'.
constexpr std::uint8_t AltDigit(char digit) {
  return digit == '0' ? kAlt0 : static_cast<std::uint8_t>(kAlt1 + (digit - '1'));
}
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
// Ctrl with a letter, 'A'..'Z': codes 1..26.
constexpr std::uint8_t Ctrl(char upper) { return static_cast<std::uint8_t>(upper - 'A' + 1); }
}  // namespace keychar

}  // namespace qx
