#include "storage/safe_file.h"

#include <fcntl.h>

#include <cerrno>

#include "console/stop.h"
#include "storage/file_errors.h"
#include "storage/stop_watch.h"
#include "system/finished_file.h"

namespace qx {

void WriteFileSafely(sys::FileSystem& files, const std::string& path, std::string_view bytes) {
  try {
    sys::WriteFinishedFile(files, path, bytes);
  } catch (const sys::FileError& error) {
    FailFileCall(-error.code().value(),
                 error.stage() == sys::FileStage::kOpen ? FileStep::kOpenForWriting : FileStep::kTransfer);
  }
}

namespace {

// Without waiting: a named pipe with no writer would block the open.
int OpenForReading(sys::FileSystem& files, const std::string& path) {
  const int fd = files.Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) FailFileCall(fd, FileStep::kOpenForReading);
  return fd;
}

}  // namespace

FileReader::FileReader(sys::FileSystem& files, const std::string& path, const StopWatch* stop)
    : files_(files), handle_(OpenForReading(files, path), files), stop_(stop) {
  sys::FileInfo info;
  if (const int got = files_.Fstat(handle_.get(), info); got != 0) FailFileCall(got, FileStep::kOpenForReading);
  // Only a regular file is read: a folder, a named pipe or a device (which
  // may never end, or never answer) is refused like a file the system
  // refuses.
  if (info.IsFolder()) FailFileCall(-EISDIR, FileStep::kOpenForReading);
  if (!info.IsRegular()) FailFileCall(-EACCES, FileStep::kOpenForReading);
}

int FileReader::Next() {
  if (pos_ == buffer_.size()) {
    if (at_end_) return -1;
    // A long read ends like any other wait when the program is told to stop.
    if (stop_ != nullptr) {
      if (const int signo = stop_->Pending(); signo != 0) throw SignalStop{signo};
    }
    buffer_.resize(kBufferSize);
    const long got = files_.Read(handle_.get(), buffer_.data(), buffer_.size());
    if (got < 0) FailFileCall(got, FileStep::kTransfer);
    buffer_.resize(static_cast<std::size_t>(got));
    pos_ = 0;
    if (got == 0) {
      at_end_ = true;
      return -1;
    }
  }
  return buffer_[pos_++];
}

}  // namespace qx
