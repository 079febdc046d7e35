// qxsurvey import FILE.QUE --from LOCAL.db [--db DB]

#include <cstdio>
#include <memory>
#include <string>

#include "answers/import.h"
#include "answers/open_store.h"
#include "qxsurvey/commands.h"
#include "survey/survey_file.h"

namespace qx::cli {

namespace {

struct ImportCommand {
  std::string file;
  std::string from;
  std::string db;
};

int RunImport(const ImportCommand& command) {
  Survey survey = survey::ReadSurveyFile(command.file);
  const std::string where = ChooseDatabase(command.file, command.db);
  if (where == command.from) throw CommandError(command.from + ": the answers are there already");
  // Read mode: a mistyped name is an error, not a new empty file.
  const std::unique_ptr<answers::Store> from = answers::OpenStore(command.from, answers::StoreUse::kRead);
  const std::unique_ptr<answers::Store> to = answers::OpenStore(where, answers::StoreUse::kWrite);
  const answers::ImportCounts counts =
      answers::ImportResponses(from->database(), to->answers(), survey.name);
  std::printf("%d %s added, %d already there, %d %s copied to %s\n", counts.added,
              counts.added == 1 ? "response" : "responses", counts.updated, counts.answers,
              counts.answers == 1 ? "answer" : "answers", to->database().Describe().c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

void RegisterImport(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ImportCommand>();
  CLI::App* sub = app.add_subcommand(
      "import", "Move the answers kept in another database (the local file of an outage) here");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  sub->add_option("--from", command->from,
                  "The database to take the answers from, e.g. NAME.unsent.db")
      ->required();
  sub->add_option("--db", command->db,
                  "The database: a file (default: beside FILE, NAME.db) or a postgresql:// URL");
  sub->callback([command, &chosen] { chosen = [command] { return RunImport(*command); }; });
}

}  // namespace qx::cli
