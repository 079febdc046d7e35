#pragma once
// The fatal-error report: every failure ends the program through FatalError.

#include <functional>
#include "console/source_place.h"
#include <string>
#include <string_view>

namespace qx {

class Console;

enum class Error {
  kBadFileName,
  kDeviceUnavailable,
  kPathNotFound,
  kFileNotFound,
  kPathFileAccessError,
  kPermissionDenied,
  kTooManyFiles,
  kDiskNotReady,
  kDiskMediaError,
  kDeviceIoError,
  kDiskFull,
  kInputPastEndOfFile,
  kOutOfMemory,
  kIllegalFunctionCall,
  kOverflow,
  kTypeMismatch,
};

// The message of the report, such as "File not found".
std::string_view ErrorText(Error error);

// Thrown by FatalError and caught by the run of the program (shell/run.h),
// which writes the report once every open file has been closed on the way
// out.
struct FatalErrorStop {
  Error error;
  std::string location;  // "XXXX:XXXX", upper-case hexadecimal
};

// Ends the program with the report for error; names the caller's place.
[[noreturn]] void FatalError(Error error,
                             SourcePlace where = SourcePlace::current());

// The place in the program, as four hexadecimal digits, a colon and four
// more; the same on every run of the same build.
std::string LocationOf(const SourcePlace& where);

// "File not found in module QXGEN    at address 1234:0056"
std::string ReportLine(const FatalErrorStop& stop);

// Where the report goes.
struct ReportTarget {
  // Standard output is the console: the report is written on the screen at
  // the cursor, in the colour in force. Otherwise it goes to write_stdout.
  bool stdout_is_console = true;
  bool stdin_is_console = true;
  std::function<void(std::string_view)> write_stdout;
  int pause_ms = 500;  // the brief pause before the wait for a key
};

// Writes the report of stop and its tail; returns the exit status, 255.
int FinishFatalError(Console& console, const FatalErrorStop& stop, const ReportTarget& target);

// The tail after "*Break*" (Ctrl+C in a line input); returns the exit status, 0.
int FinishBreak(Console& console, const ReportTarget& target);

}  // namespace qx
