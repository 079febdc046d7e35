// qxsurvey ask: puts a questionnaire file's questions to respondents on the
// terminal (/dev/tty) and keeps every answer in the database as it is given.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "answers/held_response.h"
#include "answers/open_store.h"
#include "answers/resilient_store.h"
#include "answers/store.h"
#include "console/console.h"
#include "console/stop.h"
#include "platform/signals.h"
#include "platform/terminal_start.h"
#include "platform/tty.h"
#include "qxsurvey/commands.h"
#include "survey/ask.h"
#include "survey/store_notice.h"
#include "survey/survey_file.h"

namespace qx::cli {

namespace {

// How often the database file is looked at while the program waits.
constexpr int kFileLookMs = 1000;

struct AskCommand {
  std::string file;
  std::string db;
  std::string respondent;
  bool again = false;
};

// Nothing a respondent types ends the program, on the small-terminal
// notice neither.
std::unique_ptr<platform::Tty> OpenTerminal() {
  platform::NoticeWording notice;
  notice.program = "qxsurvey";
  notice.ctrl_c_leaves = false;
  try {
    return platform::StartTerminal(std::move(notice));
  } catch (const platform::NoTerminal& error) {
    throw CommandError(error.what());
  }
}

// Every failure is thrown on to main, which reports it after the terminal
// (closed on the way by its destructor) is given back.
int RunAsk(const AskCommand& command) {
  // A full disk, a file-size limit or a closed standard error makes a write
  // fail with a message instead of ending the program, from the first
  // message on.
  platform::signals::IgnoreWriteFailures();
  const Survey survey = survey::ReadSurveyToAsk(command.file);
  // The terminal before the database: no database is made for a run that
  // cannot ask anyone.
  std::unique_ptr<platform::Tty> tty = OpenTerminal();

  Console con(*tty, 1, 1);
  const std::string title = survey::SurveyTitle(survey.name);
  survey::AskSettings settings;
  settings.respondent = command.respondent;

  // A server may go away while someone answers: the store then holds the
  // answers (in NAME.unsent.db) until the server is back, and says so on
  // the foot line of the screen.
  survey::StoreNoticeLine notice;
  std::string kept_locally;
  answers::StoreOptions options;
  options.survey = survey;
  options.holding.local_path = answers::LocalFileFor(command.file);
  options.holding.on_notice = [&](answers::StoreNotice kind, const std::string& text) {
    kept_locally = kind == answers::StoreNotice::kKeptLocally ? text : "";
    notice.Set(text);
    notice.Draw(con);
    con.Present();
  };
  options.holding.pause = [&](std::chrono::milliseconds pause) { con.Delay(static_cast<int>(pause.count())); };
  const std::unique_ptr<answers::Store> opened = answers::OpenStore(
      ChooseDatabase(command.file, command.db), answers::StoreUse::kAsk, std::move(options));
  answers::AnswerStore& store = opened->answers();
  // A file moved away or replaced while a respondent takes their time ends
  // the run within a second, with every answer in the file that was opened.
  con.WatchWhileWaiting(kFileLookMs, [&] { opened->CheckStillNamed(); });
  std::optional<SurveyVersion> found = answers::FindVersion(store, survey);
  const SurveyVersion version = found ? std::move(*found) : store.EnsureVersion(survey);
  if (opened->holds_answers_while_away()) {
    settings.on_new_screen = [&](Console& screen) { notice.Draw(screen); };
  }
  int signo = 0;
  try {
    if (command.again) {
      survey::AskRespondentsAgain(con, store, version, title, settings);
    } else {
      survey::AskRespondent(con, store, version, title, settings);
    }
  } catch (const SignalStop& stop) {
    // A hang-up or a stop from outside: the answers given so far are kept,
    // the response stays incomplete.
    signo = stop.signo;
  }
  if (signo != 0) platform::signals::HoldStops();
  tty->Close();
  // The staff learn it too, once the terminal is given back.
  if (!kept_locally.empty()) {
    std::fprintf(stderr, "qxsurvey: %s Move them with: qxsurvey import %s --from %s\n", kept_locally.c_str(),
                 command.file.c_str(), answers::FileName(answers::LocalFileFor(command.file)).c_str());
  }
  if (signo != 0) {
    platform::signals::EndBySignal(signo);
    return 128 + signo;
  }
  return 0;
}

}  // namespace

void RegisterAsk(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<AskCommand>();
  CLI::App* sub = app.add_subcommand("ask", "Ask a respondent the questions on the terminal");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  AddDatabaseOption(*sub, command->db);
  sub->add_option("--respondent", command->respondent, "A label kept with each response");
  sub->add_flag("--again", command->again,
                "After each respondent, wait for the next one (ends on Ctrl+X, then Q)");
  sub->callback([command, &chosen] { chosen = [command] { return RunAsk(*command); }; });
}

}  // namespace qx::cli
