/*
 * Wraps the file layer's calls for writing a new file, and sorts their negative errno results into
 * those that only mean unnamed files will not work here.
 */
#include "storage/write_helpers.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>

namespace qx {

long WriteAll(FileSystem& files, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = files.Write(fd, bytes.data(), bytes.size());
    if (written < 0) return written;
    // A write that takes nothing means there is no room left.
    if (written == 0) return -ENOSPC;
    // After a short write the loop goes on with the rest: of 10 bytes with 4 taken, 6 remain.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int SyncFile(FileSystem& files, int fd) {
  const int got = files.Fsync(fd);
  return got == -EINVAL || got == -ENOTSUP ? 0 : got;
}

// O_EXCL is left out because with O_TMPFILE it would forbid linking the file to a name later.
int OpenUnnamedFile(FileSystem& files, const std::string& folder, unsigned mode) {
  return files.Open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

int CreateExclusively(FileSystem& files, const std::string& path, unsigned mode) {
  return files.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// EISDIR comes from kernels that do not know O_TMPFILE and see only a folder opened for writing.
bool NoUnnamedFiles(int got) { return got == -EOPNOTSUPP || got == -EISDIR || got == -EINVAL; }

bool UnnamedNotNameable(int got) { return got == -ENOENT || got == -EPERM; }

}  // namespace qx
