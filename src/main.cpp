// qxgen: the program's entry. Answers --help and --version; otherwise opens
// the terminal, runs the program (with branch questions after --branches or
// QXGEN_BRANCHES=1) and turns each way out into an exit status, giving the
// terminal back first.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "model/work.h"
#include "platform/signals.h"
#include "platform/terminal_start.h"
#include "platform/tty.h"
#include "shell/app.h"
#include "shell/run.h"
#include "storage/child_processes.h"
#include "storage/host.h"
#include "storage/rescue.h"
#include "system/file_system.h"
#include "system/wait.h"
#include "system/write_all.h"

extern char** environ;

namespace {

using qx::kFailureStatus;

// A command line that qxgen does not take.
constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "Usage: qxgen [--branches]\n"
    "       qxgen --help | --version\n"
    "\n"
    "qxgen is a full-screen questionnaire generator for an 80x25 text console.\n"
    "Started without arguments, it opens on the terminal: type up to ten\n"
    "questions, give each an answer kind, list them, try them out, and save them\n"
    "as NAME.QE1 and NAME.QUE in the current folder. It takes no other arguments.\n"
    "\n"
    "  --branches  the branch questions mode: a Yes or No question may have up\n"
    "              to ten branch questions, asked only after a Yes (also with\n"
    "              QXGEN_BRANCHES=1 in the environment); a save without it\n"
    "              drops them\n"
    "  --help      show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "The manual page tells the rest: man qxgen\n";

constexpr std::string_view kBranchesFlag = "--branches";

// The answer to a command line with arguments, as an exit status; nothing
// when there are none (or only --branches) and the program is to run.
std::optional<int> AnswerArguments(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == kBranchesFlag && argc == 2) return std::nullopt;
  const bool flag = first == "--help" || first == "--version" || first == kBranchesFlag;
  if (!flag || argc > 2) {
    std::fprintf(stderr, "qxgen: unexpected argument \"%s\" (see qxgen --help)\n", argv[flag ? 2 : 1]);
    return kUsageStatus;
  }
  const std::string text = first == "--help" ? std::string(kUsage) : std::string("qxgen " QX_VERSION "\n");
  const qx::sys::Written written = qx::sys::WriteAll(STDOUT_FILENO, text);
  if (written.error == 0) return 0;
  std::fprintf(stderr, "qxgen: cannot write to standard output: %s\n", std::strerror(-written.error));
  return kFailureStatus;
}

// The branch questions mode: --branches, or QXGEN_BRANCHES=1 (exactly) in
// the environment, for one who keeps the mode on.
bool BranchesWanted(int argc, char** argv) {
  if (argc > 1 && argv[1] == kBranchesFlag) return true;
  const char* env = std::getenv("QXGEN_BRANCHES");
  return env != nullptr && std::string_view(env) == "1";
}

std::vector<std::string> CopyEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// A line for the user on standard error, which is often the terminal: when
// that terminal has stopped taking bytes (a frozen link), the line is given
// up after a short wait rather than holding up the end of the program. The
// wait comes first, as the descriptor may block.
void SayOnStderr(const std::string& line) {
  const qx::sys::Deadline until = qx::sys::Deadline::After(std::chrono::milliseconds(300));
  qx::sys::Watch err{.fd = STDERR_FILENO, .events = POLLOUT, .ready = 0};
  for (;;) {
    const qx::sys::Waited waited = qx::sys::Wait(err, until);
    if (err.Writable()) break;
    if (waited.error != 0 || waited.timed_out || err.Ended()) return;
  }
  qx::sys::WriteAll(STDERR_FILENO, line, {.until = until, .stopped = nullptr});
}

void WriteStdout(std::string_view bytes) { qx::sys::WriteAll(STDOUT_FILENO, bytes); }

qx::ReportTarget MakeReportTarget() {
  qx::ReportTarget target;
  target.stdout_is_console = ::isatty(STDOUT_FILENO) == 1;
  target.stdin_is_console = ::isatty(STDIN_FILENO) == 1;
  target.write_stdout = WriteStdout;
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerArguments(argc, argv)) return *answered;
  // From here on a closed standard output or a file-size limit makes a
  // write fail instead of ending the program: the report goes where it can.
  std::unique_ptr<qx::platform::Tty> tty;
  try {
    tty = qx::platform::StartTerminal();
  } catch (const qx::platform::NoTerminal& e) {
    std::fprintf(stderr, "qxgen: %s\n", e.what());
    return kFailureStatus;
  }

  qx::Console console(*tty, 1, 1);
  qx::Work work;
  work.branches = BranchesWanted(argc, argv);
  qx::Host host{.files = qx::sys::SystemFileSystem(),
                .processes = qx::SystemChildProcesses(),
                .environment = CopyEnvironment(),
                .stop = qx::StopWatch{.signal = qx::platform::Tty::PendingStop, .wake_fd = qx::sys::WakeFd()}};
  qx::App app{.console = console, .work = work, .host = host};
  qx::Outcome outcome = qx::RunToTheEnd(app, MakeReportTarget());
  if (outcome.signo != 0) qx::platform::signals::HoldStops();
  // The terminal first: a user still at it gets it back at once, and the
  // rescue file needs none of it.
  tty->Close();
  if (outcome.rescue) outcome.rescued = qx::RescueUnsavedWork(work, host);
  if (const std::string report = qx::RescueReport(outcome.rescued); !report.empty()) SayOnStderr(report + "\n");

  if (outcome.signo != 0) {
    qx::platform::signals::EndBySignal(outcome.signo);
    return 128 + outcome.signo;
  }
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "qxgen: %s\n", outcome.error.c_str());
  }
  return outcome.status;
}
