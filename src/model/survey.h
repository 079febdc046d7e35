#pragma once
// qxsurvey's questionnaire and responses: a questionnaire as its file holds
// it, a stored version of it, and one response with its answers. Texts are
// UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/answer_kind.h"

namespace qx {

// A branch question (an entry) of a Yes-or-No question: asked only after a
// Yes to it, with no entries of its own.
struct SurveyEntry {
  int number = 0;  // 1..10 under its question, in file order
  QuestionType kind = QuestionType::kNone;
  std::string text;
  friend bool operator==(const SurveyEntry&, const SurveyEntry&) = default;
};

struct SurveyQuestion {
  int number = 0;  // 1..10, in file order
  QuestionType kind = QuestionType::kNone;
  std::string text;
  // Its entries, in order; only a Yes-or-No question has any.
  std::vector<SurveyEntry> entries = {};
  // Questions are the same when everything asked is: entries and all.
  friend bool operator==(const SurveyQuestion&, const SurveyQuestion&) = default;
};

// A questionnaire as its file holds it.
struct Survey {
  std::string name;  // the file's own name, e.g. "SURVEY.QUE"
  std::vector<SurveyQuestion> questions;
};

// One version of a questionnaire as the answers are kept against it: each
// change of the file's questions (or of their entries) is a new version.
struct SurveyVersion {
  std::int64_t id = 0;  // the store's identity of the version
  int number = 0;       // 1, 2, ... per questionnaire
  std::vector<SurveyQuestion> questions;
};

// Where an answer belongs: a question, or one of its entries.
struct AnswerPlace {
  int question = 0;  // 1..10
  int entry = 0;     // 1..10, or 0 for the question itself
  friend auto operator<=>(const AnswerPlace&, const AnswerPlace&) = default;
};

// "3", or "3.2" for an entry: the place as the progress line, the pages and
// the report name it.
std::string PlaceLabel(AnswerPlace place);

// Whether an answer to the question, as kept ("Y"), asks its entries: a Yes
// to a Yes-or-No question that has some.
bool AsksEntries(const SurveyQuestion& question, std::string_view kept);

// The kind and text of what stands at a place of questions (which must
// hold it).
const SurveyEntry& EntryAt(std::span<const SurveyQuestion> questions, AnswerPlace place);
QuestionType KindAt(std::span<const SurveyQuestion> questions, AnswerPlace place);
const std::string& TextAt(std::span<const SurveyQuestion> questions, AnswerPlace place);

// The places a respondent passes, in order: every question, and right after
// one whose answer asks them (AsksEntries), its entries. kept holds the
// answer kept to each question, if any, question n's at n - 1.
std::vector<AnswerPlace> PlacesPassed(std::span<const SurveyQuestion> questions,
                                      std::span<const std::optional<std::string>> kept);

// One response with its answers.
struct ResponseRecord {
  std::int64_t id = 0;
  int version = 0;          // the version's number
  std::string started;      // ISO 8601 UTC
  std::string finished;     // empty while not finished
  bool complete = false;
  std::string respondent;   // the label, may be empty
  std::optional<int> invitation;  // the invitation's number, if invited
  // Indexed by question number - 1; nothing for a question not answered.
  std::vector<std::optional<std::string>> answers;
  // Indexed by question number - 1, then entry number - 1, as many as the
  // version's question has; nothing for an entry not answered (or not
  // asked).
  std::vector<std::vector<std::optional<std::string>>> entry_answers;
};

}  // namespace qx
