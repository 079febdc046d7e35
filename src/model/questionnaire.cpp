/*
 * Finds answer kinds by marker, menu key or question flag, and turns a float into a slot number.
 * The lookups by marker and key walk kAllQuestionTypes and compare with the rows KindOf gives. The
 * flag readers share Question::Flag and differ in which set flags count.
 */
#include "model/questionnaire.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace qx {

namespace {

// The flag of one kind, for a question that may or may not be const.
template <typename Q>
auto& FlagOf(Q& question, QuestionType type) {
  // The result is bool& or, for a const question, const bool&, so both Flag overloads can share
  // this switch.
  switch (type) {
    case QuestionType::kYesNo: return question.yes_no;
    case QuestionType::kPhoneNumber: return question.phone_number;
    case QuestionType::kInput: return question.input;
    case QuestionType::kOptional: return question.optional;
    case QuestionType::kDate: return question.date;
    case QuestionType::kNone: break;
  }
  throw std::invalid_argument("a question has no flag for no kind");
}

}  // namespace

bool& Question::Flag(QuestionType type) { return FlagOf(*this, type); }

bool Question::Flag(QuestionType type) const { return FlagOf(*this, type); }

std::optional<QuestionType> TypeOfMarker(std::string_view marker) {
  if (marker.size() != 1) return std::nullopt;
  for (QuestionType type : kAllQuestionTypes) {
    // kNone is not among the kinds tried, so its blank marker finds nothing.
    if (KindOf(type).marker == marker.front()) return type;
  }
  return std::nullopt;
}

std::string_view WrittenMarker(QuestionType type) {
  if (type == QuestionType::kNone) return {};
  return {&KindOf(type).marker, 1};
}

std::string ListingLine(QuestionType type) { return " A: " + std::string(KindOf(type).title); }

std::optional<QuestionType> TypeOfMenuKey(Key key) {
  for (QuestionType type : kAllQuestionTypes) {
    if (key == Key::Char(static_cast<std::uint8_t>(KindOf(type).menu_key))) return type;
  }
  return std::nullopt;
}

std::string EntryNumber(int question, int entry) {
  return std::to_string(question) + "." + std::to_string(entry);
}

void ChooseMarker(std::string& marker, const Question& question) {
  for (QuestionType type : kAllQuestionTypes) {
    // The loop runs on after a match: with yes_no and date both set, "@" replaces "?", while
    // AskingType gives kYesNo.
    if (question.Flag(type)) marker = std::string(1, KindOf(type).marker);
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
  // 2.5 has the even lower 2 and stays there; 3.5 goes up to 4; -0.5 has the odd lower -1 and
  // becomes 0.
  if (fraction > 0.5F || (fraction == 0.5F && std::fmod(lower, 2.0F) != 0.0F)) whole = lower + 1.0F;
  // Still needed after the first test, which admits -0.7 and 10.7; they round to -1 and 11.
  if (whole < 0.0F || whole > static_cast<float>(kMaxQuestions)) return std::nullopt;
  return static_cast<int>(whole);
}

}  // namespace qx
