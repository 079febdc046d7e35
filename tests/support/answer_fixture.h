#pragma once
// The report's fixture: a questionnaire of each kind and twelve responses
// kept through the store, with fixed times. Header-only, for the tests and
// helpers that link the answer store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answers/sql.h"
#include "answers/store.h"
#include "answers/web_queries.h"
#include "format/questionnaire_file.h"

namespace qx::test {

inline Survey ReportFixtureSurvey() {
  return Survey{"FIXTURE.QUE",
                {{1, QuestionType::kYesNo, "Do you operate a BBS ?"},
                 {2, QuestionType::kPhoneNumber, "What is your phone number ?"},
                 {3, QuestionType::kInput, "What is your favourite colour ?"},
                 {4, QuestionType::kOptional, "Anything else ?"},
                 {5, QuestionType::kDate, "When were you born ?"},
                 {6, QuestionType::kNone, "Thank you for your time."}}};
}

// The questionnaire file of ReportFixtureSurvey(), as qxgen writes it.
inline std::string ReportFixtureFile() {
  std::string bytes;
  for (const SurveyQuestion& q : ReportFixtureSurvey().questions) {
    bytes += QuestionnaireFileLine(q.kind, q.text);
  }
  return bytes;
}

struct FixtureResponse {
  bool complete;
  std::vector<std::optional<std::string>> answers;  // by question, nothing when not answered
};

// Response n (from 0) started at 08:0n:00, and a complete one finished 45 s
// later; the last two stopped early.
inline const std::vector<FixtureResponse>& ReportFixtureResponses() {
  static const std::vector<FixtureResponse> responses = {
      {true, {"Y", "5551234567", "Blue", "", "041285"}},
      {true, {"Y", "5551234567", " blue ", "<script>alert(1)</script>", "120199"}},
      {true, {"N", "5559876543", "Red", "   ", "041290"}},
      {true, {"Y", "5550001111", "red", "Caf\u00e9 au lait", "073101"}},
      {true, {"N", "5559876543", "Green", "CAF\u00c9 AU LAIT", "010203"}},
      {true, {"Y", "5552223333", "green ", "Zebra", "121212"}},
      {true, {"N", "5554445555", "Blue", "", "041201"}},
      {true, {"Y", "5556667777", "black", "No", "991231"}},
      {true, {"Y", "5558889999", "pink", "no", "120101"}},
      {true, {"N", "5551112222", "white", "", "041111"}},
      {false, {"Y", "5553334444", "yellow"}},
      {false, {"Y"}},
  };
  return responses;
}

// Keeps responses to survey through the store, response n started at
// 08:0n:00 on 2026-12-22 (n < 60).
inline void KeepFixtureResponses(answers::SqlDatabase& db, const Survey& survey,
                                 const std::vector<FixtureResponse>& responses) {
  answers::AnswerStore store(db);
  const SurveyVersion version = store.EnsureVersion(survey);
  int minute = 0;
  for (const FixtureResponse& response : responses) {
    const std::int64_t id = store.BeginResponse(version, "");
    for (std::size_t i = 0; i < response.answers.size(); ++i) {
      if (response.answers[i]) store.KeepAnswer(id, static_cast<int>(i) + 1, *response.answers[i]);
    }
    if (response.complete) store.FinishResponse(id);
    const std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
    const std::string started = "2026-12-22T08:" + mm + ":00Z";
    const answers::SqlValue finished = response.complete
                                           ? answers::SqlValue("2026-12-22T08:" + mm + ":45Z")
                                           : answers::SqlValue(nullptr);
    db.Run("UPDATE responses SET started = ?, finished = ? WHERE id = ?",
           {answers::SqlValue(started), finished, answers::SqlValue(id)});
    ++minute;
  }
}

inline void KeepReportFixture(answers::SqlDatabase& db) {
  KeepFixtureResponses(db, ReportFixtureSurvey(), ReportFixtureResponses());
}

// Keeps responses to survey begun through the web, each through a new
// invitation, complete or not by the flags, the way the server does it.
inline void KeepInvitedResponses(answers::SqlDatabase& db, const Survey& survey,
                                 const std::vector<bool>& complete) {
  const SurveyVersion version = answers::AnswerStore(db).EnsureVersion(survey);
  std::int64_t before = 0;
  db.Run("SELECT COUNT(*) FROM invitations", std::initializer_list<answers::SqlValue>{},
         [&](const answers::SqlRow& row) { before = row.Int(0); });
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < complete.size(); ++i) {
    hashes.push_back("invitation " + std::to_string(before + static_cast<std::int64_t>(i)));
  }
  answers::AddInvitations(db, version, hashes);
  for (std::size_t i = 0; i < complete.size(); ++i) {
    const std::optional<answers::Invitation> invitation =
        answers::FindInvitation(db, version, hashes[i]);
    answers::Transaction write(db, answers::Transaction::Mode::kWrite);
    const std::int64_t id =
        answers::BeginWebResponse(db, version, "response to " + hashes[i], invitation.value().id);
    answers::KeepWebAnswer(db, id, 1, "Y");
    if (complete[i]) answers::FinishWebResponse(db, id);
    write.Commit();
  }
}

}  // namespace qx::test
