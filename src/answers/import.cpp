/*
 * Copies one questionnaire's responses between databases, version by version. For each version,
 * missing origin keys are written to the source first, then its responses are read into memory
 * whole, and each is merged into the destination on its own. The keys must come before the read,
 * because the destination lookup and the counts both rest on them.
 */
#include "answers/import.h"

#include <string>
#include <utility>
#include <vector>

#include "answers/held_response.h"

namespace qx::answers {
namespace {

// Gives every response of the version that has none an origin key, so that
// the copy made next can be found again by a later run.
void GiveOrigins(SqlDatabase& db, std::int64_t version_id) {
  std::vector<std::int64_t> ids;
  db.Run("SELECT id FROM responses WHERE version_id = ? AND origin IS NULL", {version_id},
         [&](const SqlRow& row) { ids.push_back(row.Int(0)); });
  // With no keys missing, no write transaction is opened here.
  if (ids.empty()) return;
  Transaction transaction(db, Transaction::Mode::kWrite);
  for (std::int64_t id : ids) {
    // The ids were read before this transaction began, so the NULL test is repeated: a key another
    // writer set in between is kept.
    db.Run("UPDATE responses SET origin = ? WHERE id = ? AND origin IS NULL", {NewOrigin(), id});
  }
  transaction.Commit();
}

std::vector<HeldResponse> ReadResponses(SqlDatabase& db, std::int64_t version_id) {
  std::vector<HeldResponse> responses;
  std::vector<std::int64_t> ids;
  // One read transaction spans both queries, so the answers belong to the same state as the list
  // of responses.
  Transaction transaction(db, Transaction::Mode::kRead);
  db.Run("SELECT id, origin, started, finished, complete, respondent FROM responses "
         "WHERE version_id = ? ORDER BY id",
         {version_id}, [&](const SqlRow& row) {
           ids.push_back(row.Int(0));
           HeldResponse response;
           response.origin = row.Text(1);
           response.started = row.Text(2);
           response.finished = row.IsNull(3) ? std::string() : row.Text(3);
           response.complete = row.Int(4) != 0;
           response.respondent = row.IsNull(5) ? std::string() : row.Text(5);
           responses.push_back(std::move(response));
         });
  // ids[i] and responses[i] are the same response. Answers are fetched only after the first
  // statement ends, since the PostgreSQL connection refuses a statement run from within another's
  // rows.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    db.Run("SELECT question_number, entry_number, value, answered FROM answers WHERE response_id = ?",
           {ids[i]}, [&](const SqlRow& row) {
             const AnswerPlace place{static_cast<int>(row.Int(0)), static_cast<int>(row.Int(1))};
             responses[i].answers[place] = HeldAnswer{row.Text(2), row.Text(3)};
           });
  }
  transaction.Commit();
  return responses;
}

}  // namespace

ImportCounts ImportResponses(SqlDatabase& from, AnswerStore& to, std::string_view name) {
  AnswerStore source(from);
  const std::vector<SurveyVersion> versions = source.Versions(name);
  if (versions.empty()) {
    throw SqlError(SqlErrorKind::kNotADatabase,
                   from.Describe() + ": no answers to " + std::string(name) + " here");
  }
  SqlDatabase& destination = to.database();
  ImportCounts counts;
  for (const SurveyVersion& version : versions) {
    GiveOrigins(from, version.id);
    // Version ids differ between databases: version.id reads the source, target.id writes the
    // destination.
    const SurveyVersion target = to.EnsureVersion(Survey{std::string(name), version.questions});
    for (const HeldResponse& response : ReadResponses(from, version.id)) {
      bool known = false;
      bool finished = false;
      bool complete = false;
      // Must run before KeepHeldResponse, which would otherwise make a new response look known.
      destination.Run("SELECT finished, complete FROM responses WHERE origin = ?", {response.origin},
                      [&](const SqlRow& row) {
                        known = true;
                        finished = !row.IsNull(0);
                        complete = row.Int(1) != 0;
                      });
      const KeptResponse kept = KeepHeldResponse(destination, target.id, response);
      counts.answers += kept.answers_changed;
      // A known response with no finish time here but one in the source counts as updated, even
      // with 0 answers changed.
      const bool ends_here = (!finished && !response.finished.empty()) || (!complete && response.complete);
      if (!known) {
        ++counts.added;
      } else if (kept.answers_changed > 0 || ends_here) {
        ++counts.updated;
      } else {
        ++counts.unchanged;
      }
    }
  }
  return counts;
}

}  // namespace qx::answers
