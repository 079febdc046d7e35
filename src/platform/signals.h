#pragma once
// The program's signals. The handlers only record what came and wake the
// event loop through the wake pipe (system/wait.h); the loop acts on the
// record. Crash
// signals give the terminal back with one prepared write and then take
// their earlier course. The only code that installs signal handlers.

#include <termios.h>

#include <string_view>

#include "system/unique_fd.h"

namespace qx::platform::signals {

// Makes the wake pipe and installs the handlers. Signals that the parent had
// ignored stay ignored (as under nohup), except those the program cannot do
// without. Throws std::system_error when the pipe cannot be made.
void Install();
// Puts back the dispositions found by Install and closes the wake pipe.
// Safe to call twice.
void Remove() noexcept;

// What the handlers recorded. Take* reads and clears one flag.
bool AnyRecorded();
bool TakeResize();
bool TakeContinue();
bool TakeJobStop();

// The first stop signal (SIGHUP, SIGTERM, SIGINT) that came, or 0. Every
// stop signal that comes is kept; the first decides how the program ends.
int FirstStop();
// Records a stop as if its signal had come (Ctrl+C on the size notice).
void RecordStop(int signo);
// Forgets every recorded signal (a new terminal is opened).
void Clear();

// While a child runs, a job-control stop takes its default course and
// stops the program with it.
void SetJobStopDefault(bool to_default);

// The terminal that a crash gives back: its descriptor and modes, set
// before Install; the bytes are set after every update (they place the
// cursor where the program left it). fd below 0: nothing to give back.
void SetCrashTerminal(int fd, const termios& modes);
void SetCrashBytes(std::string_view bytes);
// Gives the crash terminal back once: one prepared write (bounded, the
// descriptor does not block) and the saved modes. Async-signal-safe.
void EmergencyRestore() noexcept;

// Holds SIGHUP, SIGTERM and SIGINT back once one has stopped the program, so
// that a second one (a hang-up often comes twice, from the kernel and from
// the shell) cannot end it while the rescue file is being written.
void HoldStops();
// Ends the program the way signo would have ended it, so that the parent
// sees the signal: its default disposition, unblocked, raised. Returns only
// where the signal does not end a process.
void EndBySignal(int signo);

// For a program of threads that waits for its stop signals in one place
// (serve): blocks SIGHUP, SIGTERM and SIGINT in the calling thread, and so
// in every thread it starts afterwards (call it before the first), and
// returns a descriptor that is readable while one of them is pending.
// Throws std::system_error.
sys::UniqueFd WatchStopSignals();
// Takes the signal pending on such a descriptor: its number, or 0 when none
// could be read.
int TakeWatchedSignal(int fd);

// SIGPIPE and SIGXFSZ: a write to a closed pipe or past the file-size limit
// fails with EPIPE or EFBIG instead of ending the program. A handler that
// does nothing is used rather than SIG_IGN, so that a child started later
// gets the default disposition again.
void IgnoreWriteFailures();

}  // namespace qx::platform::signals
