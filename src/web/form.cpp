#include "web/form.h"

#include <microhttpd.h>

#include "console/hex.h"
#include "console/utf8.h"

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

CheckedAnswer CheckAnswer(QuestionType kind, std::string_view sent) {
  if (!IsUtf8(sent)) return {false, {}, "This answer could not be read. Please type it again."};
  return KindOf(kind).check(sent);
}

}  // namespace qx::web
