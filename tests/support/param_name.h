#pragma once

// Readable names for value-parameterised tests whose cases are raw texts
// (file names, question texts, key bytes): letters and digits stay, every
// other byte becomes a word, so that names stay unique, short and printable.
//
//   ParamName("a+b.QE1")  -> "a_Plus_b_Dot_QE1"
//   ParamName("\x81ber")  -> "x81_ber"
//   ParamName("")         -> "Empty"

#include <cstdio>
#include <string>
#include <string_view>

namespace qx::test {

inline std::string_view ByteWord(unsigned char c) {
  switch (c) {
    case ' ': return "Blank";
    case '\t': return "Tab";
    case '\n': return "Lf";
    case '\r': return "Cr";
    case '\0': return "Nul";
    case '"': return "Quote";
    case '.': return "Dot";
    case ',': return "Comma";
    case ':': return "Colon";
    case ';': return "Semicolon";
    case '/': return "Slash";
    case '\\': return "Backslash";
    case '+': return "Plus";
    case '=': return "Equals";
    case '<': return "Less";
    case '>': return "Greater";
    case '[': return "Open";
    case ']': return "Close";
    case '|': return "Bar";
    case '_': return "Underscore";
    case '-': return "Dash";
    default: return {};
  }
}

inline std::string ParamName(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  bool in_word = false;  // inside a run of letters and digits
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum && in_word) {
      name += ch;
      continue;
    }
    if (!name.empty()) name += '_';
    if (alnum) {
      name += ch;
    } else if (std::string_view word = ByteWord(c); !word.empty()) {
      name += word;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", c);
      name += hex;
    }
    in_word = alnum;
  }
  return name;
}

}  // namespace qx::test
