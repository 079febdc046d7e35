#pragma once
// Which fatal-error message a failed system call on a file gives.

#include "console/source_place.h"

#include "console/fatal.h"

namespace qx {

// The step of the file work that failed; some codes read differently by step
// (ENOENT is "File not found" for a file opened for reading, but "Path not
// found" when a folder on the way is missing).
enum class FileStep {
  kOpenForReading,
  kOpenForWriting,  // creating, replacing or renaming a file
  kFolder,          // looking up a folder on the path
  kTransfer,        // reading, writing, flushing or closing an open file
};

// The message for the errno value err (positive) at step.
Error ErrorOfErrno(int err, FileStep step);

// Ends the program with the message for result, a negative errno value as the
// file system calls (system/file_system.h) return it.
[[noreturn]] void FailFileCall(long result, FileStep step,
                               SourcePlace where = SourcePlace::current());

}  // namespace qx
