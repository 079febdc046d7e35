#pragma once
// Code page 437 on a Unicode terminal: the glyph of each of the 256 codes,
// 7-bit stand-ins for other terminals, and the way back for typed text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// The UTF-8 bytes of the glyph of code c; code 0 is a blank.
std::string_view Cp437ToUtf8(std::uint8_t c);

// A printable ASCII stand-in for code c, for terminals without UTF-8.
char Cp437ToAscii(std::uint8_t c);

// The code page 437 code whose glyph is the code point cp, if there is one.
// Code points 1..31 and 127 map to the codes with those control glyphs only
// through the glyphs, never as themselves.
std::optional<std::uint8_t> UnicodeToCp437(char32_t cp);

// A text in code page 437 in UTF-8, each code as its glyph.
std::string Cp437TextToUtf8(std::string_view cp437);
// A UTF-8 text in code page 437: each character that has a glyph there as
// its code; any other, and each byte that starts no well-formed character,
// as '?'. Control characters are among the others: codes 1..31 and 127
// come only from their glyphs, as UnicodeToCp437 gives them.
std::string Utf8TextToCp437(std::string_view utf8);

// Whether the locale's character set is UTF-8, taking LC_ALL, LC_CTYPE and
// LANG in that order (the first one set and not empty decides). Any argument
// may be null.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace qx
