#include "shell/run.h"

#include <exception>

#include "console/stop.h"

namespace qx {

Outcome RunToTheEnd(App& app, const ReportTarget& target) {
  using End = Outcome::End;
  Outcome outcome;
  // A stop that comes while a report or the break tail waits for its key
  // rescues nothing more: their own rescue has been written already.
  bool work_open = true;
  try {
    try {
      RunProgram(app);
      app.console.Present();
    } catch (const ProgramExit& exit) {
      outcome.end = End::kQuit;
      outcome.status = exit.status;
    } catch (const FatalErrorStop& stop) {
      work_open = false;
      outcome.end = End::kFatalError;
      outcome.fatal = stop;
      // The work first: the report may wait long for its key.
      outcome.rescued = RescueUnsavedWork(app.work, app.host);
      outcome.status = FinishFatalError(app.console, stop, target);
    } catch (const BreakStop&) {
      work_open = false;
      outcome.end = End::kBreak;
      // Ctrl+C ends the program without a save, so unsaved work is rescued
      // as on every other way out but Quit; first, as the tail waits for a
      // key too.
      outcome.rescued = RescueUnsavedWork(app.work, app.host);
      outcome.status = FinishBreak(app.console, target);
    }
  } catch (const SignalStop& stop) {
    outcome.end = End::kSignal;
    outcome.status = 0;
    outcome.signo = stop.signo;
    outcome.rescue = work_open;
  } catch (const std::exception& e) {
    outcome.end = End::kFailure;
    outcome.status = kFailureStatus;
    outcome.error = e.what();
    // Whatever went wrong, the user's typed questions are not lost with it.
    outcome.rescue = work_open;
  } catch (...) {
    outcome.end = End::kFailure;
    outcome.status = kFailureStatus;
    outcome.error = "unexpected failure";
    outcome.rescue = work_open;
  }
  return outcome;
}

}  // namespace qx
