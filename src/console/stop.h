#pragma once
// The ways out of the program. Each is thrown and caught by the run of the
// program (shell/run.h), so that every file still open is closed by its
// destructor on the way.

#include <string>

namespace qx {

// EndProgram: a normal end with an exit status.
struct ProgramExit {
  int status = 0;
};

// Ctrl+C inside a line input. The console has already emptied the key queue
// and written "*Break*" behind the typed text; the run writes the rest of the
// report tail and ends with status 0.
struct BreakStop {};

// The terminal went away, or SIGHUP, SIGTERM or SIGINT came from outside.
struct SignalStop {
  int signo = 0;
};

}  // namespace qx
