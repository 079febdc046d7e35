#pragma once
// Answers as respondents type them, with what must be kept of each or that
// it is refused: one table for every front end's tests (the form's check,
// the handler, the real server, the terminal).

#include <optional>
#include <string_view>
#include <vector>

#include "model/answer_kind.h"

namespace qx::test {

struct TypedAnswer {
  QuestionType kind;
  std::string_view typed;
  std::optional<std::string_view> kept;  // nothing: refused
};

inline const std::vector<TypedAnswer>& TypedAnswers() {
  using enum QuestionType;
  static const std::vector<TypedAnswer> answers = {
      // Dates: month, day and year, in a row or in three parts.
      {kDate, "122226", "122226"},
      {kDate, "12-31-99", "123199"},
      {kDate, "12.31.99", "123199"},
      {kDate, "12/31/99", "123199"},
      {kDate, "12 31 99", "123199"},
      {kDate, " 12 / 31 / 99 ", "123199"},
      {kDate, "12\u00A031\u00A099", "123199"},  // no-break spaces
      {kDate, "1-2-03", "010203"},
      {kDate, "1/2/3", "010203"},
      {kDate, "02-29-99", "022999"},  // the century is unknown
      {kDate, "01-31-00", "013100"},
      // Shapes that would be misread.
      {kDate, "1-2-2003", std::nullopt},
      {kDate, "3.4.1999", std::nullopt},
      {kDate, "12-31", std::nullopt},
      {kDate, "12-31-99-", std::nullopt},
      {kDate, "-12-31-99", std::nullopt},
      {kDate, "1231-99", std::nullopt},
      {kDate, "12-3-1-99", std::nullopt},
      {kDate, "12226", std::nullopt},
      {kDate, "1222266", std::nullopt},
      {kDate, "12:31:99", std::nullopt},
      {kDate, "Dec 31 99", std::nullopt},
      {kDate, "\u0661\u0662\u0663\u0661\u0669\u0669", std::nullopt},  // Arabic-Indic digits
      {kDate, "", std::nullopt},
      {kDate, "   ", std::nullopt},
      // Dates that do not exist.
      {kDate, "13-45-90", std::nullopt},
      {kDate, "99-99-99", std::nullopt},
      {kDate, "00-00-00", std::nullopt},
      {kDate, "02-30-90", std::nullopt},
      {kDate, "04-31-99", std::nullopt},
      {kDate, "00-12-99", std::nullopt},
      {kDate, "12-00-99", std::nullopt},
      {kDate, "123299", std::nullopt},
      {kDate, "311226", std::nullopt},  // day first
      // Phone numbers as people write them.
      {kPhoneNumber, "5552468100", "5552468100"},
      {kPhoneNumber, "(555) 246-8100", "5552468100"},
      {kPhoneNumber, "(555)246-8100", "5552468100"},
      {kPhoneNumber, "555.246.8100", "5552468100"},
      {kPhoneNumber, "555 246 8100", "5552468100"},
      {kPhoneNumber, " 555-246-8100 ", "5552468100"},
      {kPhoneNumber, "555-246-810", std::nullopt},
      {kPhoneNumber, "55524681000", std::nullopt},
      {kPhoneNumber, "+1 555 246 8100", std::nullopt},
      {kPhoneNumber, "555/246/8100", std::nullopt},
      {kPhoneNumber, "555-CALL-NOW", std::nullopt},
      {kPhoneNumber, "", std::nullopt},
      // Blanks are no answer, and never part of one.
      {kInput, "  Tom  ", "Tom"},
      {kInput, " a  b ", "a  b"},
      {kInput, " ", std::nullopt},
      {kInput, "\u00A0 \u3000", std::nullopt},
      {kInput, "\u2028Tom\u2029", "Tom"},
      {kInput, "\t \t", std::nullopt},
      {kOptional, "   ", ""},
      {kOptional, " x ", "x"},
      {kYesNo, "Y", "Y"},
      {kYesNo, "N", "N"},
      {kYesNo, "", std::nullopt},
  };
  return answers;
}

}  // namespace qx::test
