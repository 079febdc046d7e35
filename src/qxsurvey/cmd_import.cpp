// qxsurvey import FILE.QUE --from LOCAL.db [--db DB]

#include <cstdio>
#include <memory>
#include <string>

#include "answers/import.h"
#include "answers/open_store.h"
#include "qxsurvey/commands.h"
#include "survey/report.h"
#include "survey/survey_file.h"

namespace qx::cli {

namespace {

struct ImportCommand {
  std::string file;
  std::string from;
  std::string db;
};

// What an import did, in one line; a second import of the same file
// copies nothing and says so.
std::string ImportLine(const answers::ImportCounts& counts, const std::string& from, const std::string& to) {
  // Both counts at zero mean nothing was written, and unchanged then tells a source without
  // responses from one that was imported before.
  if (counts.added == 0 && counts.updated == 0) {
    if (counts.unchanged == 0) return "nothing copied: " + from + " holds no responses";
    // One response needs its own sentence, since the verb and the pronoun change with the number
    // as well as the noun.
    if (counts.unchanged == 1) {
      return "nothing copied: the response in " + from + " is in " + to + " already, with all its answers";
    }
    return "nothing copied: the " + survey::ShowCount(counts.unchanged, "response", "responses") + " in " + from +
           " are in " + to + " already, with all their answers";
  }
  std::string line = survey::ShowCount(counts.added, "response", "responses") + " added, " +
                     std::to_string(counts.updated) + " updated, " +
                     survey::ShowCount(counts.answers, "answer", "answers") + " copied to " + to;
  // Added only when there is something to tell: with 2 added, 1 updated and 4 unchanged the line
  // ends in "; 4 already there in full", with 0 unchanged it stops after the target's name.
  if (counts.unchanged > 0) line += "; " + std::to_string(counts.unchanged) + " already there in full";
  return line;
}

int RunImport(const ImportCommand& command) {
  Survey survey = survey::ReadSurveyFile(command.file);
  const std::string where = ChooseDatabase(command.file, command.db);
  // The two names are compared as text before either store is opened, so this refusal touches no
  // database.
  if (where == command.from) throw CommandError(command.from + ": the answers are there already");
  // Read mode: a mistyped name is an error, not a new empty file.
  const std::unique_ptr<answers::Store> from = answers::OpenStore(command.from, answers::StoreUse::kRead);
  // Opened after the source, so that a source that cannot be opened ends the run before the target
  // is opened for writing.
  const std::unique_ptr<answers::Store> to = answers::OpenStore(where, answers::StoreUse::kWrite);
  // The source is read through its database directly, while the target takes the responses through
  // its answer store. Of the questionnaire only the name is passed on, not its questions.
  const answers::ImportCounts counts =
      answers::ImportResponses(from->database(), to->answers(), survey.name);
  std::printf("%s\n", ImportLine(counts, from->database().Describe(), to->database().Describe()).c_str());
  // printf may only fill the buffer, so a full disk can first show at the flush. The exit status
  // is then 2 although the import itself has already been made.
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

void RegisterImport(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ImportCommand>();
  CLI::App* sub = app.add_subcommand(
      "import", "Move the answers kept in another database (the local file of an outage) here");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  // Required, unlike --db, whose value goes through ChooseDatabase together with the
  // questionnaire's path.
  sub->add_option("--from", command->from,
                  "The database to take the answers from, e.g. NAME.unsent.db")
      ->required();
  AddDatabaseOption(*sub, command->db);
  sub->callback([command, &chosen] { chosen = [command] { return RunImport(*command); }; });
}

}  // namespace qx::cli
