/*
 * Moves a response held in memory into a database and out again, under a random key made from
 * kernel bytes. Keeping it upserts the response row first, since its id keys the answer rows, then
 * upserts each answer, all in one transaction. Repeats are settled by the SQL conflict clauses,
 * not by a lookup beforehand.
 */
#include "answers/held_response.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "console/hex.h"

namespace qx::answers {

std::string NewOrigin() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it has.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SqlError(SqlErrorKind::kOther, std::string("no random numbers: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return HexOf(bytes);
}

std::optional<SurveyVersion> FindVersion(AnswerStore& store, const Survey& survey) {
  std::vector<SurveyVersion> versions;
  {
    Transaction read(store.database(), Transaction::Mode::kRead);
    versions = store.Versions(survey.name);
    read.Commit();
  }
  for (SurveyVersion& version : versions) {
    if (version.questions == survey.questions) return std::move(version);
  }
  return std::nullopt;
}

KeptResponse KeepHeldResponse(SqlDatabase& db, std::int64_t version_id, const HeldResponse& response,
                              std::optional<std::int64_t> known_id) {
  // Empty text becomes NULL, which COALESCE passes over: keeping an unfinished copy later cannot
  // erase a stored finish time.
  auto text_or_null = [](const std::string& text) -> SqlValue {
    if (text.empty()) return nullptr;
    return text;
  };
  // Only this response's rows, found by a key of its own: no other writer
  // needs to wait.
  Transaction transaction(db, Transaction::Mode::kWriteOwnRows);
  std::int64_t id = known_id.value_or(0);
  if (known_id) {
    if (response.complete) {
      db.Run("UPDATE responses SET finished = COALESCE(finished, ?), complete = 1 WHERE id = ?",
             {text_or_null(response.finished), id});
    }
  } else {
    // The conflict branch updates rather than does nothing, because DO NOTHING would return no row
    // and leave id at 0.
    db.Run("INSERT INTO responses (version_id, started, finished, complete, respondent, origin) "
           "VALUES (?, ?, ?, ?, ?, ?) "
           "ON CONFLICT (origin) DO UPDATE SET "
           "finished = COALESCE(excluded.finished, responses.finished), "
           "complete = CASE WHEN excluded.complete = 1 THEN 1 ELSE responses.complete END "
           "RETURNING id",
           {version_id, response.started, text_or_null(response.finished),
            std::int64_t{response.complete ? 1 : 0}, text_or_null(response.respondent), response.origin},
           [&](const SqlRow& row) { id = row.Int(0); });
  }
  // A row comes back only for an answer written: new, later, or given
  // another value at the same time.
  int changed = 0;
  // With "Y" stored at 10:00, an incoming "N" at 10:00 replaces it and counts 1; "N" at 09:59, or
  // "Y" at 10:00 again, returns no row and counts 0.
  for (const auto& [place, answer] : response.answers) {
    db.Run("INSERT INTO answers (response_id, question_number, entry_number, value, answered) "
           "VALUES (?, ?, ?, ?, ?) "
           "ON CONFLICT (response_id, question_number, entry_number) DO UPDATE SET "
           "value = excluded.value, answered = excluded.answered "
           "WHERE excluded.answered > answers.answered "
           "OR (excluded.answered = answers.answered AND excluded.value <> answers.value) "
           "RETURNING 1",
           {id, std::int64_t{place.question}, std::int64_t{place.entry}, answer.value, answer.answered},
           [&](const SqlRow&) { ++changed; });
  }
  transaction.Commit();
  return {.id = id, .answers_changed = changed};
}

void ForgetResponse(SqlDatabase& db, std::int64_t response_id) {
  // One transaction for both deletes: if the second fails, the answers are not lost without their
  // response.
  Transaction transaction(db, Transaction::Mode::kWrite);
  db.Run("DELETE FROM answers WHERE response_id = ?", {response_id});
  db.Run("DELETE FROM responses WHERE id = ?", {response_id});
  transaction.Commit();
}

}  // namespace qx::answers
