#pragma once
// What the shell hands round: the console, the work and the host. Only the
// shell and the program's entry know this bundle; each command below the
// shell takes the parts it works on.

#include "console/console.h"
#include "model/work.h"
#include "review/review.h"
#include "storage/host.h"

namespace qx {

struct App {
  Console& console;
  Work& work;
  Host& host;
  int test_pause_ms = kTestPauseMs;  // the end-of-test pause
};

// Runs the title screen and the main menu until Quit (which throws
// ProgramExit) or a failure.
void RunProgram(App& app);

}  // namespace qx
