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
// new file beside it that replaces the old one only once it is complete; on a
// failure the old file stays as it was. A read-only file is refused.
void WriteFileSafely(FileSystem& files, const std::string& path, std::string_view bytes);

// The bytes of a file opened for reading.
class FileReader final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens path; "File not found" and the like end the program.
  FileReader(FileSystem& files, const std::string& path);
  int Next() override;
  void Close() { handle_.Close(); }

 private:
  FileSystem& files_;
  FileHandle handle_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
};

}  // namespace qx
