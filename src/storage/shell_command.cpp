#include "storage/shell_command.h"

#include <unistd.h>

#include <cerrno>

#include "console/fatal.h"
#include "shell/app.h"
#include "storage/file_system.h"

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

std::string InterpreterPath(const std::vector<std::string>& environment, const std::string& own_interpreter) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(kComspec)) return entry.substr(kComspec.size());
  }
  return own_interpreter;
}

void RunShellCommand(App& app, std::string_view command_line) {
  const std::string program = InterpreterPath(app.environment, app.own_interpreter);
  // A program that is not there, or cannot be run, is found out before the
  // terminal is handed over, and whatever the system reports of the start
  // itself counts as well.
  FileInfo info;
  if (program.empty()) FailStart(-ENOENT);
  if (const int got = app.files.Stat(program, info); got != 0) FailStart(got);
  if (!info.IsRegular()) FailStart(-EACCES);
  if (const int got = app.files.Access(program, X_OK); got != 0) FailStart(got);

  const std::vector<std::string> argv = {program, "/C", std::string(command_line)};
  int started = 0;
  {
    SuspendedTerminal suspended(app.console);
    started = app.files.SpawnAndWait(program, argv, app.environment);
  }
  if (started != 0) FailStart(started);
}

}  // namespace qx
