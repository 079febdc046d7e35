/*
 * Gives a descriptor up before closing it, so a failed close is never repeated.
 */
#include "system/unique_fd.h"

#include "system/file_system.h"

namespace qx::sys {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Before files_ changes: the old descriptor closes through its own seam.
    Close();
    files_ = other.files_;
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset(int fd) {
  Close();
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int fd = release();
  return (files_ != nullptr ? *files_ : SystemFileSystem()).Close(fd);
}

}  // namespace qx::sys
