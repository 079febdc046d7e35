#pragma once
// The run of the program from the title screen to its end, and how it ended.

#include <optional>
#include <string>

#include "console/fatal.h"
#include "shell/app.h"
#include "storage/rescue.h"

namespace qx {

// The exit status of a run that failed in an unexpected way.
inline constexpr int kFailureStatus = 255;

// How a run ended, and what is still to be done once the terminal has been
// given back.
struct Outcome {
  enum class End {
    kQuit,        // Quit from the main menu
    kFatalError,  // the report has been written; fatal tells which
    kBreak,       // Ctrl+C in a line input; its tail has been written
    kSignal,      // the terminal went away or a stop signal came
    kFailure,     // an unexpected exception; error tells what
  };
  End end = End::kQuit;
  int status = 0;  // the exit status, for every end but kSignal
  int signo = 0;   // kSignal: raised again once the terminal is back
  // kSignal and kFailure: the end came while the work was still open (not
  // while a report or the break tail waited for its key), so unsaved work is
  // due for the rescue file.
  bool rescue = false;
  // The fatal error whose report went out (kFatalError, or kSignal when the
  // stop came while the report waited for its key).
  std::optional<FatalErrorStop> fatal;
  std::string error;  // kFailure: what failed
  // What became of unsaved work: on a fatal error and on Ctrl+C the rescue
  // comes before the report or the break tail (which may wait long for its
  // key); on a stop that left the work open, once the terminal is back
  // (RescueUnsavedWork). Said on standard error afterwards (RescueReport).
  RescueOutcome rescued;
};

// Runs the program (RunProgram) and turns each way out into an Outcome; the
// fatal-error report and the break tail go out through target. On a fatal
// error and on Ctrl+C the unsaved work goes to the rescue file first.
Outcome RunToTheEnd(App& app, const ReportTarget& target);

}  // namespace qx
