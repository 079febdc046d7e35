#pragma once
// Letters of ASCII without the C library's locale: headers, scheme names and
// code set names compare their letters in either case, and nothing else.

#include <algorithm>
#include <string_view>

namespace qx {

// c with A to Z made small; every other byte as it is.
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a and b are the same text when A to Z are taken as a to z.
constexpr bool SameAsciiLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace qx
