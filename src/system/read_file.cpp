/*
 * Reads in blocks of up to 8192 bytes until read returns 0. The limit is checked after each
 * append, so on EFBIG bytes holds more than max_bytes, by one block at most.
 */
#include "system/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system/unique_fd.h"

namespace qx::sys {

int ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return errno;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return 0;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes) return EFBIG;
  }
}

}  // namespace qx::sys
