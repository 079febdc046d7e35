#pragma once
// A question's flags written as their type markers, in the order YN, PN, I,
// O, D: "?@" for a question that is Yes or No and Date.

#include <string>
#include <string_view>
#include <utility>

#include "model/questionnaire.h"

namespace qx::test {

// The markers of the question's set flags.
inline std::string FlagMarkers(const Question& question) {
  std::string markers;
  for (const QuestionType type : kAllQuestionTypes) {
    if (question.Flag(type)) markers.push_back(KindOf(type).marker);
  }
  return markers;
}

// A question with the text and the flags of the markers set.
inline Question MakeQuestion(std::string text, std::string_view markers) {
  Question question;
  question.text = std::move(text);
  for (const char marker : markers) {
    question.Flag(*TypeOfMarker(std::string_view(&marker, 1))) = true;
  }
  return question;
}

// A question's branch questions, each as its marker and its text and a bar:
// ":Which tea ?|Note|" for an Input one and one without a kind.
inline std::string EntriesOf(const Question& question) {
  std::string out;
  for (const BranchEntry& entry : question.entries) out += std::string(WrittenMarker(entry.kind)) + entry.text + "|";
  return out;
}

// A branch question with the text and the kind of the marker ("" for none).
inline BranchEntry MakeEntry(std::string text, std::string_view marker) {
  return BranchEntry{.text = std::move(text), .kind = TypeOfMarker(marker).value_or(QuestionType::kNone)};
}

}  // namespace qx::test
