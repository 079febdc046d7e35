#pragma once
// Save's writing of a whole file and Load's reading of one through a
// buffer. Both end the program through FatalError on any failure, with
// every descriptor closed on the way.

#include <string>
#include <string_view>
#include <vector>

#include "storage/byte_source.h"
#include "system/file_system.h"
#include "system/unique_fd.h"

namespace qx {

struct StopWatch;

// Makes bytes the whole contents of the file at path (a path on disk, as
// ResolveFileName gives it), creating the file if need be, through the one
// writer of finished files (system/finished_file.h): a failure leaves the old
// file as it was. A read-only file is refused, and so is anything but a
// regular file, and a link that another user planted in a shared sticky
// folder.
void WriteFileSafely(sys::FileSystem& files, const std::string& path, std::string_view bytes);

// The bytes of a file opened for reading.
class FileReader final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens path; "File not found" and the like end the program, and so does
  // anything but a regular file ("Path/File access error"). Between reads,
  // a stop signal that stop reports throws SignalStop.
  FileReader(sys::FileSystem& files, const std::string& path, const StopWatch* stop = nullptr);
  int Next() override;
  void Close() { handle_.Close(); }

 private:
  sys::FileSystem& files_;
  sys::UniqueFd handle_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  const StopWatch* stop_;
};

}  // namespace qx
