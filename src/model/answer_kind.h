#pragma once
// The answer kinds: one row per kind holding all that both programs know of
// it (its marker in the files, its names, its mask, how a kept value is
// shown and how a typed answer is checked). Every place that treats kinds
// differently reads this table.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// The five kinds a question is given, and kNone: a line of a questionnaire
// file that asks nothing (a question saved before it had a kind), which
// qxsurvey shows and passes over.
enum class QuestionType { kNone, kYesNo, kPhoneNumber, kInput, kOptional, kDate };

// The five kinds a question can be given, in the order of their flags.
inline constexpr std::array<QuestionType, 5> kAllQuestionTypes = {
    QuestionType::kYesNo, QuestionType::kPhoneNumber, QuestionType::kInput,
    QuestionType::kOptional, QuestionType::kDate};

// The longest text answer, in characters (Unicode code points).
inline constexpr std::size_t kMaxAnswerChars = 255;

// A typed answer after its kind's check.
struct CheckedAnswer {
  bool ok = false;
  std::string value;    // when ok: what is kept
  std::string message;  // when not: what the respondent is told
};

struct AnswerKind {
  QuestionType type;
  // The type marker in both files and in the answer store: '?', '#', ':',
  // ';', '@'; a blank for kNone, whose line in a questionnaire file begins
  // with its blank.
  char marker;
  // The key of qxgen's answer-kind menu, '1' to '5'; none ('\0') for kNone.
  char menu_key;
  // Exports: "yes-no", "phone", "input", "optional", "date", "none".
  std::string_view name;
  // As people read it: "Yes or No", "Phone Number", "Input", "Optional",
  // "Date", "No answer".
  std::string_view title;
  // The mask of a kind typed as digits, one '#' per digit: "###-###-####",
  // "##-##-##"; empty for the others.
  std::string_view mask;
  // What both front ends show by the field, saying what is expected:
  // "10 digits, for example 555-123-4567", "month-day-year, for example
  // 12-31-99", "You may leave this empty."; empty for the others. The
  // messages of check name the same.
  std::string_view hint;
  // A kept value as people read it: "Yes" and "No", the digits under their
  // mask, a line as typed. A value that does not fit its kind is shown as
  // kept.
  std::string (*show)(std::string_view kept);
  // A typed answer (well-formed UTF-8) checked, and when it passes turned
  // into what is kept; blanks around it never count. "Y" or "N". A phone
  // number's ten digits, among which blanks, dashes, dots and parentheses
  // may stand. A date's six digits, month, day and year, of a date that
  // exists (29 February always, the century being unknown): six digits in a
  // row, or three parts of one or two digits (one read with a leading zero)
  // between blanks, dashes, dots or slashes. A line without control
  // characters, at most kMaxAnswerChars long, not empty for Input. kNone
  // takes anything and keeps "".
  CheckedAnswer (*check)(std::string_view typed);
};

// The row of a kind.
const AnswerKind& KindOf(QuestionType type);

// The kind a marker byte names, if any (a blank names kNone).
std::optional<QuestionType> KindOfMarker(char marker);

// How many digits a mask takes: its '#'.
std::size_t MaskDigits(std::string_view mask);
// Where digit index (from 0) stands in the mask: the place of its '#'.
std::size_t MaskPlace(std::string_view mask, std::size_t index);
// What the mask shows between digit count (from 1) and the next digit (or
// the mask's end): "-" after the third digit of "###-###-####".
std::string_view MaskAfter(std::string_view mask, std::size_t count);
// The mask with its '#' replaced by digits, in order, as far as they go:
// "04-##-##" for the date mask and "04".
std::string FillMask(std::string_view mask, std::string_view digits);

}  // namespace qx
