#include "storage/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>

#include "console/fatal.h"
#include "console/stop.h"
#include "storage/file_errors.h"
#include "storage/file_system.h"
#include "storage/write_helpers.h"

namespace qx {

namespace {

constexpr unsigned kNewFileMode = 0666;  // less the file-creation mask
constexpr unsigned kPrivateMode = 0600;  // what a file has until it is complete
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

// Whether the system lets this process follow the link in folder: in a
// sticky folder that everybody may write to, only a link of its own or of
// the folder's owner (as the kernel rules for such folders have it).
bool MayFollow(FileSystem& files, const FileInfo& link, const std::string& folder) {
  FileInfo info;
  if (files.Stat(folder, info) != 0) return true;  // the link itself fails then
  const bool shared = (info.mode & S_ISVTX) != 0 && (info.mode & S_IWOTH) != 0;
  return !shared || link.uid == files.UserId() || link.uid == info.uid;
}

// The file a path names once every symbolic link at its end is followed, so
// that a link keeps pointing at the file that is written. A link that
// another user planted in a shared folder is refused.
std::string FollowLinks(FileSystem& files, std::string path) {
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    FileInfo info;
    if (files.Lstat(path, info) != 0 || !info.IsSymlink()) return path;
    if (!MayFollow(files, info, FolderOf(path))) FailFileCall(-EACCES, FileStep::kOpenForWriting);
    std::string target;
    if (const int got = files.ReadLink(path, target); got != 0) FailFileCall(got, FileStep::kOpenForWriting);
    path = !target.empty() && target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  FailFileCall(-ELOOP, FileStep::kOpenForWriting);
}

// Writes all of bytes from the start of the file, whatever its offset: 0 or
// -errno.
long WriteAllAtStart(FileSystem& files, int fd, std::string_view bytes) {
  long long offset = 0;
  while (!bytes.empty()) {
    const long written = files.PWrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) return written;
    if (written == 0) return -ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

// The whole contents of an open file: 0 or -errno.
long ReadAll(FileSystem& files, int fd, std::string& bytes) {
  bytes.clear();
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const long got = files.Read(fd, chunk.data(), chunk.size());
    if (got < 0) return got;
    if (got == 0) return 0;
    bytes.append(chunk, 0, static_cast<std::size_t>(got));
  }
}

bool IsNoSpace(long got) { return got == -ENOSPC || got == -EDQUOT || got == -EFBIG; }

// Writes bytes into a file that cannot be replaced by a new one (a file
// with other names, a folder that takes no new file). Only a regular file
// is written: what the descriptor turns out to be decides, so that nothing
// can be swapped in between a look and the open. The open does not wait (a
// named pipe with no reader would block it, and with O_RDWR would take the
// bytes and drop them). The space is reserved first and the old bytes are
// kept in memory: the new ones go over them from the start, the file is cut
// to their length only then, and a failure on the way writes the old bytes
// back, so that the old file stays whole.
void WriteInPlace(FileSystem& files, const std::string& path, std::string_view bytes) {
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool can_restore = true;
  int fd = files.Open(path, O_RDWR | kFlags, kNewFileMode);
  if (fd == -EACCES) {
    // A file that may be written but not read: nothing to restore from.
    can_restore = false;
    fd = files.Open(path, O_WRONLY | kFlags, kNewFileMode);
  }
  // Only what is not a regular file answers so: a pipe with no reader, a
  // socket, a device that is not there.
  if (fd == -ENXIO) fd = -EACCES;
  if (fd < 0) FailFileCall(fd, FileStep::kOpenForWriting);
  FileHandle handle(files, fd);
  FileInfo info;
  if (const int got = files.Fstat(fd, info); got != 0) FailFileCall(got, FileStep::kTransfer);
  // A folder, a named pipe or a device is refused, as it is for reading.
  if (info.IsFolder()) FailFileCall(-EISDIR, FileStep::kOpenForWriting);
  if (!info.IsRegular()) FailFileCall(-EACCES, FileStep::kOpenForWriting);

  std::string old_bytes;
  if (can_restore) {
    if (const long got = ReadAll(files, fd, old_bytes); got != 0) FailFileCall(got, FileStep::kTransfer);
  }
  const long long old_size = can_restore ? static_cast<long long>(old_bytes.size()) : info.size;
  const auto new_size = static_cast<long long>(bytes.size());
  // Puts the old contents back after a failure (as far as the system lets
  // it) and ends with the failure's message.
  auto fail = [&](long failure) {
    if (can_restore && WriteAllAtStart(files, fd, old_bytes) == 0) {
      files.Ftruncate(fd, old_size);
      SyncFile(files, fd);
    }
    FailFileCall(failure, FileStep::kTransfer);
  };

  if (const int got = files.Fallocate(fd, new_size); got != 0) {
    // Reserving may already have made the file longer; nothing else changed.
    if (IsNoSpace(got)) {
      files.Ftruncate(fd, old_size);
      FailFileCall(got, FileStep::kTransfer);
    }
    // A file system that cannot reserve is written all the same.
  }
  if (const long got = WriteAllAtStart(files, fd, bytes); got != 0) fail(got);
  if (const int got = files.Ftruncate(fd, new_size); got != 0) fail(got);
  if (const int got = SyncFile(files, fd); got != 0) fail(got);
  if (const int got = handle.Close(); got != 0) FailFileCall(got, FileStep::kTransfer);
}

// The new file beside the old one, with a name once it has one: removed when
// it goes, unless it has taken the old one's place. An unnamed file needs
// nothing: the system drops it with its descriptor.
class TempFile {
 public:
  explicit TempFile(FileSystem& files) : files_(files) {}
  ~TempFile() {
    if (!kept_ && !path_.empty()) files_.Unlink(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void Name(std::string path) { path_ = std::move(path); }
  void Keep() { kept_ = true; }

 private:
  FileSystem& files_;
  std::string path_;
  bool kept_ = false;
};

// A name nobody can guess for a new file beside target.
std::string RandomTempName(const std::string& target) {
  static std::random_device device;
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
  std::string suffix;
  for (int word = 0; word < 2; ++word) {
    std::uint32_t bits = device();
    for (int k = 0; k < 6; ++k, bits >>= 5) suffix += kDigits[bits & 31u];
  }
  return FolderOf(target) + "/." + OwnNameOf(target) + "." + suffix + ".tmp";
}

bool FolderRefuses(int got) { return got == -EACCES || got == -EPERM || got == -EINVAL || got == -ENAMETOOLONG; }

struct CreatedTemp {
  std::string path;  // empty for an unnamed file
  int fd;
};

// Creates a new file, for no one but this user, in the folder of target:
// an unnamed one where the file system has them (and unnamed is allowed),
// else one under a random name. Nothing when the folder takes no new file
// for a reason that the in-place write may not share.
std::optional<CreatedTemp> CreateTempFile(FileSystem& files, const std::string& target, bool old_exists,
                                          bool allow_unnamed) {
  if (allow_unnamed) {
    const int unnamed = OpenUnnamedFile(files, FolderOf(target), kPrivateMode);
    if (unnamed >= 0) return CreatedTemp{std::string(), unnamed};
    if (!NoUnnamedFiles(unnamed)) {
      if (FolderRefuses(unnamed) && old_exists) return std::nullopt;
      FailFileCall(unnamed, FileStep::kOpenForWriting);
    }
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = RandomTempName(target);
    const int fd = CreateExclusively(files, path, kPrivateMode);
    if (fd >= 0) return CreatedTemp{std::move(path), fd};
    if (fd == -EEXIST) continue;
    if (FolderRefuses(fd) && old_exists) return std::nullopt;
    FailFileCall(fd, FileStep::kOpenForWriting);
  }
  FailFileCall(-EEXIST, FileStep::kOpenForWriting);
}

// Attributes that only a privileged process may set; the new file goes on
// without them when this one is not.
bool IsPrivilegedAttribute(const std::string& name) {
  return name.starts_with("trusted.") || name.starts_with("security.");
}

// Copies the extended attributes (the ACL among them) of the file open as
// from to the file open as to; false when one cannot be kept.
bool CopyExtendedAttributes(FileSystem& files, int from, int to) {
  std::vector<std::string> names;
  if (const int got = files.ListXattrs(from, names); got != 0) return got == -ENOTSUP;
  for (const std::string& name : names) {
    std::string value;
    if (const int got = files.GetXattr(from, name, value); got != 0) {
      if (got == -ENODATA) continue;  // gone meanwhile
      return false;
    }
    if (const int got = files.SetXattr(to, name, value); got != 0) {
      if (IsPrivilegedAttribute(name) && (got == -EPERM || got == -ENOTSUP)) continue;
      return false;
    }
  }
  return true;
}

// Gives the new file the old one's owner and group, permissions and
// extended attributes; false when the system will not.
bool TakeOverAttributes(FileSystem& files, int fd, int old_fd, const FileInfo& old) {
  FileInfo now;
  if (files.Fstat(fd, now) != 0) return false;
  // The owner first: a change of owner may clear the set-id bits.
  if ((now.uid != old.uid || now.gid != old.gid) && files.Fchown(fd, old.uid, old.gid) != 0) return false;
  if (files.Fchmod(fd, old.mode & kPermissionBits) != 0) return false;
  return CopyExtendedAttributes(files, old_fd, fd);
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

// Gives the unnamed file fd a random name beside target; nothing when the
// system will not name such a file here (no /proc, say).
std::optional<std::string> NameUnnamed(FileSystem& files, int fd, const std::string& target) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string path = RandomTempName(target);
    const int got = files.LinkUnnamed(fd, path);
    if (got == 0) return path;
    if (UnnamedNotNameable(got)) return std::nullopt;
    if (got != -EEXIST) FailFileCall(got, FileStep::kOpenForWriting);
  }
  FailFileCall(-EEXIST, FileStep::kOpenForWriting);
}

enum class Replaced { kDone, kNotThisWay, kUnnamedRefused };

// Writes bytes to a new file and renames it over target. The new file has
// its final permissions (and the old file's owner, group and extended
// attributes) before the first byte goes in. kNotThisWay, with nothing
// written, when the new file cannot be made or cannot be given what the old
// one has: the in-place write is the way then.
Replaced TryReplacing(FileSystem& files, const std::string& target, std::string_view bytes,
                      const std::optional<FileInfo>& old, bool allow_unnamed) {
  std::optional<FileHandle> old_handle;
  if (old) {
    const int old_fd = files.Open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    // A file this user may not read keeps what it has only if written in place.
    if (old_fd == -EACCES) return Replaced::kNotThisWay;
    if (old_fd < 0) FailFileCall(old_fd, FileStep::kOpenForWriting);
    old_handle.emplace(files, old_fd);
  }
  std::optional<CreatedTemp> created = CreateTempFile(files, target, old.has_value(), allow_unnamed);
  if (!created) return Replaced::kNotThisWay;
  TempFile temp(files);
  temp.Name(std::move(created->path));
  FileHandle handle(files, created->fd);
  if (old) {
    if (!TakeOverAttributes(files, handle.get(), old_handle->get(), *old)) return Replaced::kNotThisWay;
    old_handle->Close();
  } else if (const int got = files.Fchmod(handle.get(), kNewFileMode & ~files.CreationMask()); got != 0) {
    FailFileCall(got, FileStep::kOpenForWriting);
  }
  if (const long got = WriteAll(files, handle.get(), bytes); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = SyncFile(files, handle.get()); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (temp.path().empty()) {
    std::optional<std::string> name = NameUnnamed(files, handle.get(), target);
    if (!name) return Replaced::kUnnamedRefused;
    temp.Name(std::move(*name));
  }
  if (const int got = handle.Close(); got != 0) FailFileCall(got, FileStep::kTransfer);
  if (const int got = files.Rename(temp.path(), target); got != 0) FailFileCall(got, FileStep::kOpenForWriting);
  temp.Keep();
  SyncFolder(files, FolderOf(target));
  return Replaced::kDone;
}

// The same, with an unnamed new file where the system has them and names
// them, else with a named one; false: the in-place write is the way.
bool WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes,
                    const std::optional<FileInfo>& old) {
  Replaced replaced = TryReplacing(files, target, bytes, old, true);
  if (replaced == Replaced::kUnnamedRefused) replaced = TryReplacing(files, target, bytes, old, false);
  return replaced == Replaced::kDone;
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
    // A device or pipe is refused by the in-place write, which looks at
    // what it opened; a file with other names is written there too, as a
    // new file would split it off from them.
    if (!info.IsRegular() || info.links > 1) {
      WriteInPlace(files, target, bytes);
      return;
    }
  }
  if (!WriteReplacing(files, target, bytes, old)) WriteInPlace(files, target, bytes);
}

namespace {

// Without waiting: a named pipe with no writer would block the open.
int OpenForReading(FileSystem& files, const std::string& path) {
  const int fd = files.Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) FailFileCall(fd, FileStep::kOpenForReading);
  return fd;
}

}  // namespace

FileReader::FileReader(FileSystem& files, const std::string& path, const StopWatch* stop)
    : files_(files), handle_(files, OpenForReading(files, path)), stop_(stop) {
  FileInfo info;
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
