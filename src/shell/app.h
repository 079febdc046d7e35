#pragma once
// What the shell hands round: the console, the work and the host. Only the
// shell and the program's entry know this bundle; each command below the
// shell takes the parts it works on.

#include <string>
#include <vector>

#include "console/console.h"
#include "model/work.h"
#include "review/review.h"
#include "storage/file_system.h"

namespace qx {

struct App {
  Console& console;
  Work& work;
  FileSystem& files;
  // The program's environment, "NAME=value" entries in their order.
  std::vector<std::string> environment;
  int test_pause_ms = kTestPauseMs;  // the end-of-test pause
  // Tells long waits (a child of the hide step, a long read) that the
  // program has been told to stop.
  StopWatch stop{};
};

// Runs the title screen and the main menu until Quit (which throws
// ProgramExit) or a failure.
void RunProgram(App& app);

}  // namespace qx
