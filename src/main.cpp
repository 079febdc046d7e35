// qxgen: the program's entry. Opens the terminal, runs the program and turns
// each way out into an exit status, giving the terminal back first.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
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

int main() {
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
