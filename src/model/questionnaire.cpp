/*
 * Ties each answer kind to its flag, marker, listing text and menu key, and turns a loosely typed
 * number into a question slot. The switches map a kind outward; the two reverse lookups try each
 * kind through those same switches, so both directions stay in step. Functions that scan flags
 * depend on the order of kAllQuestionTypes, which decides the winner when a question has several
 * flags set.
 */
#include "model/questionnaire.h"

#include <cmath>

namespace qx {

namespace {

// The flag of one kind, for a question that may or may not be const.
template <typename Q>
auto& FlagOf(Q& question, QuestionType type) {
  // The auto& return gives bool& for a mutable question and const bool& for a const one, so both
  // Flag overloads share this switch.
  switch (type) {
    case QuestionType::kYesNo: return question.yes_no;
    case QuestionType::kPhoneNumber: return question.phone_number;
    case QuestionType::kInput: return question.input;
    case QuestionType::kOptional: return question.optional;
    case QuestionType::kDate: return question.date;
  }
  return question.date;  // not reached: every kind is listed above
}

}  // namespace

bool& Question::Flag(QuestionType type) { return FlagOf(*this, type); }

bool Question::Flag(QuestionType type) const { return FlagOf(*this, type); }

char MarkerOf(QuestionType type) {
  switch (type) {
    case QuestionType::kYesNo: return '?';
    case QuestionType::kPhoneNumber: return '#';
    case QuestionType::kInput: return ':';
    case QuestionType::kOptional: return ';';
    case QuestionType::kDate: return '@';
  }
  return '@';
}

std::optional<QuestionType> TypeOfMarker(std::string_view marker) {
  // Rejects empty text before front() is read, and longer text that merely begins with a marker.
  if (marker.size() != 1) return std::nullopt;
  for (QuestionType type : kAllQuestionTypes) {
    if (MarkerOf(type) == marker.front()) return type;
  }
  return std::nullopt;
}

std::string_view ListingLine(QuestionType type) {
  switch (type) {
    case QuestionType::kYesNo: return " A: Yes or No";
    case QuestionType::kPhoneNumber: return " A: Phone Number";
    case QuestionType::kInput: return " A: Input";
    case QuestionType::kOptional: return " A: Optional";
    case QuestionType::kDate: return " A: Date";
  }
  return " A: Date";
}

char MenuKeyOf(QuestionType type) {
  switch (type) {
    case QuestionType::kYesNo: return '1';
    case QuestionType::kPhoneNumber: return '2';
    case QuestionType::kInput: return '3';
    case QuestionType::kOptional: return '4';
    case QuestionType::kDate: return '5';
  }
  return '5';
}

std::optional<QuestionType> TypeOfMenuKey(std::string_view key) {
  if (key.size() != 1) return std::nullopt;
  for (QuestionType type : kAllQuestionTypes) {
    if (MenuKeyOf(type) == key.front()) return type;
  }
  return std::nullopt;
}

void ChooseMarker(std::string& marker, const Question& question) {
  for (QuestionType type : kAllQuestionTypes) {
    // No early exit: with yes_no and date both set, marker becomes "?" and then "@". AskingType
    // returns kYesNo for that same question.
    if (question.Flag(type)) marker = std::string(1, MarkerOf(type));
  }
}

std::optional<QuestionType> AskingType(const Question& question) {
  for (QuestionType type : kAllQuestionTypes) {
    if (question.Flag(type)) return type;
  }
  return std::nullopt;
}

std::vector<QuestionType> ListedTypes(const Question& question) {
  std::vector<QuestionType> types;
  for (QuestionType type : kAllQuestionTypes) {
    if (question.Flag(type)) types.push_back(type);
  }
  return types;
}

std::optional<int> SlotOf(float number) {
  // Round to nearest, a half to the even neighbour, without relying on the
  // floating-point environment's rounding mode. NaN fails every comparison
  // below and so picks no slot.
  if (!(number > -1.0F && number < 11.0F)) return std::nullopt;
  const float lower = std::floor(number);
  const float fraction = number - lower;  // exact for numbers this small
  float whole = lower;
  // 2.5 has the even floor 2 and stays 2, while 3.5 goes up to 4. For -0.5 the floor is -1, whose
  // fmod is -1, so it goes up to slot 0.
  if (fraction > 0.5F || (fraction == 0.5F && std::fmod(lower, 2.0F) != 0.0F)) whole = lower + 1.0F;
  // Checked after rounding because the first range is wider: 10.5 becomes 10 and passes, 10.6
  // becomes 11 and is refused.
  if (whole < 0.0F || whole > static_cast<float>(kMaxQuestions)) return std::nullopt;
  return static_cast<int>(whole);
}

}  // namespace qx
