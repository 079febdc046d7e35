/*
 * Checks that reading a questionnaire names it by its file name alone, that errors start with the
 * path as given, and how the default database path follows from that of the questionnaire.
 */
#include "survey/survey_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace qx::survey {
namespace {

TEST(ReadSurveyFile, NamesTheSurveyByItsFileAndErrorsByItsPath) {
  test::TempFolder folder;
  std::string path = folder.Write("SURVEY.QUE", "? a\n\r\n");
  EXPECT_EQ(ReadSurveyFile(path).name, "SURVEY.QUE");

  std::string bad = folder.Write("BAD.QUE", "? a\n\r\nx\n\r\n");
  for (const auto& [where, message] :
       std::vector<std::pair<std::string, std::string>>{
           {bad, bad + ", line 2: begins with \"x\""},
           {folder / "NONE.QUE", folder / "NONE.QUE" + ": cannot read the questionnaire file: No such file"},
           {folder.path().string(), folder.path().string() + ": cannot read the questionnaire file: Is a directory"},
       }) {
    try {
      ReadSurveyFile(where);
      ADD_FAILURE() << "read " << where;
    } catch (const QuestionnaireFileError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
  }
}

TEST(DefaultDatabasePath, ReplacesTheExtension) {
  EXPECT_EQ(DefaultDatabasePath("SURVEY.QUE"), "SURVEY.db");
  EXPECT_EQ(DefaultDatabasePath("/srv/polls/club.que"), "/srv/polls/club.db");
  // The dot in the folder's name is no extension, so .db is added at the end.
  EXPECT_EQ(DefaultDatabasePath("dir.d/SURVEY"), "dir.d/SURVEY.db");
}

}  // namespace
}  // namespace qx::survey
