// qxsurvey report FILE.QUE [--db DB] [--all] [--html OUT.html]

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "answers/report_queries.h"
#include "answers/open_store.h"
#include "console/cp437.h"
#include "platform/terminal_size.h"
#include "qxsurvey/commands.h"
#include "survey/report.h"
#include "survey/survey_file.h"
#include "system/finished_file.h"
#include "system/write_all.h"

namespace qx::cli {

namespace {

struct ReportCommand {
  std::string file;
  std::string db;
  std::string html;
  bool all = false;
};

// "Reading the answers: n of m" on standard error while the work takes
// longer than a moment, only when standard error is a terminal; the line is
// wiped when the work is done, however it ends.
class Progress {
 public:
  // Whether to show anything is settled once, here, and the delay counts from this moment, so the
  // object is made right before the work it reports on.
  Progress() : shown_(platform::IsTerminal(STDERR_FILENO)), start_(Clock::now()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    // A run that drew nothing sends nothing here, so a quick report or a redirected standard error
    // gets no control bytes.
    if (drawn_) sys::WriteAll(STDERR_FILENO, "\r\x1b[K");
  }

  void Step(int done, int total) {
    // A step 299 ms after the start prints nothing, one at 300 ms draws the line, and each later
    // step draws it again.
    if (!shown_ || Clock::now() - start_ < kDelay) return;
    drawn_ = true;
    // The carriage return goes back to the start of the row and the closing sequence erases what
    // an earlier, longer text left to the right.
    sys::WriteAll(STDERR_FILENO, "\rReading the answers: " + std::to_string(done) + " of " +
                                          std::to_string(total) + "\x1b[K");
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDelay{300};
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_;
};

int RunReport(const ReportCommand& command) {
  const Survey survey = survey::ReadSurveyFile(command.file);
  std::unique_ptr<answers::Store> store =
      answers::OpenStore(ChooseDatabase(command.file, command.db), answers::StoreUse::kRead);

  answers::ReportSummary summary;
  {
    // The inner block ends the progress line before any report is written. Were it to live until
    // the function returns, the wipe would come after the report, on whatever row the cursor had
    // reached.
    Progress progress;
    summary = answers::SummariseAnswers(store->database(), survey, command.all,
                                        [&](int done, int total) { progress.Step(done, total); });
  }
  // Both renderings work from the summary alone, so the database need not stay open while the
  // output is written.
  store.reset();

  if (!command.html.empty()) {
    sys::Output page(command.html);
    page.Write(survey::RenderReportHtml(summary));
    page.Close();
    return 0;
  }
  survey::ReportLook look;
  const bool terminal = platform::IsTerminal(STDOUT_FILENO);
  // 0 stands for an unknown width, which the next line turns into 80: a pipe gets 80 columns, and
  // so does a terminal that reports no size, while one with 132 columns gets 132.
  const int columns = terminal ? platform::TerminalColumns(STDOUT_FILENO) : 0;
  look.width = columns > 0 ? columns : 80;
  // Each of these variables may be unset, so null pointers are passed on here and for NO_COLOR
  // below.
  look.utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  look.colour = survey::WantColour(terminal, std::getenv("NO_COLOR"));
  sys::Output out("-");
  out.Write(survey::RenderReportText(summary, look));
  return 0;
}

}  // namespace

void RegisterReport(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ReportCommand>();
  CLI::App* sub = app.add_subcommand("report", "Summarise the kept answers, with charts");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  AddDatabaseOption(*sub, command->db);
  sub->add_flag("--all", command->all, "Every version of the questionnaire, each on its own");
  sub->add_option("--html", command->html,
                  "Write the report as one self-contained web page to this file instead (- for standard output)");
  sub->callback([command, &chosen] { chosen = [command] { return RunReport(*command); }; });
}

}  // namespace qx::cli
