#pragma once
// What a browser sends for one question page, turned into an answer: the
// form body (application/x-www-form-urlencoded) into fields, and a field's
// text into the value the store keeps, checked as the terminal checks it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/answer_kind.h"

namespace qx::web {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits a urlencoded body into its fields in order ("+" is a blank, "%HH"
// a byte). Nothing when the body is malformed: a "%" not followed by two
// hexadecimal digits, a field without "=", or a name that is empty.
std::optional<FormFields> ParseFormBody(std::string_view body);

// The one value of the field named name; nothing when it is missing and
// also when it comes more than once (which no form of ours sends).
std::optional<std::string> FieldValue(const FormFields& fields, std::string_view name);

// Checks the text sent for a question of the given kind: a text that is not
// UTF-8 is refused, any other goes through the kind's own check
// (AnswerKind::check), whose message is shown beside the field.
CheckedAnswer CheckAnswer(QuestionType kind, std::string_view sent);

}  // namespace qx::web
