/*
 * Wraps POSIX file and process calls behind the FileSystem interface, so that callers see return
 * values instead of errno. A call gives zero or a useful count on success and a negated error
 * number on failure, and results such as file details or names go out through reference
 * parameters. The calls that go through RetryInterrupted are repeated when a signal cuts them
 * short. Starting a child builds its argument arrays and signal attributes first, then spawns it
 * and waits for it to end.
 */
#include "storage/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qx {

// These test the type bits of mode. Stat follows links, so it takes Lstat to get a record for
// which IsSymlink is true.
bool FileInfo::IsFolder() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }

namespace {

// Call this straight after the failing call, since any library call in between may change errno. A
// missing file (ENOENT, 2) comes back as -2.
int Failure() { return -errno; }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.links = st.st_nlink;
  return info;
}

// Runs call until it is not interrupted by a signal.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    // errno means something only when the result is -1, so the result is tested first. Other
    // failures go back to the caller with errno still set.
    if (result != -1 || errno != EINTR) return result;
  }
}

struct FolderCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// posix_spawn's argument and environment arrays: pointers into copies that
// live as long as this record.
struct CStringArray {
  explicit CStringArray(const std::vector<std::string>& texts) : storage(texts) {
    // The pointers refer to this object's own strings, so storage must not change once they are
    // taken.
    for (std::string& text : storage) pointers.push_back(text.data());
    // posix_spawn finds the end of each array by this null pointer.
    pointers.push_back(nullptr);
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// Owns the spawn attributes for one start.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    // Only attributes that were initialised may be destroyed.
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The child starts with every signal at its default and none blocked,
  // whatever this program has set up for its own terminal handling.
  int SetUpSignals() {
    // The results here are positive error numbers, as the posix_spawnattr calls return them;
    // SpawnAndWait negates them.
    if (!ok_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int err = posix_spawnattr_setsigdefault(&attr_, &all)) return err;
    if (int err = posix_spawnattr_setsigmask(&attr_, &none)) return err;
    // Without these flags posix_spawn would ignore the two signal sets stored above.
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class SystemFiles final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override {
    const int fd = RetryInterrupted([&] { return open(path.c_str(), flags, static_cast<mode_t>(mode)); });
    return fd >= 0 ? fd : Failure();
  }
  // May return fewer bytes than asked for; 0 for a non-zero size means the end of the file.
  long Read(int fd, void* buffer, std::size_t size) override {
    const ssize_t n = RetryInterrupted([&] { return read(fd, buffer, size); });
    return n >= 0 ? static_cast<long>(n) : Failure();
  }
  // A short count is passed on as it is, so the caller has to write the rest.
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
    info = InfoOf(st);
    return 0;
  }
  int Fchmod(int fd, unsigned mode) override {
    return fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : Failure();
  }
  int Fchown(int fd, unsigned uid, unsigned gid) override {
    return fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : Failure();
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
      // readlink cuts a long target without an error, so a completely filled buffer may hold only
      // part of it. A count of 255 is accepted; 256 doubles the buffer to 512 and asks again.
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
  // An existing file at the new name is replaced in one step.
  int Rename(const std::string& from, const std::string& to) override {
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
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Clearing it before each call lets the return below tell the two apart.
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // A failure midway leaves the names read so far in the list.
    return errno == 0 ? 0 : Failure();
  }
  int GetCurrentFolder(std::string& path) override {
    std::string buffer(256, '\0');
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        // Cuts the buffer at the terminator that getcwd wrote, so path carries no trailing zero
        // bytes.
        buffer.resize(buffer.find('\0'));
        path = std::move(buffer);
        return 0;
      }
      // ERANGE means the path and its terminator did not fit: a path of 256 characters needs 257
      // bytes and succeeds with 512.
      if (errno != ERANGE) return Failure();
      buffer.assign(buffer.size() * 2, '\0');
    }
  }
  int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) override {
    CStringArray args(argv);
    CStringArray environment(env);
    SpawnAttributes attributes;
    if (int err = attributes.SetUpSignals()) return -err;
    pid_t child = 0;
    // glibc reports a failed exec in the child as posix_spawn's own result.
    if (int err = posix_spawn(&child, program.c_str(), nullptr, attributes.get(),
                              args.pointers.data(), environment.pointers.data())) {
      return -err;
    }
    // The child has started; however the wait ends (ECHILD when children
    // are reaped elsewhere), it is over for this program.
    int status = 0;
    // status is not passed on: a result of 0 says that the child started, not that it succeeded.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  // Built on the first call and shared by all callers; it holds no data of its own.
  static SystemFiles files;
  return files;
}

}  // namespace qx
