#pragma once
// Writing every byte of a buffer to a descriptor, however the system splits
// the writes, waiting while a descriptor that does not block takes none.

#include <cstddef>
#include <string_view>

#include "system/file_system.h"
#include "system/wait.h"

namespace qx::sys {

// How long a write waits for a descriptor that takes no bytes for now: until
// the deadline, and only while stopped (when given) answers 0. By default
// for as long as it takes.
struct WriteWait {
  Deadline until = Deadline::Never();
  // Asked before each wait: not 0 (the stop signal that came) ends the write.
  int (*stopped)() = nullptr;
};

// What a write did: error is 0 when every byte went out, else -errno:
// -ENOSPC for a write that took nothing (no room left), -ETIMEDOUT when the
// deadline passed, -ECANCELED when stopped said so, -EPIPE when the
// descriptor's other end went away while it was waited for. count: the
// bytes that went out either way.
struct Written {
  int error = 0;
  std::size_t count = 0;
};

// Writes through files, whose Write retries interrupted calls.
Written WriteAll(FileSystem& files, int fd, std::string_view bytes, const WriteWait& wait = {});
inline Written WriteAll(int fd, std::string_view bytes, const WriteWait& wait = {}) {
  return WriteAll(SystemFileSystem(), fd, bytes, wait);
}

}  // namespace qx::sys
