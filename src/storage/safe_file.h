#pragma once
// Writing a whole file so that a failure never leaves it half written, and
// reading one through a buffer. Both end the program through FatalError on
// any failure, with every descriptor closed on the way.

#include <string>
#include <string_view>
#include <vector>

#include "storage/byte_source.h"

namespace qx {

class FileSystem;
struct StopWatch;

// An open descriptor, closed when the handle goes.
class FileHandle {
 public:
  FileHandle(FileSystem& files, int fd) : files_(&files), fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  // Closes now: 0, or -errno when close reported a failure (the descriptor
  // is gone either way).
  int Close();

 private:
  FileSystem* files_;
  int fd_;
};

// Makes bytes the whole contents of the file at path (a path on disk, as
// ResolveFileName gives it), creating the file if need be. The bytes go to a
// new file beside it (unnamed until complete where the file system allows,
// else under a random name; for no one but this user until it has the old
// file's permissions, owner, group and extended attributes) that replaces
// the old one only once it is complete. What cannot be replaced (a file with
// other names, one whose attributes cannot be kept) is written in place over
// reserved space, with its old bytes put back on a failure. Either way a
// failure leaves the old file as it was. A read-only file is refused, and so
// is a link that another user planted in a shared sticky folder.
void WriteFileSafely(FileSystem& files, const std::string& path, std::string_view bytes);

// The bytes of a file opened for reading.
class FileReader final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens path; "File not found" and the like end the program, and so does
  // anything but a regular file ("Path/File access error"). Between reads,
  // a stop signal that stop reports throws SignalStop.
  FileReader(FileSystem& files, const std::string& path, const StopWatch* stop = nullptr);
  int Next() override;
  void Close() { handle_.Close(); }

 private:
  FileSystem& files_;
  FileHandle handle_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  const StopWatch* stop_;
};

}  // namespace qx
