#pragma once
// The store's verbs for answers given through the web: responses found by
// the hash of their token, invitations, and answers kept only while their
// response is still open. Written once in the SQL both engines run.
//
// The finders and AddInvitations are a transaction each. The verbs that
// keep a respondent's work (BeginWebResponse, KeepWebAnswer,
// FinishWebResponse) run inside a write transaction of its own rows that
// the caller has begun (SqlDatabase::BeginOwnRowsWrite), so that a server
// can commit many respondents' answers at once (databases.h); they are
// kept once the caller commits. They keep their rules through the
// database itself, whoever writes at once: a unique key for the token and
// for an invitation's response, a lock on the response's row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers/sql.h"
#include "answers/store.h"

namespace qx::answers {

// A response as the web form needs it.
struct WebResponse {
  std::int64_t id = 0;
  std::string token_hash;
  bool complete = false;
  std::optional<std::int64_t> invitation_id;
  // Indexed by question number - 1.
  std::vector<std::optional<std::string>> answers;
  // Indexed by question number - 1, then entry number - 1.
  std::vector<std::vector<std::optional<std::string>>> entry_answers;

  // The answer kept at a place of the version, if any.
  const std::optional<std::string>& At(AnswerPlace place) const;
  std::optional<std::string>& At(AnswerPlace place);
  // Empty answers in the shape of the version's questions and entries.
  void Shape(const SurveyVersion& version);
};

// The response to the version whose token hashes to token_hash.
std::optional<WebResponse> FindWebResponse(SqlDatabase& db, const SurveyVersion& version,
                                           std::string_view token_hash);

// The response tied to a token's hash (and, for an invited respondent, to
// the invitation): the one it has, or a new one to the version, started
// now. A web response is stored at its first answer, so two first answers
// sent at once find one response. Throws SqlError with kConstraint when
// the hash belongs to a response to another version, or the invitation
// has a response under another token.
std::int64_t BeginWebResponse(SqlDatabase& db, const SurveyVersion& version,
                              std::string_view token_hash,
                              std::optional<std::int64_t> invitation_id);

enum class KeepResult { kKept, kClosed };

// Keeps (or replaces) an answer while the response is not complete.
KeepResult KeepWebAnswer(SqlDatabase& db, std::int64_t response, AnswerPlace place,
                         std::string_view value);
inline KeepResult KeepWebAnswer(SqlDatabase& db, std::int64_t response, int question_number,
                                std::string_view value) {
  return KeepWebAnswer(db, response, AnswerPlace{question_number, 0}, value);
}

// Takes out the answers to the question's entries (once it is answered
// otherwise than with the Yes that asks them).
void DropEntryAnswers(SqlDatabase& db, std::int64_t response, int question_number);

// Marks the response complete, finished now; kClosed when it already was.
KeepResult FinishWebResponse(SqlDatabase& db, std::int64_t response);

struct Invitation {
  std::int64_t id = 0;
  int number = 0;
  std::string token_hash;
  // The response begun through it, if any, and whether it is complete.
  std::optional<std::int64_t> response;
  bool complete = false;
};

// The invitation to the version whose token hashes to token_hash.
std::optional<Invitation> FindInvitation(SqlDatabase& db, const SurveyVersion& version,
                                         std::string_view token_hash);

// New invitations to the version, one per hash, numbered after the ones it
// has; returns their numbers in order. One transaction for all of them.
std::vector<int> AddInvitations(SqlDatabase& db, const SurveyVersion& version,
                                const std::vector<std::string>& token_hashes);

// The organiser's link to a questionnaire's results: one per questionnaire
// (named as in the questionnaires table, which EnsureVersion fills), kept
// as the hash of its secret.
//
// Gives the questionnaire the link whose secret hashes to secret_hash,
// unless it has one: true when this one was kept. Two programs that start
// at once keep one link between them.
bool AddResultsLinkIfNone(SqlDatabase& db, std::string_view questionnaire,
                          std::string_view secret_hash);
// Gives the questionnaire the link whose secret hashes to secret_hash in
// place of the one it had, which no longer opens anything.
void ReplaceResultsLink(SqlDatabase& db, std::string_view questionnaire,
                        std::string_view secret_hash);
// The stored hash of the questionnaire's link, when it is secret_hash: the
// row is looked up by the hash, so that a wrong secret costs the same as
// the right one, and compared again by the caller in constant time.
std::optional<std::string> FindResultsLink(SqlDatabase& db, std::string_view questionnaire,
                                           std::string_view secret_hash);

}  // namespace qx::answers
