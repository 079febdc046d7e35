// qxsurvey results-link FILE.QUE [--db DB] [--new] [--url BASE]
//
// The organiser's link to the results that serve shows (the report page,
// counted at each load, and the export to download). The database keeps
// only the SHA-256 of its secret, so a link is printed once, when it is
// made: serve makes the first, and --new makes another in its place.

#include <unistd.h>

#include <memory>
#include <string>

#include "answers/open_store.h"
#include "answers/store.h"
#include "answers/web_queries.h"
#include "qxsurvey/commands.h"
#include "survey/survey_file.h"
#include "system/write_all.h"
#include "web/token.h"

namespace qx::cli {

namespace {

struct ResultsLinkCommand {
  std::string file;
  std::string db;
  std::string url;
  bool replace = false;
};

int RunResultsLink(const ResultsLinkCommand& command) {
  const Survey survey = survey::ReadSurveyFile(command.file);
  const std::string base = LinkBase(command.url);
  const std::unique_ptr<answers::Store> store =
      answers::OpenStore(ChooseDatabase(command.file, command.db), answers::StoreUse::kWrite);
  store->answers().EnsureVersion(survey);

  const std::string secret = web::NewToken();
  const std::string hash = web::TokenHash(secret);
  if (command.replace) {
    answers::ReplaceResultsLink(store->database(), survey.name, hash);
  } else if (!answers::AddResultsLinkIfNone(store->database(), survey.name, hash)) {
    throw CommandError(survey.name +
                       " has a results link already, which cannot be shown again (only its hash is "
                       "kept): --new makes a new one, and the one before stops working");
  }
  if (sys::WriteAll(STDOUT_FILENO, base + "/r/" + secret + "\n").error != 0) {
    throw CommandError("cannot write the link");
  }
  sys::WriteAll(STDERR_FILENO, "qxsurvey: the results of " + survey.name +
                                   (command.replace ? ": a new link; the one before no longer opens them\n"
                                                    : ": keep this link to yourself\n"));
  return 0;
}

}  // namespace

void RegisterResultsLink(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ResultsLinkCommand>();
  CLI::App* sub = app.add_subcommand(
      "results-link", "Print the organiser's link to the results that serve shows");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  AddDatabaseOption(*sub, command->db);
  sub->add_flag("--new", command->replace,
                "Make a new link in place of the one there is, which stops working");
  AddUrlOption(*sub, command->url);
  sub->callback([command, &chosen] { chosen = [command] { return RunResultsLink(*command); }; });
}

}  // namespace qx::cli
