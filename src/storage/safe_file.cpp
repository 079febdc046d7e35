#include "storage/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "console/fatal.h"
#include "storage/file_errors.h"
#include "storage/file_system.h"

namespace qx {

namespace {

constexpr unsigned kNewFileMode = 0666;  // the umask takes its share
constexpr unsigned kPermissionBits = 07777;
constexpr unsigned kAnyWriteBit = 0222;
constexpr int kMaxLinkDepth = 40;
constexpr int kTempAttempts = 100;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string OwnNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once every symbolic link at its end is followed, so
// that a link keeps pointing at the file that is written.
std::string FollowLinks(FileSystem& files, std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    FileInfo info;
    if (files.Lstat(path, info) != 0 || !info.IsSymlink()) return path;
    std::string target;
    if (const int got = files.ReadLink(path, target); got != 0) FailFileCall(got, FileStep::kOpenForWriting);
    path = !target.empty() && target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  FailFileCall(-ELOOP, FileStep::kOpenForWriting);
}

// Writes all of bytes, however the system splits the writes: 0 or -errno.
long WriteAll(FileSystem& files, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = files.Write(fd, bytes.data(), bytes.size());
    if (written < 0) return written;
    // A write that takes nothing means there is no room left.
    if (written == 0) return -ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Flushes fd to the disk; a file system that cannot flush is no failure.
int SyncFile(FileSystem& files, int fd) {
  const int got = files.Fsync(fd);
  return got == -EINVAL || got == -ENOTSUP ? 0 : got;
}

// Truncates the file and writes it where it is: for what cannot be replaced
// by a new file (a device, a file with other names, a folder that takes no
// new file).
void WriteInPlace(FileSystem& files, const std::string& path, std::string_view bytes) {
  const int fd = files.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd < 0) FailFileCall(fd, FileStep::kOpenForWriting);
  FileHandle handle(files, fd);
  if (const long got = WriteAll(files, fd, bytes); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = SyncFile(files, fd); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = handle.Close(); got != 0) FailFileCall(got, FileStep::kTransfer);
}

// The new file beside the old one: removed when it goes, unless it has taken
// the old one's place.
class TempFile {
 public:
  TempFile(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~TempFile() {
    if (!kept_) files_.Unlink(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  FileSystem& files_;
  std::string path_;
  bool kept_ = false;
};

struct CreatedTemp {
  std::string path;
  int fd;
};

// Creates a new, unique file in the folder of target. Nothing when the folder
// takes no new file for a reason that the in-place write may not share.
std::optional<CreatedTemp> CreateTempFile(FileSystem& files, const std::string& target, bool old_exists) {
  const std::string prefix = FolderOf(target) + "/." + OwnNameOf(target) + "." + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = prefix + std::to_string(attempt) + ".tmp";
    const int fd = files.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) return CreatedTemp{std::move(path), fd};
    if (fd == -EEXIST) continue;
    const bool folder_refuses = fd == -EACCES || fd == -EPERM || fd == -EINVAL || fd == -ENAMETOOLONG;
    if (folder_refuses && old_exists) return std::nullopt;
    FailFileCall(fd, FileStep::kOpenForWriting);
  }
  FailFileCall(-EEXIST, FileStep::kOpenForWriting);
}

// Gives the new file the old one's permissions and owner; false when the
// system will not.
bool TakeOverAttributes(FileSystem& files, int fd, const FileInfo& old) {
  FileInfo now;
  if (files.Fstat(fd, now) != 0) return false;
  if ((now.mode & kPermissionBits) != (old.mode & kPermissionBits) &&
      files.Fchmod(fd, old.mode & kPermissionBits) != 0) {
    return false;
  }
  if ((now.uid != old.uid || now.gid != old.gid) && files.Fchown(fd, old.uid, old.gid) != 0) return false;
  return true;
}

// Flushes the folder so that the rename is on the disk too; only a help.
void SyncFolder(FileSystem& files, const std::string& folder) {
  const int fd = files.Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  FileHandle handle(files, fd);
  files.Fsync(fd);
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}

int FileHandle::Close() {
  if (fd_ < 0) return 0;
  return files_->Close(std::exchange(fd_, -1));
}

namespace {

// Writes bytes to a new file and renames it over target. False, with nothing
// written, when the new file cannot be made or cannot be given the old one's
// permissions and owner; the in-place write is the way then.
bool WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes,
                    const std::optional<FileInfo>& old) {
  std::optional<CreatedTemp> created = CreateTempFile(files, target, old.has_value());
  if (!created) return false;
  TempFile temp(files, std::move(created->path));
  FileHandle handle(files, created->fd);
  if (old && !TakeOverAttributes(files, handle.get(), *old)) return false;
  if (const long got = WriteAll(files, handle.get(), bytes); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = SyncFile(files, handle.get()); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = handle.Close(); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = files.Rename(temp.path(), target); got != 0) FailFileCall(got, FileStep::kOpenForWriting);
  temp.Keep();
  SyncFolder(files, FolderOf(target));
  return true;
}

}  // namespace

void WriteFileSafely(FileSystem& files, const std::string& path, std::string_view bytes) {
  const std::string target = FollowLinks(files, path);
  FileInfo info;
  const int found = files.Stat(target, info);
  if (found != 0 && found != -ENOENT) FailFileCall(found, FileStep::kOpenForWriting);
  std::optional<FileInfo> old;
  if (found == 0) {
    old = info;
    if (info.IsFolder()) FailFileCall(-EISDIR, FileStep::kOpenForWriting);
    // A read-only file is refused even where the system would let its owner
    // replace it.
    if ((info.mode & kAnyWriteBit) == 0) FailFileCall(-EACCES, FileStep::kOpenForWriting);
    if (const int got = files.Access(target, W_OK); got != 0) FailFileCall(got, FileStep::kOpenForWriting);
    // A device or pipe is written as it is; so is a file with other names,
    // which a new file would split off from them.
    if (!info.IsRegular() || info.links > 1) {
      WriteInPlace(files, target, bytes);
      return;
    }
  }
  if (!WriteReplacing(files, target, bytes, old)) WriteInPlace(files, target, bytes);
}

namespace {

int OpenForReading(FileSystem& files, const std::string& path) {
  const int fd = files.Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) FailFileCall(fd, FileStep::kOpenForReading);
  return fd;
}

}  // namespace

FileReader::FileReader(FileSystem& files, const std::string& path)
    : files_(files), handle_(files, OpenForReading(files, path)) {
  FileInfo info;
  if (const int got = files_.Fstat(handle_.get(), info); got != 0) FailFileCall(got, FileStep::kOpenForReading);
  if (info.IsFolder()) FailFileCall(-EISDIR, FileStep::kOpenForReading);
}

int FileReader::Next() {
  if (pos_ == buffer_.size()) {
    if (at_end_) return -1;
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
