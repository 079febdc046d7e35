#include "shell/run.h"

#include <exception>

#include "console/stop.h"

namespace qx {

Outcome RunToTheEnd(App& app, const ReportTarget& target) {
  using End = Outcome::End;
  Outcome outcome;
  // A stop that comes while a report or the break tail waits for its key
  // rescues nothing: the program was ending without a save already.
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
