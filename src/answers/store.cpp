// The store verbs, in SQL that every engine runs: "?" for each value,
// INSERT ... RETURNING for new ids, ON CONFLICT for the one upsert.

#include "answers/store.h"

#include <ctime>
#include <map>

#include "answers/digest.h"

namespace qx::answers {

namespace {

// One line of a fingerprint: a place's label, its marker, its text's length
// and its text.
void AddToFingerprint(std::string& canonical, const std::string& label, QuestionType kind,
                      const std::string& text) {
  // The byte length before the text keeps the lines unambiguous: a text that itself holds a
  // newline or something like "2:" cannot pass for the start of another line. Question 1 with the
  // text "Name?" adds "1", its marker, then "5:Name?" and a newline.
  canonical += label;
  canonical += KindOf(kind).marker;
  canonical += std::to_string(text.size());
  canonical += ':';
  canonical += text;
  canonical += '\n';
}

// What identifies a version: every question's marker and text, in order,
// each followed by its entries' ("1.2" and the rest: no question's line
// begins so). A questionnaire without entries keeps the fingerprint it had
// before there were any.
std::string Fingerprint(const std::vector<SurveyQuestion>& questions) {
  // EnsureVersion compares this digest with the stored ones, so a change to the layout built here
  // would make unchanged questionnaires miss their stored version and get a new one.
  std::string canonical;
  for (const SurveyQuestion& question : questions) {
    AddToFingerprint(canonical, std::to_string(question.number), question.kind, question.text);
    for (const SurveyEntry& entry : question.entries) {
      AddToFingerprint(canonical, PlaceLabel({question.number, entry.number}), entry.kind, entry.text);
    }
  }
  return Sha256Hex(canonical);
}

// A stored marker that is empty, longer than one character or unknown becomes kNone instead of an
// error, so a row with an odd marker can still be read.
QuestionType KindOfStoredMarker(const std::string& marker) {
  return marker.size() == 1 ? KindOfMarker(marker[0]).value_or(QuestionType::kNone) : QuestionType::kNone;
}

std::string StoredMarker(QuestionType kind) { return std::string(1, KindOf(kind).marker); }

// Reads number, marker and text from three adjacent columns starting at first: 0 in QuestionsOf, 2
// in Versions, where the version's id and number come before them. Entries are left to AddEntries.
SurveyQuestion QuestionOf(const SqlRow& row, std::size_t first) {
  SurveyQuestion question;
  question.number = static_cast<int>(row.Int(first));
  question.kind = KindOfStoredMarker(row.Text(first + 1));
  question.text = row.Text(first + 2);
  return question;
}

// The entries of the versions, added to their questions: versions and
// their questions in order, as the statement reads them.
void AddEntries(SqlDatabase& db, std::string_view sql, std::vector<SqlValue> values,
                std::vector<SurveyVersion>& versions) {
  // Lives across rows and only moves forward, so the statement must yield versions in the order of
  // the vector. With ids 4 and 7, rows for 4, 4, 7 leave v at 0, 0, then 1. A row whose version is
  // not in the vector runs v to the end, and every later row is then passed over.
  std::size_t v = 0;
  db.Run(sql, values, [&](const SqlRow& row) {
    const std::int64_t version_id = row.Int(0);
    const auto question_number = static_cast<int>(row.Int(1));
    while (v < versions.size() && versions[v].id != version_id) ++v;
    if (v == versions.size()) return;
    // An entry whose question number is not among the version's questions is dropped.
    for (SurveyQuestion& question : versions[v].questions) {
      if (question.number != question_number) continue;
      question.entries.push_back(
          {static_cast<int>(row.Int(2)), KindOfStoredMarker(row.Text(3)), row.Text(4)});
    }
  });
}

// AddEntries reads these columns by position, so their order must match its indexes 0 to 4. The
// text ends after the alias e, ready for a JOIN or a WHERE.
constexpr std::string_view kEntryColumns =
    "e.version_id, e.question_number, e.number, e.marker, e.text FROM entries e ";

std::vector<SurveyQuestion> QuestionsOf(SqlDatabase& db, std::int64_t version_id) {
  // A list of one, with its id set before the entries are read, because AddEntries finds the
  // version to fill by id.
  std::vector<SurveyVersion> version(1);
  version[0].id = version_id;
  db.Run("SELECT number, marker, text FROM questions WHERE version_id = ? ORDER BY number",
         {version_id}, [&](const SqlRow& row) { version[0].questions.push_back(QuestionOf(row, 0)); });
  AddEntries(db,
             "SELECT " + std::string(kEntryColumns) +
                 "WHERE e.version_id = ? ORDER BY e.question_number, e.number",
             {version_id}, version);
  // The move is spelled out because a part of a local variable is not moved on return by itself;
  // without it the questions would be copied.
  return std::move(version[0].questions);
}

// Stores "not given" as NULL. ForEachResponse turns NULL back into an empty string, so callers see
// the same value they passed.
SqlValue TextOrNull(std::string_view text) {
  if (text.empty()) return nullptr;
  return std::string(text);
}

}  // namespace

// With a four-digit year the text is 20 characters, which fits the buffer, and its fixed width
// makes text order the same as time order.
std::string NowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

// An SQL condition that leaves out responses begun but neither finished nor answered. The alias is
// pasted into the statement, not bound, so it must be a plain identifier from the code, and not
// "counted", which the subquery uses itself. The outer parentheses let callers put AND beside the
// OR.
std::string CountedResponse(std::string_view alias) {
  const std::string r(alias);
  return "(" + r + ".complete <> 0 OR EXISTS (SELECT 1 FROM answers counted WHERE counted.response_id = " +
         r + ".id))";
}

// Finds the version with the same questions or adds one. The lookup, the choice of the next number
// and the inserts share one write transaction, so that two writers do not both find nothing and
// add the same version.
SurveyVersion AnswerStore::EnsureVersion(const Survey& survey) {
  std::string fingerprint = Fingerprint(survey.questions);
  Transaction transaction(db_, Transaction::Mode::kWrite);

  std::int64_t questionnaire = 0;
  // The update changes nothing, but it makes RETURNING yield the id of a name already there; DO
  // NOTHING would return no row and leave questionnaire at 0.
  db_.Run(
      "INSERT INTO questionnaires(name) VALUES(?) "
      "ON CONFLICT(name) DO UPDATE SET name = excluded.name RETURNING id",
      {survey.name}, [&](const SqlRow& row) { questionnaire = row.Int(0); });

  SurveyVersion version;
  db_.Run("SELECT id, number FROM versions WHERE questionnaire_id = ? AND fingerprint = ?",
          {questionnaire, fingerprint}, [&](const SqlRow& row) {
            version.id = row.Int(0);
            version.number = static_cast<int>(row.Int(1));
          });
  // An id still at 0 means that no row matched.
  if (version.id != 0) {
    version.questions = QuestionsOf(db_, version.id);
    transaction.Commit();
    return version;
  }

  // Numbers count per questionnaire. MAX over no rows is NULL, which COALESCE makes 0, so the
  // first version gets 1; after versions 1 and 2 comes 3.
  db_.Run("SELECT COALESCE(MAX(number), 0) + 1 FROM versions WHERE questionnaire_id = ?",
          {questionnaire},
          [&](const SqlRow& row) { version.number = static_cast<int>(row.Int(0)); });
  db_.Run(
      "INSERT INTO versions(questionnaire_id, number, fingerprint, created) "
      "VALUES(?, ?, ?, ?) RETURNING id",
      {questionnaire, std::int64_t{version.number}, fingerprint, NowUtc()},
      [&](const SqlRow& row) { version.id = row.Int(0); });
  for (const SurveyQuestion& question : survey.questions) {
    db_.Run("INSERT INTO questions(version_id, number, marker, text) VALUES(?, ?, ?, ?)",
            {version.id, std::int64_t{question.number}, StoredMarker(question.kind), question.text});
    for (const SurveyEntry& entry : question.entries) {
      db_.Run("INSERT INTO entries(version_id, question_number, number, marker, text) VALUES(?, ?, ?, ?, ?)",
              {version.id, std::int64_t{question.number}, std::int64_t{entry.number}, StoredMarker(entry.kind),
               entry.text});
    }
  }
  transaction.Commit();
  version.questions = survey.questions;
  return version;
}

std::vector<SurveyVersion> AnswerStore::Versions(std::string_view name) {
  std::vector<SurveyVersion> versions;
  // The LEFT JOIN keeps a version without questions, as one row with NULL question columns.
  // Ordering by version number puts a version's rows together, so comparing with the last id is
  // enough to see a new one begin.
  db_.Run(
      "SELECT v.id, v.number, q.number, q.marker, q.text FROM versions v "
      "JOIN questionnaires s ON s.id = v.questionnaire_id "
      "LEFT JOIN questions q ON q.version_id = v.id "
      "WHERE s.name = ? ORDER BY v.number, q.number",
      {std::string(name)}, [&](const SqlRow& row) {
        if (versions.empty() || versions.back().id != row.Int(0)) {
          SurveyVersion version;
          version.id = row.Int(0);
          version.number = static_cast<int>(row.Int(1));
          versions.push_back(std::move(version));
        }
        if (!row.IsNull(2)) versions.back().questions.push_back(QuestionOf(row, 2));
      });
  // Sorted by version number like the statement above, as AddEntries needs.
  AddEntries(db_,
             "SELECT " + std::string(kEntryColumns) +
                 "JOIN versions v ON v.id = e.version_id "
                 "JOIN questionnaires s ON s.id = v.questionnaire_id "
                 "WHERE s.name = ? ORDER BY v.number, e.question_number, e.number",
             {std::string(name)}, versions);
  return versions;
}

// The row is committed before any answer exists, so a respondent who leaves at once still leaves a
// response behind; CountedResponse is what filters it out.
std::int64_t AnswerStore::BeginResponse(const SurveyVersion& version,
                                        std::string_view respondent) {
  std::int64_t id = 0;
  Transaction transaction(db_, Transaction::Mode::kWrite);
  db_.Run("INSERT INTO responses(version_id, started, respondent) VALUES(?, ?, ?) RETURNING id",
          {version.id, NowUtc(), TextOrNull(respondent)},
          [&](const SqlRow& row) { id = row.Int(0); });
  transaction.Commit();
  return id;
}

// Entry 0 is the answer to the question itself, entries count from 1. A second answer to the same
// place replaces the value and its time. No transaction is opened here, so a caller can join this
// with other writes in its own.
void WriteAnswer(SqlDatabase& db, std::int64_t response, AnswerPlace place, std::string_view value) {
  db.Run(
      "INSERT INTO answers(response_id, question_number, entry_number, value, answered) "
      "VALUES(?, ?, ?, ?, ?) "
      "ON CONFLICT(response_id, question_number, entry_number) "
      "DO UPDATE SET value = excluded.value, answered = excluded.answered",
      {response, std::int64_t{place.question}, std::int64_t{place.entry}, std::string(value), NowUtc()});
}

// Commits each answer by itself, so those already given stay even if the response is never
// finished.
void AnswerStore::KeepAnswer(std::int64_t response, AnswerPlace place, std::string_view value) {
  Transaction transaction(db_, Transaction::Mode::kWrite);
  WriteAnswer(db_, response, place, value);
  transaction.Commit();
}

void AnswerStore::FinishResponse(std::int64_t response) {
  Transaction transaction(db_, Transaction::Mode::kWrite);
  bool found = false;
  // An UPDATE that matches no row is no error in SQL; the returned id is how a missing response is
  // noticed.
  db_.Run("UPDATE responses SET finished = ?, complete = 1 WHERE id = ? RETURNING id",
          {NowUtc(), response}, [&](const SqlRow&) { found = true; });
  if (!found) {
    throw SqlError(SqlErrorKind::kConstraint,
                   db_.Describe() + ": no response " + std::to_string(response));
  }
  transaction.Commit();
}

void AnswerStore::ForEachResponse(std::string_view name, std::optional<int> version_number,
                                  const std::function<void(const ResponseRecord&)>& on_response) {
  // One read transaction around both reads, so that the shapes from Versions and the responses
  // below come from the same state of the database.
  Transaction transaction(db_, Transaction::Mode::kRead);

  // The shape of each version's answers: its questions, and the entries of
  // each.
  std::map<int, std::vector<std::size_t>> entry_counts;
  // Counts are kept by position, and an answer to question n is later looked up at n - 1, so
  // questions are taken to be numbered from 1 without gaps.
  for (const SurveyVersion& version : Versions(name)) {
    std::vector<std::size_t>& counts = entry_counts[version.number];
    for (const SurveyQuestion& question : version.questions) counts.push_back(question.entries.size());
  }

  // One row per answer (or one with no answer for a response without any),
  // in response order: a record is handed over when the next one begins.
  static constexpr std::string_view kSelect =
      "SELECT r.id, v.number, r.started, r.finished, r.complete, r.respondent, i.number, "
      "a.question_number, a.entry_number, a.value FROM responses r "
      "JOIN versions v ON v.id = r.version_id "
      "JOIN questionnaires s ON s.id = v.questionnaire_id "
      "LEFT JOIN invitations i ON i.id = r.invitation_id "
      "LEFT JOIN answers a ON a.response_id = r.id ";
  std::string sql(kSelect);
  std::vector<SqlValue> values{std::string(name)};
  sql += "WHERE s.name = ? AND " + CountedResponse("r") + " ";
  if (version_number) {
    sql += "AND v.number = ? ";
    // Values are bound by position: the name first, then the version, as their "?" stand in the
    // statement.
    values.emplace_back(std::int64_t{*version_number});
  }
  // Ordering by response id first keeps a response's rows together; otherwise it would be handed
  // over in pieces.
  sql += "ORDER BY r.id, a.question_number, a.entry_number";

  ResponseRecord record;
  bool pending = false;
  db_.Run(sql, values, [&](const SqlRow& row) {
    std::int64_t id = row.Int(0);
    // The record is reused for the next response, so a callback that wants to keep it must copy
    // it.
    if (!pending || record.id != id) {
      if (pending) on_response(record);
      // Starts from an empty record, since the invitation is set only when there is one and would
      // otherwise carry over from the previous response.
      record = ResponseRecord{};
      record.id = id;
      record.version = static_cast<int>(row.Int(1));
      record.started = row.Text(2);
      record.finished = row.IsNull(3) ? std::string() : row.Text(3);
      record.complete = row.Int(4) != 0;
      record.respondent = row.IsNull(5) ? std::string() : row.Text(5);
      if (!row.IsNull(6)) record.invitation = static_cast<int>(row.Int(6));
      const std::vector<std::size_t>& counts = entry_counts[record.version];
      // Every place starts unanswered. Counts of 0 and 3 give two empty answers, one empty entry
      // list and one list of three empty entries.
      record.answers.assign(counts.size(), std::nullopt);
      record.entry_answers.clear();
      for (std::size_t entries : counts) record.entry_answers.emplace_back(entries);
      pending = true;
    }
    // Only the version's own questions and entries (at most ten each): a
    // number outside them, from a damaged or foreign database, is passed
    // over rather than taken as a size.
    if (!row.IsNull(7)) {
      const std::int64_t number = row.Int(7);
      const std::int64_t entry = row.Int(8);
      // Checked as 64-bit numbers before any narrowing. Question 2 with entry 0 goes to
      // answers[1], with entry 3 to entry_answers[1][2]. The return skips this row only.
      if (number < 1 || number > static_cast<std::int64_t>(record.answers.size())) return;
      const auto index = static_cast<std::size_t>(number - 1);
      std::vector<std::optional<std::string>>& entries = record.entry_answers[index];
      if (entry == 0) {
        record.answers[index] = row.Text(9);
      } else if (entry >= 1 && entry <= static_cast<std::int64_t>(entries.size())) {
        entries[static_cast<std::size_t>(entry - 1)] = row.Text(9);
      }
    }
  });
  // The last response has no following row to hand it over. Without any rows, pending is false and
  // nothing is called.
  if (pending) on_response(record);
  transaction.Commit();
}

}  // namespace qx::answers
