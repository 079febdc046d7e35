// qxsurvey invite FILE.QUE -n N [--db DB] [--url BASE]
//
// Makes N single-use links for `qxsurvey serve --invites-only`. The links
// are printed once; the database keeps only each token's SHA-256, so a lost
// link cannot be printed again (make a new one instead).

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "answers/open_store.h"
#include "answers/store.h"
#include "answers/web_queries.h"
#include "qxsurvey/commands.h"
#include "survey/survey_file.h"
#include "system/write_all.h"
#include "web/token.h"

namespace qx::cli {

namespace {

struct InviteCommand {
  std::string file;
  std::string db;
  int count = 0;
  std::string url;
};

int RunInvite(const InviteCommand& command) {
  Survey survey = survey::ReadSurveyFile(command.file);
  const std::string base = LinkBase(command.url);
  const std::unique_ptr<answers::Store> store =
      answers::OpenStore(ChooseDatabase(command.file, command.db), answers::StoreUse::kWrite);
  const SurveyVersion version = store->answers().EnsureVersion(survey);

  std::vector<std::string> tokens;
  std::vector<std::string> hashes;
  for (int i = 0; i < command.count; ++i) {
    tokens.push_back(web::NewToken());
    hashes.push_back(web::TokenHash(tokens.back()));
  }
  const std::vector<int> numbers = answers::AddInvitations(store->database(), version, hashes);

  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    out += base + "/i/" + tokens[i] + "\n";
  }
  if (sys::WriteAll(STDOUT_FILENO, out).error != 0) throw CommandError("cannot write the links");
  std::string note = "qxsurvey: " + std::to_string(numbers.size()) + " invitations to " +
                     survey.name + " (version " + std::to_string(version.number) + "), numbers " +
                     std::to_string(numbers.front()) + " to " + std::to_string(numbers.back()) + "\n";
  sys::WriteAll(STDERR_FILENO, note);
  return 0;
}

}  // namespace

void RegisterInvite(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<InviteCommand>();
  CLI::App* sub = app.add_subcommand("invite", "Print single-use links for serve --invites-only");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  sub->add_option("-n", command->count, "How many links (1 to 100000)")
      ->required()
      ->check(CLI::Range(1, 100000));
  AddDatabaseOption(*sub, command->db);
  AddUrlOption(*sub, command->url);
  sub->callback([command, &chosen] { chosen = [command] { return RunInvite(*command); }; });
}

}  // namespace qx::cli
