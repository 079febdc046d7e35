#include "storage/shell_command.h"

#include <unistd.h>

#include <cerrno>

#include "console/fatal.h"
#include "console/stop.h"
#include "storage/attrib.h"
#include "system/file_system.h"

namespace qx {

namespace {

constexpr std::string_view kComspec = "COMSPEC=";

// Hands the terminal to the child for as long as it lives.
class SuspendedTerminal {
 public:
  explicit SuspendedTerminal(Console& console) : terminal_(console.terminal()) {
    console.Present();
    terminal_.Suspend();
  }
  ~SuspendedTerminal() { terminal_.Resume(); }
  SuspendedTerminal(const SuspendedTerminal&) = delete;
  SuspendedTerminal& operator=(const SuspendedTerminal&) = delete;

 private:
  Terminal& terminal_;
};

[[noreturn]] void FailStart(int result, SourcePlace where = SourcePlace::current()) {
  FatalError(result == -ENOMEM || result == -EAGAIN ? Error::kOutOfMemory : Error::kIllegalFunctionCall, where);
}

}  // namespace

std::optional<std::string> InterpreterPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(kComspec)) return entry.substr(kComspec.size());
  }
  return std::nullopt;
}

void RunShellCommand(Console& console, Host& host, std::string_view command_line) {
  const std::optional<std::string> interpreter = InterpreterPath(host.environment);
  if (!interpreter) {
    RunInterpreterCommand(host.files, ".", CommandWords({"/C", std::string(command_line)}));
    return;
  }
  const std::string& program = *interpreter;
  // A program that is not there, or cannot be run, is found out before the
  // terminal is handed over, and whatever the system reports of the start
  // itself counts as well.
  sys::FileInfo info;
  if (program.empty()) FailStart(-ENOENT);
  if (const int got = host.files.Stat(program, info); got != 0) FailStart(got);
  if (!info.IsRegular()) FailStart(-EACCES);
  if (const int got = host.files.Access(program, X_OK); got != 0) FailStart(got);

  const std::vector<std::string> argv = {program, "/C", std::string(command_line)};
  int started = 0;
  {
    SuspendedTerminal suspended(console);
    started = host.processes.SpawnAndWait(program, argv, host.environment, host.stop);
  }
  if (started > 0) throw SignalStop{started};
  if (started != 0) FailStart(started);
}

}  // namespace qx
