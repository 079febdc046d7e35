/*
 * Looks up what stands at a place in a questionnaire and lists the places a respondent passes.
 * KindAt and TextAt read the question itself when place.entry is 0 and otherwise go through
 * EntryAt. PlacesPassed relies on AsksEntries to decide whether entries follow.
 */
#include "model/survey.h"

#include "model/questionnaire.h"

namespace qx {

std::string PlaceLabel(AnswerPlace place) {
  if (place.entry == 0) return std::to_string(place.question);
  return EntryNumber(place.question, place.entry);
}

bool AsksEntries(const SurveyQuestion& question, std::string_view kept) {
  return question.kind == QuestionType::kYesNo && kept == "Y" && !question.entries.empty();
}

const SurveyEntry& EntryAt(std::span<const SurveyQuestion> questions, AnswerPlace place) {
  // Both numbers count from 1 and are not checked here, so KindAt and TextAt rule out entry 0
  // first.
  return questions[static_cast<std::size_t>(place.question - 1)]
      .entries[static_cast<std::size_t>(place.entry - 1)];
}

QuestionType KindAt(std::span<const SurveyQuestion> questions, AnswerPlace place) {
  if (place.entry != 0) return EntryAt(questions, place).kind;
  return questions[static_cast<std::size_t>(place.question - 1)].kind;
}

const std::string& TextAt(std::span<const SurveyQuestion> questions, AnswerPlace place) {
  if (place.entry != 0) return EntryAt(questions, place).text;
  return questions[static_cast<std::size_t>(place.question - 1)].text;
}

std::vector<AnswerPlace> PlacesPassed(std::span<const SurveyQuestion> questions,
                                      std::span<const std::optional<std::string>> kept) {
  std::vector<AnswerPlace> places;
  for (const SurveyQuestion& question : questions) {
    places.push_back({question.number, 0});
    const auto at = static_cast<std::size_t>(question.number - 1);
    // An answer list shorter than the questions counts as unanswered. With "Y" kept to question 1,
    // which has two entries, the places are 1, 1.1, 1.2, 2.
    if (at >= kept.size() || !kept[at] || !AsksEntries(question, *kept[at])) continue;
    for (const SurveyEntry& entry : question.entries) places.push_back({question.number, entry.number});
  }
  return places;
}

}  // namespace qx
