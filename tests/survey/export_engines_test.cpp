// The same answers export to the same bytes from SQLite and from PostgreSQL.

#include <gtest/gtest.h>

#include "answers/pg_fixture.h"
#include "answers/sqlite_database.h"
#include "survey/export.h"

namespace qx::survey {
namespace {

// Question 4 is of kind kNone and Fill keeps no answer for it. Its block characters and the quotes
// in question 3 put non-ASCII and quoted text into the exports.
Survey First() {
  return Survey{"SURVEY.QUE", {{1, QuestionType::kYesNo, "Do you operate a BBS ?"},
                               {2, QuestionType::kPhoneNumber, "Its number ?"},
                               {3, QuestionType::kInput, "Your name, \"as written\" ?"},
                               {4, QuestionType::kNone, "\xE2\x96\x88 Thank you \xE2\x96\x88"},
                               {5, QuestionType::kOptional, "Anything else ?"},
                               {6, QuestionType::kDate, "Today ?"}}};
}

// Two versions, a complete response with every kind of value, one cut
// short, one with a label; then fixed times, so that the two engines' rows
// are alike to the byte.
void Fill(answers::SqlDatabase& db) {
  answers::AnswerStore store(db);
  const SurveyVersion v1 = store.EnsureVersion(First());
  const std::int64_t a = store.BeginResponse(v1, "booth 1");
  store.KeepAnswer(a, 1, "Y");
  store.KeepAnswer(a, 2, "8005551234");
  store.KeepAnswer(a, 3, "O'Hara, \"Scarlett\"\r\nof Tara");
  store.KeepAnswer(a, 5, "=1+2");
  store.KeepAnswer(a, 6, "122226");
  store.FinishResponse(a);
  const std::int64_t b = store.BeginResponse(v1, "");
  store.KeepAnswer(b, 1, "N");
  store.KeepAnswer(b, 5, "");
  // Rewording question 3 makes the same file name a second version, so an export of every version
  // has two to join.
  Survey second = First();
  second.questions[2].text = "Your name ?";
  const std::int64_t c = store.BeginResponse(store.EnsureVersion(second), "Zo\xC3\xAB");
  store.KeepAnswer(c, 3, "-minus");
  store.FinishResponse(c);
  // The CASE leaves the unfinished response's NULL alone; a time there would hide the difference
  // between cut short and finished.
  db.Run("UPDATE responses SET started = '2026-12-22T08:15:02Z', "
         "finished = CASE WHEN finished IS NULL THEN NULL ELSE '2026-12-22T08:16:40Z' END",
         {});
  db.Run("UPDATE versions SET created = '2026-12-22T08:00:00Z'", {});
  db.Run("UPDATE answers SET answered = '2026-12-22T08:16:00Z'", {});
}

// The sink gets the export in pieces; joined, they are the whole output to compare.
std::string Export(answers::SqlDatabase& db, const Survey& survey, ExportFormat format, bool all) {
  answers::AnswerStore store(db);
  std::string out;
  ExportOptions options;
  options.format = format;
  options.all_versions = all;
  ExportAnswers(store, survey, options, [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(ExportOnBothEngines, IsTheSameToTheByte) {
  const std::string why = test::PgUnavailable();
  // Without a PostgreSQL server to use there is nothing to compare, so the test is skipped, not
  // failed.
  if (!why.empty()) GTEST_SKIP() << why;
  test::TempFolder folder;
  auto sqlite = answers::OpenSqliteDatabase(folder / "answers.db");
  {
    // The inner block closes this connection before DropSchemaOf removes the schema.
    answers::PostgresDatabase pg(test::TargetFor(folder));
    Fill(*sqlite);
    Fill(pg);
    Survey now = First();
    now.questions[2].text = "Your name ?";
    // Either version takes its turn as the current one: two questionnaires, two formats and two
    // scopes give eight comparisons.
    for (const Survey& survey : {First(), now}) {
      for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kJson}) {
        for (bool all : {false, true}) {
          const std::string from_sqlite = Export(*sqlite, survey, format, all);
          // Two empty exports would also be equal; the size rules that out.
          EXPECT_GT(from_sqlite.size(), 100u);
          EXPECT_EQ(Export(pg, survey, format, all), from_sqlite)
              << (format == ExportFormat::kCsv ? "CSV" : "JSON") << (all ? ", every version" : "");
        }
      }
    }
  }
  test::DropSchemaOf(folder);
}

}  // namespace
}  // namespace qx::survey
