#pragma once
// qxsurvey's questionnaire and responses: a questionnaire as its file holds
// it, a stored version of it, and one response with its answers. Texts are
// UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/answer_kind.h"

namespace qx {

struct SurveyQuestion {
  int number = 0;  // 1..10, in file order
  QuestionType kind = QuestionType::kNone;
  std::string text;
};

// A questionnaire as its file holds it.
struct Survey {
  std::string name;  // the file's own name, e.g. "SURVEY.QUE"
  std::vector<SurveyQuestion> questions;
};

// One version of a questionnaire as the answers are kept against it: each
// change of the file's questions is a new version.
struct SurveyVersion {
  std::int64_t id = 0;  // the store's identity of the version
  int number = 0;       // 1, 2, ... per questionnaire
  std::vector<SurveyQuestion> questions;
};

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
};

}  // namespace qx
