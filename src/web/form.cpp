#include "web/form.h"

#include <microhttpd.h>

#include "console/hex.h"
#include "console/utf8.h"
#include "survey/control_character.h"

namespace qx::web {
namespace {

// "+" to a blank, then the library's own "%HH" decoding (the percent signs
// were checked by the caller).
std::optional<std::string> Decode(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\0') return std::nullopt;
    if (part[i] != '%') continue;
    if (i + 2 >= part.size()) return std::nullopt;
    if (!HexDigitValue(part[i + 1]) || !HexDigitValue(part[i + 2])) return std::nullopt;
    i += 2;
  }
  std::string text(part);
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
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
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

namespace {

// The text without C0 and C1 control characters and DEL; text is UTF-8.
std::string WithoutControls(std::string_view text, std::size_t& characters) {
  std::string kept;
  kept.reserve(text.size());
  characters = 0;
  while (!text.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(text);
    const std::size_t length = character ? character->length : 1;
    if (character && !survey::IsControl(character->code_point)) {
      kept.append(text.substr(0, length));
      ++characters;
    }
    text.remove_prefix(length);
  }
  return kept;
}

CheckedAnswer Refuse(std::string message) { return {false, {}, std::move(message)}; }

CheckedAnswer Digits(std::string_view sent, std::size_t count, std::string message) {
  std::string digits;
  for (char c : sent) {
    if (c == ' ' || c == '-' || c == '.') continue;
    if (c < '0' || c > '9') return Refuse(std::move(message));
    digits += c;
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
      if (kind == Kind::kInput && text.empty()) return Refuse("Please type an answer.");
      return {true, std::move(text), {}};
    }
  }
  return Refuse("Please choose Yes or No.");
}

}  // namespace qx::web
