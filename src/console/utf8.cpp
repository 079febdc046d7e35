/*
 * Decodes UTF-8 strictly, from the lead byte's length through each later byte's range to the
 * joined bits. DecodeUtf8 does the checks before it calls CodePointOf, which makes none, and
 * IsUtf8 repeats this character by character.
 */
#include "console/utf8.h"

namespace qx {

std::size_t Utf8Length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Continuation bytes, C0 and C1 (overlong forms only) and F5 upward (past U+10FFFF).
  return 0;
}

bool IsUtf8Continuation(std::uint8_t lead, std::size_t index, std::uint8_t b) {
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // Only the second byte has narrower bounds: E0 and F0 exclude overlong forms, ED surrogates, F4
  // values above U+10FFFF.
  if (index == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return b >= low && b <= high;
}

char32_t CodePointOf(std::string_view sequence) {
  const auto lead = static_cast<std::uint8_t>(sequence.front());
  const std::size_t length = sequence.size();
  if (length == 1) return lead;
  // Drops the length marker: for E2 82 AC the mask is 0x0F, giving 2, then 0x82, then 0x20AC.
  char32_t cp = lead & (0x7Fu >> length);
  for (char c : sequence.substr(1)) cp = (cp << 6) | (static_cast<std::uint8_t>(c) & 0x3Fu);
  return cp;
}

std::optional<Utf8Character> DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(bytes.front());
  const std::size_t length = Utf8Length(lead);
  // A sequence cut short by the end of bytes fails like a malformed one.
  if (length == 0 || bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsUtf8Continuation(lead, i, static_cast<std::uint8_t>(bytes[i]))) return std::nullopt;
  }
  return Utf8Character{CodePointOf(bytes.substr(0, length)), length};
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(text);
    if (!character) return false;
    // The length is at least 1, so the loop ends; empty text passes.
    text.remove_prefix(character->length);
  }
  return true;
}

}  // namespace qx
