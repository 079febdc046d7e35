/*
 * Runs the SQL behind the web form and fills plain structs from the rows. A respondent's token
 * hash leads FindWebResponse to the stored response, or BeginWebResponse to a new one, and the id
 * it gives is what KeepWebAnswer, DropEntryAnswers and FinishWebResponse work on. State lives in
 * the database alone: whether a response is open is read from its complete column at the time of
 * writing, not from a WebResponse loaded earlier. Invitations and results links are looked up by
 * hash in the same way.
 */
#include "answers/web_queries.h"

#include <algorithm>

namespace qx::answers {

// Place {3, 0} is answers[2] and place {3, 2} is entry_answers[2][1]. Nothing is checked here, so
// Shape must have run and the place must be one of that version's.
std::optional<std::string>& WebResponse::At(AnswerPlace place) {
  const auto index = static_cast<std::size_t>(place.question - 1);
  if (place.entry == 0) return answers[index];
  return entry_answers[index][static_cast<std::size_t>(place.entry - 1)];
}

const std::optional<std::string>& WebResponse::At(AnswerPlace place) const {
  // The cast lets both overloads share one lookup; the other At changes nothing itself, and the
  // reference goes back out as const.
  return const_cast<WebResponse&>(*this).At(place);
}

void WebResponse::Shape(const SurveyVersion& version) {
  answers.assign(version.questions.size(), std::nullopt);
  entry_answers.clear();
  // Each question gets a list, empty when it has no entries, so that both vectors share one index.
  for (const SurveyQuestion& question : version.questions) entry_answers.emplace_back(question.entries.size());
}

std::optional<WebResponse> FindWebResponse(SqlDatabase& db, const SurveyVersion& version,
                                           std::string_view token_hash) {
  Transaction transaction(db, Transaction::Mode::kRead);
  std::optional<WebResponse> found;
  db.Run("SELECT id, token_hash, complete, invitation_id FROM responses"
         " WHERE token_hash = ? AND version_id = ?",
         {std::string(token_hash), version.id}, [&](const SqlRow& row) {
           WebResponse response;
           response.id = row.Int(0);
           response.token_hash = row.Text(1);
           response.complete = row.Int(2) != 0;
           if (!row.IsNull(3)) response.invitation_id = row.Int(3);
           found = std::move(response);
         });
  // Shape has to come before the second query, whose range checks read the sizes it sets.
  if (found) {
    found->Shape(version);
    db.Run("SELECT question_number, entry_number, value FROM answers WHERE response_id = ?", {found->id},
           [&](const SqlRow& row) {
             // Only the version's own places: anything else in a damaged
             // database is passed over.
             const std::int64_t number = row.Int(0);
             const std::int64_t entry = row.Int(1);
             // Tested as 64-bit values before any cast, and the question before the entry, since
             // index picks the list the entry is measured against. With 5 questions, number 6 is
             // dropped; a question without entries takes only entry 0.
             if (number < 1 || number > static_cast<std::int64_t>(found->answers.size())) return;
             const auto index = static_cast<std::size_t>(number - 1);
             if (entry < 0 || entry > static_cast<std::int64_t>(found->entry_answers[index].size())) return;
             const AnswerPlace place{static_cast<int>(number), static_cast<int>(entry)};
             found->At(place) = row.Text(2);
           });
  }
  transaction.Commit();
  return found;
}

std::int64_t BeginWebResponse(SqlDatabase& db, const SurveyVersion& version,
                              std::string_view token_hash,
                              std::optional<std::int64_t> invitation_id) {
  // An invitation has one response: the unique key on invitation_id keeps
  // that whoever writes at once; this names the refusal.
  if (invitation_id) {
    bool other = false;
    // A row with this same token hash is no refusal: it is the respondent's own response, which
    // the insert below leaves alone and the last query finds.
    db.Run("SELECT token_hash FROM responses WHERE invitation_id = ?", {*invitation_id},
           [&](const SqlRow& row) { other = other || row.Text(0) != token_hash; });
    if (other) throw SqlError(SqlErrorKind::kConstraint, "the invitation has a response already");
  }
  std::optional<std::int64_t> id;
  std::vector<SqlValue> values;
  values.emplace_back(version.id);
  values.emplace_back(NowUtc());
  if (invitation_id) {
    values.emplace_back(*invitation_id);
  } else {
    // Stored as NULL, and NULLs do not clash in a unique key, so there can be many responses
    // without an invitation.
    values.emplace_back(nullptr);
  }
  values.emplace_back(std::string(token_hash));
  // RETURNING gives a row only when one was inserted, so id stays empty if the token has a
  // response already. The conflict clause names token_hash alone: a clash on invitation_id still
  // fails the statement.
  db.Run("INSERT INTO responses (version_id, started, complete, invitation_id, token_hash)"
         " VALUES (?, ?, 0, ?, ?) ON CONFLICT (token_hash) DO NOTHING RETURNING id",
         values, [&](const SqlRow& row) { id = row.Int(0); });
  if (id) return *id;
  bool other_version = false;
  // Asks without the version, so that a token used for another version can be told from the
  // caller's own response.
  db.Run("SELECT id, version_id FROM responses WHERE token_hash = ?", {std::string(token_hash)},
         [&](const SqlRow& row) {
           if (row.Int(1) == version.id) {
             id = row.Int(0);
           } else {
             other_version = true;
           }
         });
  if (!id || other_version) {
    throw SqlError(SqlErrorKind::kConstraint, "the token belongs to a response to another version");
  }
  return *id;
}

namespace {

// Whether the response is still open, its row locked until the transaction
// ends: a finish sent at the same time (another tab) waits for this answer,
// or this answer for it.
bool IsOpen(SqlDatabase& db, std::int64_t response) {
  // Stays false when no row matches, so an unknown response counts as closed.
  bool open = false;
  db.Run(std::string("SELECT complete FROM responses WHERE id = ?").append(db.RowLock()), {response},
         [&](const SqlRow& row) { open = row.Int(0) == 0; });
  return open;
}

}  // namespace

KeepResult KeepWebAnswer(SqlDatabase& db, std::int64_t response, AnswerPlace place,
                         std::string_view value) {
  // The check and the write must share the caller's transaction: the row lock lasts until it ends,
  // so the response cannot be finished between the two.
  if (!IsOpen(db, response)) return KeepResult::kClosed;
  WriteAnswer(db, response, place, value);
  return KeepResult::kKept;
}

void DropEntryAnswers(SqlDatabase& db, std::int64_t response, int question_number) {
  // Entry 0 is the answer to the question itself, which stays.
  db.Run("DELETE FROM answers WHERE response_id = ? AND question_number = ? AND entry_number <> 0",
         {response, std::int64_t{question_number}});
}

// One statement that checks and writes.
KeepResult FinishWebResponse(SqlDatabase& db, std::int64_t response) {
  bool finished = false;
  // A second finish matches no row, so the first finishing time is kept. An unknown id gives
  // kClosed too.
  db.Run("UPDATE responses SET complete = 1, finished = ? WHERE id = ? AND complete = 0 RETURNING id",
         {NowUtc(), response}, [&](const SqlRow&) { finished = true; });
  return finished ? KeepResult::kKept : KeepResult::kClosed;
}

std::optional<Invitation> FindInvitation(SqlDatabase& db, const SurveyVersion& version,
                                         std::string_view token_hash) {
  Transaction transaction(db, Transaction::Mode::kRead);
  std::optional<Invitation> found;
  db.Run("SELECT i.id, i.number, i.token_hash, r.id, r.complete FROM invitations i"
         " LEFT JOIN responses r ON r.invitation_id = i.id"
         " WHERE i.token_hash = ? AND i.version_id = ?",
         {std::string(token_hash), version.id}, [&](const SqlRow& row) {
           Invitation invitation;
           invitation.id = row.Int(0);
           invitation.number = static_cast<int>(row.Int(1));
           invitation.token_hash = row.Text(2);
           // The LEFT JOIN returns the invitation even when no response was begun; r.id and
           // r.complete are then both NULL, so this one test covers both.
           if (!row.IsNull(3)) {
             invitation.response = row.Int(3);
             invitation.complete = row.Int(4) != 0;
           }
           found = std::move(invitation);
         });
  transaction.Commit();
  return found;
}

std::vector<int> AddInvitations(SqlDatabase& db, const SurveyVersion& version,
                                const std::vector<std::string>& token_hashes) {
  Transaction transaction(db, Transaction::Mode::kWrite);
  std::int64_t last = 0;
  // With 7 as the highest number, three hashes get 8, 9 and 10; a version without invitations
  // starts at 1, since COALESCE turns the missing maximum into 0.
  db.Run("SELECT COALESCE(MAX(number), 0) FROM invitations WHERE version_id = ?", {version.id},
         [&](const SqlRow& row) { last = row.Int(0); });
  const std::string created = NowUtc();
  std::vector<int> numbers;
  numbers.reserve(token_hashes.size());
  for (const std::string& hash : token_hashes) {
    ++last;
    db.Run("INSERT INTO invitations (version_id, number, token_hash, created) VALUES (?, ?, ?, ?)",
           {version.id, last, hash, created});
    numbers.push_back(static_cast<int>(last));
  }
  transaction.Commit();
  return numbers;
}

namespace {

// Keeps the hash as the questionnaire's link, in place of the one it has
// only when replace is set: true when kept.
bool KeepResultsLink(SqlDatabase& db, std::string_view questionnaire, std::string_view secret_hash,
                     bool replace) {
  Transaction transaction(db, Transaction::Mode::kWrite);
  bool kept = false;
  const std::string_view on_conflict =
      replace ? " DO UPDATE SET token_hash = excluded.token_hash, created = excluded.created" : " DO NOTHING";
  // The row is inserted from a SELECT, so an unknown questionnaire yields no row and kept stays
  // false. on_conflict is one of two fixed texts; the caller's values are bound. SQLite needs the
  // WHERE here, or it would read ON as part of a join.
  db.Run("INSERT INTO results_links (questionnaire_id, token_hash, created)"
         " SELECT id, ?, ? FROM questionnaires WHERE name = ?"
         " ON CONFLICT (questionnaire_id)" + std::string(on_conflict) + " RETURNING questionnaire_id",
         {std::string(secret_hash), NowUtc(), std::string(questionnaire)},
         [&](const SqlRow&) { kept = true; });
  transaction.Commit();
  return kept;
}

}  // namespace

bool AddResultsLinkIfNone(SqlDatabase& db, std::string_view questionnaire,
                          std::string_view secret_hash) {
  // False means either that a link was there already or that no questionnaire has this name.
  return KeepResultsLink(db, questionnaire, secret_hash, false);
}

void ReplaceResultsLink(SqlDatabase& db, std::string_view questionnaire,
                        std::string_view secret_hash) {
  // When replacing, an existing link is updated and returned as well, so false can only mean an
  // unknown name.
  if (!KeepResultsLink(db, questionnaire, secret_hash, true)) {
    throw SqlError(SqlErrorKind::kOther, "no questionnaire " + std::string(questionnaire) + " in the database");
  }
}

std::optional<std::string> FindResultsLink(SqlDatabase& db, std::string_view questionnaire,
                                           std::string_view secret_hash) {
  Transaction transaction(db, Transaction::Mode::kRead);
  std::optional<std::string> found;
  // Both the hash and the name must match, so one questionnaire's link finds nothing under
  // another's name.
  db.Run("SELECT l.token_hash FROM results_links l JOIN questionnaires q ON q.id = l.questionnaire_id"
         " WHERE l.token_hash = ? AND q.name = ?",
         {std::string(secret_hash), std::string(questionnaire)},
         [&](const SqlRow& row) { found = row.Text(0); });
  transaction.Commit();
  return found;
}

}  // namespace qx::answers
