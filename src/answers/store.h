#pragma once
// The answer store: the program's own verbs over a SqlDatabase (sql.h),
// written once for every engine. Each verb is one transaction and is
// committed before it returns, so an answer once kept survives a hang-up,
// a crash or kill -9.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers/sql.h"
#include "model/survey.h"

namespace qx::answers {

// The current time as ISO 8601 UTC, to the second.
std::string NowUtc();

// The condition, in SQL both engines run, that a response counts in the
// export and the report: it holds an answer, or it was finished (a
// questionnaire of texts alone asks nothing). A response begun and left
// before its first answer holds nothing to show. alias names the
// responses table in the statement.
std::string CountedResponse(std::string_view alias);

// Keeps (or replaces) the answer at a place of a response, answered now,
// inside the write transaction the caller has begun: the one statement that
// keeps a respondent's answer, at the terminal and on the web.
void WriteAnswer(SqlDatabase& db, std::int64_t response, AnswerPlace place, std::string_view value);

class AnswerStore {
 public:
  explicit AnswerStore(SqlDatabase& db) : db_(db) {}
  virtual ~AnswerStore() = default;

  SqlDatabase& database() { return db_; }

  // The stored version whose questions (and their entries) are exactly
  // these, or a new version when the file changed (or the questionnaire is
  // new).
  SurveyVersion EnsureVersion(const Survey& survey);

  // Every stored version of the questionnaire named name, oldest first.
  std::vector<SurveyVersion> Versions(std::string_view name);

  // A new response to the version, started now.
  // The three verbs of asking are virtual: a store that holds answers
  // while a server is away (resilient_store.h) stands in for this one.
  virtual std::int64_t BeginResponse(const SurveyVersion& version, std::string_view respondent);
  // Keeps (or replaces) the answer at a place: a question, or one of its
  // entries.
  virtual void KeepAnswer(std::int64_t response, AnswerPlace place, std::string_view value);
  // Keeps (or replaces) the answer to the question itself.
  void KeepAnswer(std::int64_t response, int question_number, std::string_view value) {
    KeepAnswer(response, AnswerPlace{question_number, 0}, value);
  }
  // Marks the response complete, finished now.
  virtual void FinishResponse(std::int64_t response);

  // Every response to the given version (or, with version_number empty, to
  // every version of the questionnaire) that counts (CountedResponse), in
  // the order they were begun,
  // read in one snapshot and handed over one at a time (a large database
  // streams in bounded memory).
  void ForEachResponse(std::string_view name, std::optional<int> version_number,
                       const std::function<void(const ResponseRecord&)>& on_response);

 private:
  SqlDatabase& db_;
};

}  // namespace qx::answers
