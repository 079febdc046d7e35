// qxgen: the program's entry. Opens the terminal, runs the program and turns
// each way out into an exit status, giving the terminal back first.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "console/stop.h"
#include "model/questionnaire.h"
#include "console/cp437.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"
#include "platform/tty.h"
#include "shell/app.h"
#include "storage/file_system.h"
#include "storage/rescue.h"

extern char** environ;

namespace {

constexpr int kFailureStatus = 255;

std::vector<std::string> CopyEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// A line for the user on standard error, which is often the terminal: when
// that terminal has stopped taking bytes (a frozen link), the line is given
// up after a short wait rather than holding up the end of the program.
void SayOnStderr(const std::string& line) {
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 300) != 1 || (ready.revents & POLLOUT) == 0) return;
  qx::platform::WriteAll(STDERR_FILENO, line);
}

void WriteStdout(std::string_view bytes) {
  qx::platform::WriteAll(STDOUT_FILENO, bytes);
}

qx::ReportTarget MakeReportTarget() {
  qx::ReportTarget target;
  target.stdout_is_console = ::isatty(STDOUT_FILENO) == 1;
  target.stdin_is_console = ::isatty(STDIN_FILENO) == 1;
  target.write_stdout = WriteStdout;
  return target;
}

// How the run ended.
struct Outcome {
  int status = 0;
  int signo = 0;              // stopped by this signal: re-raised after the restore
  bool rescue = false;        // the stop came while the user's work was still open
  std::string rescue_report;  // where a rescue went: said after the restore
  std::string error;          // an unexpected exception: reported after the restore
};

Outcome Run(qx::App& app) {
  Outcome outcome;
  // A stop that comes while a report or the break tail waits for its key
  // rescues nothing: the program was ending without a save already.
  bool work_open = true;
  try {
    try {
      qx::RunProgram(app);
      app.console.Present();
    } catch (const qx::ProgramExit& exit) {
      outcome.status = exit.status;
    } catch (const qx::FatalErrorStop& stop) {
      work_open = false;
      // The work first: the report may wait long for its key.
      outcome.rescue_report = qx::RescueReport(qx::RescueUnsavedWork(app));
      outcome.status = qx::FinishFatalError(app.console, stop, MakeReportTarget());
    } catch (const qx::BreakStop&) {
      work_open = false;
      outcome.status = qx::FinishBreak(app.console, MakeReportTarget());
    }
  } catch (const qx::SignalStop& stop) {
    outcome.signo = stop.signo;
    outcome.rescue = work_open;
  } catch (const std::exception& e) {
    outcome.status = kFailureStatus;
    outcome.error = e.what();
  } catch (...) {
    outcome.status = kFailureStatus;
    outcome.error = "unexpected failure";
  }
  return outcome;
}

}  // namespace

int main() {
  // A closed standard output or a file-size limit makes the write fail
  // instead of ending the program: the report goes where it can.
  qx::platform::signals::IgnoreWriteFailures();
  const char* term = std::getenv("TERM");
  qx::platform::TerminalCaps caps = qx::platform::LookUpTerminal(term);
  if (!caps.places_cursor) {
    std::fprintf(stderr, "qxgen: this terminal (TERM=%s) cannot place the cursor; qxgen needs one that can\n",
                 term);
    return kFailureStatus;
  }
  std::unique_ptr<qx::platform::Tty> tty;
  try {
    bool utf8 = qx::LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                           std::getenv("LANG"));
    tty = std::make_unique<qx::platform::Tty>("/dev/tty", utf8, std::move(caps));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "qxgen: cannot open the terminal (/dev/tty): %s\n",
                 std::strerror(e.code().value()));
    return kFailureStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxgen: cannot open the terminal (/dev/tty): %s\n", e.what());
    return kFailureStatus;
  }
  std::set_terminate([] {
    qx::platform::signals::EmergencyRestore();
    std::abort();
  });

  qx::Console console(*tty, 1, 1);
  qx::Questionnaire questionnaire;
  qx::App app{.console = console,
              .questionnaire = questionnaire,
              .files = qx::SystemFileSystem(),
              .environment = CopyEnvironment(),
              .branch = {},
              .QUE = {}};
  app.stop = qx::StopWatch{.signal = qx::platform::Tty::PendingStop, .wake_fd = tty->WakeFd()};
  Outcome outcome = Run(app);
  if (outcome.signo != 0) qx::platform::signals::HoldStops();
  // The terminal first: a user still at it gets it back at once, and the
  // rescue file needs none of it.
  tty->Close();
  if (outcome.rescue) outcome.rescue_report = qx::RescueReport(qx::RescueUnsavedWork(app));
  if (!outcome.rescue_report.empty()) SayOnStderr(outcome.rescue_report + "\n");

  if (outcome.signo != 0) {
    qx::platform::signals::EndBySignal(outcome.signo);
    return 128 + outcome.signo;
  }
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "qxgen: %s\n", outcome.error.c_str());
  }
  return outcome.status;
}
