/*
 * Turns a posted form body into decoded fields, and one field's text into the value the store
 * keeps. ParseFormBody splits the raw bytes first and decodes each name and value afterwards, so
 * an encoded "&" or "=" stays part of its text; FieldValue then picks out a single field.
 * CheckAnswer takes such a text, refuses it unless IsUtf8 accepts it, and only then applies the
 * rule of the question's kind. WithoutControls depends on that order, because it reads sequence
 * lengths from the lead bytes alone.
 */
#include "web/form.h"

#include <microhttpd.h>

namespace qx::web {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "+" to a blank, then the library's own "%HH" decoding (the percent signs
// were checked by the caller).
std::optional<std::string> Decode(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    // A raw NUL would end the text early for the library call below, which reads up to the first
    // NUL.
    if (part[i] == '\0') return std::nullopt;
    if (part[i] != '%') continue;
    // Both digits must lie inside part: "%41" passes and becomes "A", while "%4" at the end is
    // refused here and "%G1" on the next line.
    if (i + 2 >= part.size()) return std::nullopt;
    if (!IsHex(part[i + 1]) || !IsHex(part[i + 2])) return std::nullopt;
    i += 2;
  }
  std::string text(part);
  // Runs before the percent decoding, so that "a%2Bb" still comes out as "a+b" and only a literal
  // "+" becomes a blank.
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  // MHD_http_unescape works on a NUL-terminated buffer and returns the
  // decoded length, which may hold NUL bytes of its own (%00).
  const std::size_t length = MHD_http_unescape(text.data());
  text.resize(length);
  return text;
}

}  // namespace

std::optional<FormFields> ParseFormBody(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  // "a=1&b=2" gives the pairs at 0..3 and 4..7, then start is 8, past the size of 7, and the loop
  // ends. An empty body gives an empty list, not a failure, and the empty pair in "a=1&&b=2" is
  // skipped.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Only the first "=" separates: "a=b=c" is the field "a" with the value "b=c", and "a=" is a
      // field with an empty value.
      if (eq == std::string_view::npos || eq == 0) return std::nullopt;
      auto name = Decode(pair.substr(0, eq));
      auto value = Decode(pair.substr(eq + 1));
      if (!name || !value || name->empty()) return std::nullopt;
      fields.emplace_back(std::move(*name), std::move(*value));
    }
    start = end + 1;
  }
  return fields;
}

std::optional<std::string> FieldValue(const FormFields& fields, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [field, value] : fields) {
    if (field != name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the count of continuation bytes and the top bits of the code point. C3
    // A9 starts with 3 and becomes (3 << 6) | 0x29 = 0xE9. C0 and C1 are left out because they
    // could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + extra, so a sequence cut off by the end of the text
    // is refused before anything past it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // The two-byte form needs no check for overlong forms: its smallest lead, C2, already gives
    // 0x80.
    if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

// The text without C0 and C1 control characters and DEL; text is UTF-8.
std::string WithoutControls(std::string_view text, std::size_t& characters) {
  std::string kept;
  kept.reserve(text.size());
  characters = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The lead byte alone decides the length, and a C2 lead is followed by a read of the next
    // byte; both hold only for text that has passed IsUtf8.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    const bool c0 = lead < 0x20 || lead == 0x7F;
    // U+0080..U+009F are C2 80..C2 9F.
    const bool c1 = lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (!c0 && !c1) {
      kept.append(text.substr(i, length));
      // Counts code points, not bytes, and only those kept, so dropped controls do not use up the
      // length limit.
      ++characters;
    }
    i += length;
  }
  return kept;
}

CheckedAnswer Refuse(std::string message) { return {false, {}, std::move(message)}; }

// Drops the separators and requires exactly count digits: with count 10, "555-123.4567" gives
// "5551234567". Any other character refuses the whole text.
CheckedAnswer Digits(std::string_view sent, std::size_t count, std::string message) {
  std::string digits;
  for (char c : sent) {
    if (c == ' ' || c == '-' || c == '.') continue;
    if (c < '0' || c > '9') return Refuse(std::move(message));
    digits += c;
    // Stops at the first digit too many, so a very long text is not gathered up to its end.
    if (digits.size() > count) return Refuse(std::move(message));
  }
  if (digits.size() != count) return Refuse(std::move(message));
  return {true, std::move(digits), {}};
}

}  // namespace

CheckedAnswer CheckAnswer(answers::Kind kind, std::string_view sent) {
  using answers::Kind;
  if (!IsUtf8(sent)) return Refuse("This answer could not be read. Please type it again.");
  switch (kind) {
    case Kind::kNone:
      return {true, {}, {}};
    case Kind::kYesNo:
      if (sent == "Y" || sent == "N") return {true, std::string(sent), {}};
      return Refuse("Please choose Yes or No.");
    case Kind::kPhoneNumber:
      return Digits(sent, 10, "Please type a phone number of exactly 10 digits.");
    case Kind::kDate:
      return Digits(sent, 6, "Please type a date of exactly 6 digits.");
    case Kind::kInput:
    case Kind::kOptional: {
      std::size_t characters = 0;
      std::string text = WithoutControls(sent, characters);
      if (characters > kMaxAnswerChars) {
        return Refuse("Please keep the answer to 255 characters or fewer.");
      }
      // Tested after the controls are gone, so a required answer made of nothing but control
      // characters counts as empty.
      if (kind == Kind::kInput && text.empty()) return Refuse("Please type an answer.");
      return {true, std::move(text), {}};
    }
  }
  return Refuse("Please choose Yes or No.");
}

}  // namespace qx::web
