#pragma once
// UTF-8, both ways: the one decoder and the one encoder of both programs,
// for typed keys, the names of files, the glyphs of the code page and every
// text kept or shown by the survey.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

// U+FFFD, shown in place of what is not a character.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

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

// Whether the whole of text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// The bytes of one encoded character.
struct Utf8Bytes {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

// The UTF-8 form of cp, a Unicode scalar value (at most U+10FFFF and no
// surrogate; the caller sees to that). Usable at compile time.
constexpr Utf8Bytes EncodeUtf8(char32_t cp) {
  const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  Utf8Bytes out;
  if (cp < 0x80) {
    out.bytes[0] = byte(cp);
    out.size = 1;
    return out;
  }
  // The lead carries the length; each continuation byte six more bits.
  out.size = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  constexpr std::array<char32_t, 5> kLeadMark = {0, 0, 0xC0, 0xE0, 0xF0};
  for (std::size_t i = out.size - 1; i > 0; --i) {
    out.bytes[i] = byte(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out.bytes[0] = byte(kLeadMark[out.size] | cp);
  return out;
}

}  // namespace qx
