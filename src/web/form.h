#pragma once
// What a browser sends for one question page, turned into an answer: the
// form body (application/x-www-form-urlencoded) into fields, and a field's
// text into the value the store keeps, checked as the terminal checks it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers/store.h"

namespace qx::web {

// The longest text answer, in characters (Unicode code points).
inline constexpr std::size_t kMaxAnswerChars = 255;

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits a urlencoded body into its fields in order ("+" is a blank, "%HH"
// a byte). Nothing when the body is malformed: a "%" not followed by two
// hexadecimal digits, a field without "=", or a name that is empty.
std::optional<FormFields> ParseFormBody(std::string_view body);

// The one value of the field named name; nothing when it is missing and
// also when it comes more than once (which no form of ours sends).
std::optional<std::string> FieldValue(const FormFields& fields, std::string_view name);

struct CheckedAnswer {
  bool ok = false;
  std::string value;    // when ok: what the store keeps
  std::string message;  // when not: shown beside the field
};

// Checks the text sent for a question of the given kind:
//   yes-no   "Y" or "N";
//   phone    exactly 10 digits, date exactly 6, once blanks, dashes and
//            dots are dropped;
//   input    a non-empty text, optional may be empty; both at most 255
//            characters, control characters dropped (as at the terminal,
//            where such keys type nothing).
// A text that is not UTF-8 is refused. kNone asks nothing and takes "".
CheckedAnswer CheckAnswer(answers::Kind kind, std::string_view sent);

}  // namespace qx::web
