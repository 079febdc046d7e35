#pragma once
// Everything a command works on, passed to each one.

#include <string>
#include <vector>

#include "console/console.h"
#include "model/questionnaire.h"
#include "storage/file_system.h"
#include "storage/save_file.h"

namespace qx {

struct App {
  Console& console;
  Questionnaire& questionnaire;
  FileSystem& files;
  // The program's environment, "NAME=value" entries in their order.
  std::vector<std::string> environment;
  BranchFlags branch;
  std::string QUE;  // the base name typed last in the Save or Load dialog
  int test_pause_ms = 1000;  // the end-of-test pause
  // The questionnaire as the last save wrote it or the last load left it;
  // the start-up state until then. What differs from it is unsaved work.
  Questionnaire saved_content{};
  // Question entry is reading the text of question QSTN, which the count
  // already includes; were the line ended empty, the count would drop back.
  bool question_in_entry = false;
  // Tells long waits (a child of the hide step, a long read) that the
  // program has been told to stop.
  StopWatch stop{};
};

// Runs the title screen and the main menu until Quit (which throws
// ProgramExit) or a failure.
void RunProgram(App& app);

}  // namespace qx
