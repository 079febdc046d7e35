/*
 * Carries out the FileSystem interface with Linux system calls and hands out one shared instance.
 * A method makes its call and turns the outcome into a count, a descriptor or 0, or into -errno
 * taken right after the failure. Calls that a signal may interrupt are repeated, and answers of
 * unknown length are fetched by measuring first or by growing a buffer. The object keeps no state
 * of its own, so an opened descriptor is the caller's to close.
 */
#include "system/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace qx::sys {

bool FileInfo::IsFolder() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }

namespace {

// Has to run straight after the failed call, since a later library call may overwrite errno.
int Failure() { return -errno; }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.links = st.st_nlink;
  info.size = st.st_size;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

// Runs call until it is not interrupted by a signal.
template <typename Call>
auto RetryInterrupted(Call call) {
  // Fits only calls that answer -1 and set errno. On any other error it leaves errno untouched for
  // Failure to read.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// unique_ptr does not call its deleter for null, so a failed opendir never reaches closedir.
struct FolderCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

class SystemFiles final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override {
    const int fd = RetryInterrupted([&] { return open(path.c_str(), flags, static_cast<mode_t>(mode)); });
    return fd >= 0 ? fd : Failure();
  }
  long Read(int fd, void* buffer, std::size_t size) override {
    const ssize_t n = RetryInterrupted([&] { return read(fd, buffer, size); });
    // The count may be less than size, and 0 means the end of the file; a caller that wants
    // everything has to loop.
    return n >= 0 ? static_cast<long>(n) : Failure();
  }
  long PRead(int fd, void* buffer, std::size_t size, long long offset) override {
    // Reads at offset without moving the descriptor's own position.
    const ssize_t n = RetryInterrupted([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); });
    return n >= 0 ? static_cast<long>(n) : Failure();
  }
  long Write(int fd, const void* buffer, std::size_t size) override {
    const ssize_t n = RetryInterrupted([&] { return write(fd, buffer, size); });
    return n >= 0 ? static_cast<long>(n) : Failure();
  }
  int Fsync(int fd) override {
    return RetryInterrupted([&] { return fsync(fd); }) == 0 ? 0 : Failure();
  }
  int Close(int fd) override {
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return close(fd) == 0 ? 0 : Failure();
  }
  int Fstat(int fd, FileInfo& info) override {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Failure();
    // Filled in only on success; after a failure the caller's info is as it was.
    info = InfoOf(st);
    return 0;
  }
  int Fchmod(int fd, unsigned mode) override {
    return fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : Failure();
  }
  int Fchown(int fd, unsigned uid, unsigned gid) override {
    return fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : Failure();
  }
  long PWrite(int fd, const void* buffer, std::size_t size, long long offset) override {
    const ssize_t n = RetryInterrupted([&] { return pwrite(fd, buffer, size, static_cast<off_t>(offset)); });
    return n >= 0 ? static_cast<long>(n) : Failure();
  }
  int Ftruncate(int fd, long long size) override {
    return RetryInterrupted([&] { return ftruncate(fd, static_cast<off_t>(size)); }) == 0 ? 0 : Failure();
  }
  int Fallocate(int fd, long long size) override {
    // posix_fallocate answers a length of 0 with EINVAL, so an empty file counts as reserved
    // already.
    if (size <= 0) return 0;
    int err = 0;
    do {
      // The error number is the return value here and errno is not set, so neither
      // RetryInterrupted nor Failure would work: ENOSPC is returned as -ENOSPC.
      err = posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (err == EINTR);
    return -err;
  }
  int ListXattrs(int fd, std::vector<std::string>& names) override {
    std::string buffer;
    for (;;) {
      // A size of 0 only asks how many bytes the list needs. The list can grow before the second
      // call, which then fails with ERANGE and the measuring starts again.
      const ssize_t size = flistxattr(fd, nullptr, 0);
      if (size < 0) return Failure();
      buffer.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = flistxattr(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == ERANGE) continue;  // grown meanwhile
      if (got < 0) return Failure();
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    names.clear();
    // Each name ends in a zero byte: for "user.a" and "user.b" the buffer has 14 bytes, the zeros
    // are at 6 and 13, and start goes 0, 7, 14.
    for (std::size_t start = 0; start < buffer.size();) {
      const std::size_t end = buffer.find('\0', start);
      names.push_back(buffer.substr(start, end - start));
      // Without this stop, end + 1 would wrap to 0 and the loop would begin again.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return 0;
  }
  int GetXattr(int fd, const std::string& name, std::string& value) override {
    for (;;) {
      const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) return Failure();
      value.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) return Failure();
      // The value may have become shorter since it was measured; the padding must not count as
      // part of it.
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
  }
  int SetXattr(int fd, const std::string& name, const std::string& value) override {
    // With flags of 0 the attribute is created or, if it is there already, replaced.
    return fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : Failure();
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes the new name refer to the open file; without it the link would be to
    // the /proc entry itself.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // ENOENT can also mean that the folder in path is missing. Only when /proc is absent is the
    // second way tried.
    if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return Failure();
    // No /proc: the descriptor itself, which the system allows the
    // privileged only.
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : Failure();
  }
  unsigned UserId() override { return static_cast<unsigned>(geteuid()); }
  unsigned CreationMask() override {
    // umask can only be read by setting it; the program has one thread.
    const mode_t mask = umask(022);
    // Puts the real mask back at once; a file made between the two calls would get its permissions
    // under 022.
    umask(mask);
    return static_cast<unsigned>(mask);
  }
  int Stat(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Failure();
    info = InfoOf(st);
    return 0;
  }
  int Lstat(const std::string& path, FileInfo& info) override {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Failure();
    info = InfoOf(st);
    return 0;
  }
  int ReadLink(const std::string& path, std::string& target) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
      if (n < 0) return Failure();
      // readlink cuts a long target short without an error, so a full buffer may be incomplete: a
      // target of exactly 256 bytes is read again with 512.
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        target = std::move(buffer);
        return 0;
      }
      buffer.resize(buffer.size() * 2);
    }
  }
  int Access(const std::string& path, int mode) override {
    return access(path.c_str(), mode) == 0 ? 0 : Failure();
  }
  int Rename(const std::string& from, const std::string& to) override {
    // An existing file at to is replaced in one step, so that name never goes missing;
    // FinishedFile relies on this.
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : Failure();
  }
  int Unlink(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? 0 : Failure();
  }
  int ListFolder(const std::string& path, std::vector<std::string>& names) override {
    const std::unique_ptr<DIR, FolderCloser> dir(opendir(path.c_str()));
    if (!dir) return Failure();
    names.clear();
    for (;;) {
      // readdir returns null both at the end and on an error. Clearing errno before each call is
      // what tells the two apart after the loop.
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // The result is worked out before dir is closed, so closedir cannot disturb errno. On an
    // error, names holds the entries read so far.
    return errno == 0 ? 0 : Failure();
  }
  int GetCurrentFolder(std::string& path) override {
    std::string buffer(256, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        // getcwd ends the path with a zero byte; the rest of the buffer is cut off.
        buffer.resize(buffer.find('\0'));
        path = std::move(buffer);
        return 0;
      }
      // ERANGE means the buffer was too small, and the next try has twice the room.
      if (errno != ERANGE) return Failure();
      buffer.assign(buffer.size() * 2, '\0');
    }
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  // Made on the first call and kept until the program ends, so callers may hold the reference but
  // do not own it.
  static SystemFiles files;
  return files;
}

}  // namespace qx::sys
