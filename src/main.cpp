// qxgen: the program's entry. Opens the terminal, runs the program and turns
// each way out into an exit status, giving the terminal back first.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "console/stop.h"
#include "model/work.h"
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

// qxgen-cmd beside the executable (a build tree), else in the installed
// libexec folder.
std::string FindOwnInterpreter() {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "qxgen-cmd";
  fs::path dir = self.parent_path();
  fs::path beside = dir / "qxgen-cmd";
  if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  return (dir / ".." / "libexec" / "qxgen" / "qxgen-cmd").lexically_normal().string();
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
  std::string error;          // an unexpected exception: reported after the restore
};

// The signals that stop the program. Once one has done so they are held
// back, so that a second one (a hang-up often comes twice, from the kernel
// and from the shell) cannot end the program while the rescue file is being
// written; the first one then ends it.
void HoldStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signo);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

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
    qx::platform::Tty::EmergencyRestore();
    std::abort();
  });

  qx::Console console(*tty, 1, 1);
  qx::Work work;
  qx::App app{.console = console,
              .work = work,
              .files = qx::SystemFileSystem(),
              .environment = CopyEnvironment(),
              .own_interpreter = FindOwnInterpreter()};
  Outcome outcome = Run(app);
  if (outcome.signo != 0) HoldStopSignals();
  // The terminal first: a user still at it gets it back at once, and the
  // rescue file needs none of it.
  tty->Close();
  if (outcome.rescue) qx::RescueUnsavedWork(app);

  if (outcome.signo != 0) {
    // End the way the signal would have ended the program, so the parent
    // sees it.
    std::signal(outcome.signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, outcome.signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(outcome.signo);
    return 128 + outcome.signo;
  }
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "qxgen: %s\n", outcome.error.c_str());
  }
  return outcome.status;
}
