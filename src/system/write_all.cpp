/*
 * Sends a buffer piece by piece, turning a refusal for now into a wait and any other failure into
 * a negative errno beside the count so far.
 */
#include "system/write_all.h"

#include <cerrno>

namespace qx::sys {

Written WriteAll(FileSystem& files, int fd, std::string_view bytes, const WriteWait& wait) {
  Written done;
  while (done.count < bytes.size()) {
    // After 4 of 10 bytes went out, the next call starts at offset 4 with 6 left.
    const long n = files.Write(fd, bytes.data() + done.count, bytes.size() - done.count);
    if (n > 0) {
      done.count += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      done.error = -ENOSPC;
      return done;
    }
    if (n != -EAGAIN && n != -EWOULDBLOCK) {
      done.error = static_cast<int>(n);
      return done;
    }
    if (wait.stopped != nullptr && wait.stopped() != 0) {
      done.error = -ECANCELED;
      return done;
    }
    // Looked at only after a refused write, so a deadline already past still lets bytes out while
    // the descriptor takes them.
    if (wait.until.Passed()) {
      done.error = -ETIMEDOUT;
      return done;
    }
    Watch out{.fd = fd, .events = POLLOUT, .ready = 0};
    const Waited waited = Wait(out, wait.until);
    if (waited.error != 0) {
      done.error = waited.error;
      return done;
    }
    if (!out.Writable() && out.Ended()) {
      done.error = -EPIPE;
      return done;
    }
  }
  return done;
}

}  // namespace qx::sys
