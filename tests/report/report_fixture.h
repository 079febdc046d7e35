#pragma once
// The report fixture's summary, read from a fresh SQLite file made through
// the store, and the golden files beside these tests.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "answers/open_store.h"
#include "answers/report_queries.h"
#include "support/answer_fixture.h"
#include "support/temp_folder.h"

namespace qx::test {

inline answers::ReportSummary FixtureSummary() {
  TempFolder folder;
  auto db = answers::OpenDatabase(folder / "FIXTURE.db");
  KeepReportFixture(*db);
  return answers::SummariseAnswers(*db, ReportFixtureSurvey(), false);
}

// The fixture with three more responses, each begun through an
// invitation: two complete, one not.
inline answers::ReportSummary InvitedFixtureSummary() {
  TempFolder folder;
  auto db = answers::OpenDatabase(folder / "FIXTURE.db");
  KeepReportFixture(*db);
  KeepInvitedResponses(*db, ReportFixtureSurvey(), {true, false, true});
  return answers::SummariseAnswers(*db, ReportFixtureSurvey(), false);
}

inline answers::QuestionSummary Question(int number, QuestionType kind, std::string text) {
  answers::QuestionSummary q;
  q.number = number;
  q.kind = kind;
  q.text = std::move(text);
  return q;
}

// ONE.QUE with the one question q, answered by responses complete ones.
inline answers::ReportSummary OneQuestion(answers::QuestionSummary q, std::int64_t responses = 1) {
  answers::VersionSummary v;
  v.version = 1;
  v.current = true;
  v.complete = responses;
  v.first = "2026-12-22T08:00:00Z";
  v.last = "2026-12-22T08:00:45Z";
  v.questions = {std::move(q)};
  answers::ReportSummary s;
  s.name = "ONE.QUE";
  s.versions = {v};
  return s;
}

// ONE.QUE with a Yes or No question answered by 8 of 8 responses, 5 of
// them Yes, and its two entries: an Input one answered by 4 of the 5, and
// one that asks nothing.
inline answers::ReportSummary EntriesSummary() {
  answers::QuestionSummary q = Question(1, QuestionType::kYesNo, "Tea ?");
  q.answered = 8;
  q.yes = 5;
  q.no = 3;
  answers::QuestionSummary which = Question(1, QuestionType::kInput, "Which tea ?");
  which.entry = 1;
  which.asked = 5;
  which.answered = 4;
  which.top = {{"Green", 3}, {"Black", 1}};
  answers::QuestionSummary note = Question(1, QuestionType::kNone, "A note");
  note.entry = 2;
  note.asked = 5;
  q.entries = {which, note};
  return OneQuestion(q, 8);
}

inline std::string ReadGolden(const std::string& name) {
  const char* source = std::getenv("QX_SOURCE_DIR");
  const std::string path =
      std::string(source != nullptr ? source : ".") + "/tests/report/golden/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace qx::test
