#pragma once
// A response as the program holds it while it cannot be sure the database
// has it: the times it was begun, answered and finished, and its origin, a
// random key that names the response in every database it is kept in (the
// server, a local file kept during an outage). Keeping a held response is
// idempotent: done twice, or once here and once by an import, it is one
// response with its answers, never two.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "answers/sql.h"
#include "answers/store.h"

namespace qx::answers {

struct HeldAnswer {
  std::string value;
  std::string answered;  // ISO 8601 UTC
};

struct HeldResponse {
  std::string origin;      // NewOrigin()
  std::string started;     // ISO 8601 UTC
  std::string finished;    // empty while not finished
  bool complete = false;
  std::string respondent;  // may be empty
  std::map<AnswerPlace, HeldAnswer> answers;  // by question (and entry)
};

// The stored version of the questionnaire whose questions are exactly
// survey's, looked up in a reading transaction: when it is there (as for
// every respondent but the first), asking begins without a writer's turn,
// which on a server would hold up everyone's answers for a moment. Empty
// when there is none yet (AnswerStore::EnsureVersion makes it).
std::optional<SurveyVersion> FindVersion(AnswerStore& store, const Survey& survey);

// 128 random bits from the kernel, as 32 hex digits.
std::string NewOrigin();

// What keeping a held response did in a database.
struct KeptResponse {
  std::int64_t id = 0;      // the response's id there
  int answers_changed = 0;  // answers it did not have yet, or had older
};

// One write transaction: the response (found by its origin, else added to
// the version) and its answers. An answer already kept with a later time
// stays, and one kept with the same time and value is left as it is; a
// response once finished stays finished. With known_id (the id an earlier
// call returned for db) the response row is only touched to finish it.
KeptResponse KeepHeldResponse(SqlDatabase& db, std::int64_t version_id, const HeldResponse& response,
                              std::optional<std::int64_t> known_id = std::nullopt);

// Takes a response and its answers out of db (a local file, once the
// server has them).
void ForgetResponse(SqlDatabase& db, std::int64_t response_id);

}  // namespace qx::answers
