// Which database a command uses when the command line does not say.

#include <cstdlib>
#include <string>

#include "answers/open_store.h"
#include "qxsurvey/commands.h"
#include "survey/survey_file.h"

namespace qx::cli {

std::string ChooseDatabase(const std::string& questionnaire, const std::string& db_option) {
  if (!db_option.empty()) return db_option;
  // Set once per login (a profile script), so that every respondent's
  // session on a front end reaches the shared server.
  const char* from_environment = std::getenv("QXSURVEY_DB");
  if (from_environment != nullptr && *from_environment != '\0') return from_environment;
  // A file, whatever its name looks like.
  return answers::FileName(survey::DefaultDatabasePath(questionnaire));
}

void AddDatabaseOption(CLI::App& command, std::string& db_option) {
  command.add_option("--db", db_option,
                     "The database: a file or a postgresql:// URL (default: QXSURVEY_DB when set, "
                     "else NAME.db beside FILE)");
}

}  // namespace qx::cli
