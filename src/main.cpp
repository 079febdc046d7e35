// qxgen: the program's entry. Answers --help and --version; otherwise opens
// the terminal, runs the program and turns each way out into an exit status,
// giving the terminal back first.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "model/work.h"
#include "console/cp437.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"
#include "platform/tty.h"
#include "shell/app.h"
#include "shell/run.h"
#include "storage/child_processes.h"
#include "storage/file_system.h"
#include "storage/host.h"
#include "storage/rescue.h"

extern char** environ;

namespace {

using qx::kFailureStatus;

// A command line that qxgen does not take.
constexpr int kUsageStatus = 2;

constexpr std::string_view kUsage =
    "Usage: qxgen\n"
    "       qxgen --help | --version\n"
    "\n"
    "qxgen is a full-screen questionnaire generator for an 80x25 text console.\n"
    "Started without arguments, it opens on the terminal: type up to ten\n"
    "questions, give each an answer kind, list them, try them out, and save them\n"
    "as NAME.QE1 and NAME.QUE in the current folder. It takes no other arguments.\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n"
    "The manual page tells the rest: man qxgen\n";

// The answer to a command line with arguments, as an exit status; nothing
// when there are none and the program is to run.
std::optional<int> AnswerArguments(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  const bool flag = first == "--help" || first == "--version";
  if (!flag || argc > 2) {
    std::fprintf(stderr, "qxgen: unexpected argument \"%s\" (see qxgen --help)\n", argv[flag ? 2 : 1]);
    return kUsageStatus;
  }
  const std::string text = first == "--help" ? std::string(kUsage) : std::string("qxgen " QX_VERSION "\n");
  if (qx::platform::WriteAll(STDOUT_FILENO, text)) return 0;
  std::fprintf(stderr, "qxgen: cannot write to standard output: %s\n", std::strerror(errno));
  return kFailureStatus;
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

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerArguments(argc, argv)) return *answered;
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
  qx::Work work;
  qx::Host host{.files = qx::SystemFileSystem(),
                .processes = qx::SystemChildProcesses(),
                .environment = CopyEnvironment(),
                .stop = qx::StopWatch{.signal = qx::platform::Tty::PendingStop, .wake_fd = tty->WakeFd()}};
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
