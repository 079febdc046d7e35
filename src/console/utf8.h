#pragma once
// Reading UTF-8: the one decoder of the program, for typed keys and for the
// names of files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

// The length of the UTF-8 sequence that starts with lead (1 for ASCII), or 0
// when lead cannot start one (a continuation byte, an overlong or
// out-of-range lead).
std::size_t Utf8Length(std::uint8_t lead);

// Whether b may stand at index (1..3) of the sequence started by lead; the
// second byte also rules out overlong forms, surrogates and code points past
// U+10FFFF.
bool IsUtf8Continuation(std::uint8_t lead, std::size_t index, std::uint8_t b);

// The code point of a sequence whose bytes have passed the two checks above.
char32_t CodePointOf(std::string_view sequence);

struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes taken
};

// The character at the front of bytes, when a well-formed one stands there.
std::optional<Utf8Character> DecodeUtf8(std::string_view bytes);

}  // namespace qx
