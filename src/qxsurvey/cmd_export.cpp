// qxsurvey export FILE.QUE [--db DB] [--format csv|json] [--all] [-o OUT]

#include <cstdlib>
#include <memory>
#include <string>

#include "answers/open_store.h"
#include "qxsurvey/commands.h"
#include "survey/export.h"
#include "survey/survey_file.h"
#include "system/finished_file.h"

namespace qx::cli {

namespace {

struct ExportCommand {
  std::string file;
  std::string db;
  std::string format = "csv";
  std::string out;
  bool all = false;
};

// The questionnaire is read before the store is opened, so when that read throws, no database has
// been touched.
int RunExport(const ExportCommand& command) {
  Survey survey = survey::ReadSurveyFile(command.file);
  const std::unique_ptr<answers::Store> store =
      answers::OpenStore(ChooseDatabase(command.file, command.db), answers::StoreUse::kRead);

  survey::ExportOptions options;
  // Whatever is not json becomes CSV. The IsMember check on the option has already turned other
  // words away, so xml ends in the parser and never gets here.
  options.format = command.format == "json" ? survey::ExportFormat::kJson : survey::ExportFormat::kCsv;
  options.all_versions = command.all;
  sys::Output out(command.out);
  survey::ExportAnswers(store->answers(), survey, options, [&](std::string_view bytes) { out.Write(bytes); });
  // Reached only when the export has returned; if it throws, the output is destroyed without this
  // call.
  out.Close();
  return 0;
}

}  // namespace

void RegisterExport(CLI::App& app, Action& chosen) {
  // Shared, because the parser writes into it after this function has returned; the callback's
  // copy of the pointer keeps it alive until then.
  auto command = std::make_shared<ExportCommand>();
  CLI::App* sub = app.add_subcommand("export", "Write the kept answers as CSV or JSON");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  AddDatabaseOption(*sub, command->db);
  sub->add_option("--format", command->format, "csv (the default) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  sub->add_option("-o,--output", command->out, "Write to this file instead of standard output");
  sub->add_flag("--all", command->all,
                "Every version of the questionnaire, with the version as a column");
  // Parsing only chooses the action, and the export runs when the caller invokes it. chosen is
  // held by reference and must outlive the parsing.
  sub->callback([command, &chosen] { chosen = [command] { return RunExport(*command); }; });
}

}  // namespace qx::cli
