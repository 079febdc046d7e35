#pragma once
// Helpers of the storage tests: a scratch folder that is the current folder
// while a test runs, and a file system that fails chosen calls.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/fatal.h"
#include "support/fatal_of.h"
#include "storage/child_processes.h"
#include "system/file_system.h"
#include "support/forwarding_file_system.h"
#include "support/scratch_folder.h"

namespace qx::test {

// The calls of sys::FileSystem a fault can be put on.
enum class Call {
  kOpen, kRead, kWrite, kFsync, kClose, kRename, kStat, kAccess, kSpawn,
  kPWrite, kFtruncate, kFallocate, kSetXattr, kLink, kListFolder,
};

// One call that is to fail: the n-th call of its kind (counting from 1)
// whose path contains path_part (for calls on a descriptor, the path it was
// opened with; for opens, only those made with all of open_flags).
struct Fault {
  Fault(Call c, int e, int n = 1, std::string part = "", int flags = 0)
      : call(c), err(e), nth(n), path_part(std::move(part)), open_flags(flags) {}
  Call call;
  int err;
  int nth;
  std::string path_part;
  int open_flags;
};

// Passes every call to the real file system, and every child to the real
// process start, unless a fault says otherwise; keeps count of what is open
// and of the children started.
class FaultyFileSystem final : public ForwardingFileSystem, public ChildProcesses {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  void Inject(Fault fault) { faults_.push_back(Pending{fault, 0}); }
  // Each write takes at most this many bytes.
  void LimitWrites(std::size_t bytes) { write_limit_ = bytes; }
  // What GetCurrentFolder answers instead of the real current folder.
  void PretendCurrentFolder(std::string path) { current_folder_ = std::move(path); }

  std::size_t open_count() const { return open_.size(); }
  const std::vector<std::string>& opened() const { return opened_; }
  // Each successful open: its path, flags and mode.
  struct Opened {
    std::string path;
    int flags;
    unsigned mode;
  };
  const std::vector<Opened>& opens() const { return opens_; }
  // Each mode a descriptor was given by Fchmod, with the bytes written to it
  // by then.
  struct ModeChange {
    unsigned mode;
    std::size_t bytes_written;
  };
  const std::vector<ModeChange>& mode_changes() const { return mode_changes_; }
  // What UserId answers instead of the real user.
  void PretendUser(unsigned uid) { user_ = uid; }
  // Calls run just before the next Write, once (another process's look).
  void BeforeFirstWrite(std::function<void(int fd)> look) { before_write_ = std::move(look); }
  struct Spawned {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  const std::vector<Spawned>& spawned() const { return spawned_; }

  int Open(const std::string& path, int flags, unsigned mode) override {
    if (int err = Check(Call::kOpen, path, flags)) return -err;
    const int fd = real_.Open(path, flags, mode);
    if (fd >= 0) {
      open_[fd] = path;
      opened_.push_back(path);
      opens_.push_back(Opened{path, flags, mode});
      written_[fd] = 0;
    }
    return fd;
  }
  long Read(int fd, void* buffer, std::size_t size) override {
    if (int err = Check(Call::kRead, PathOf(fd))) return -err;
    return real_.Read(fd, buffer, size);
  }
  long PRead(int fd, void* buffer, std::size_t size, long long offset) override {
    if (int err = Check(Call::kRead, PathOf(fd))) return -err;
    return real_.PRead(fd, buffer, size, offset);
  }
  long Write(int fd, const void* buffer, std::size_t size) override {
    if (int err = Check(Call::kWrite, PathOf(fd))) return -err;
    if (before_write_) std::exchange(before_write_, nullptr)(fd);
    const long got = real_.Write(fd, buffer, write_limit_ ? std::min(size, write_limit_) : size);
    if (got > 0) written_[fd] += static_cast<std::size_t>(got);
    return got;
  }
  long PWrite(int fd, const void* buffer, std::size_t size, long long offset) override {
    if (int err = Check(Call::kPWrite, PathOf(fd))) return -err;
    return real_.PWrite(fd, buffer, write_limit_ ? std::min(size, write_limit_) : size, offset);
  }
  int Ftruncate(int fd, long long size) override {
    if (int err = Check(Call::kFtruncate, PathOf(fd))) return -err;
    return real_.Ftruncate(fd, size);
  }
  int Fallocate(int fd, long long size) override {
    if (int err = Check(Call::kFallocate, PathOf(fd))) return -err;
    return real_.Fallocate(fd, size);
  }
  int SetXattr(int fd, const std::string& name, const std::string& value) override {
    if (int err = Check(Call::kSetXattr, name)) return -err;
    return real_.SetXattr(fd, name, value);
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    if (int err = Check(Call::kLink, path)) return -err;
    const int got = real_.LinkUnnamed(fd, path);
    if (got == 0) open_[fd] = path;
    return got;
  }
  unsigned UserId() override { return user_ ? *user_ : real_.UserId(); }
  int Fsync(int fd) override {
    if (int err = Check(Call::kFsync, PathOf(fd))) return -err;
    return real_.Fsync(fd);
  }
  int Close(int fd) override {
    const std::string path = PathOf(fd);
    open_.erase(fd);
    const int got = real_.Close(fd);  // the descriptor goes even when close fails
    if (int err = Check(Call::kClose, path)) return -err;
    return got;
  }
  int Fchmod(int fd, unsigned mode) override {
    mode_changes_.push_back(ModeChange{mode, written_[fd]});
    return real_.Fchmod(fd, mode);
  }
  int Stat(const std::string& path, sys::FileInfo& info) override {
    if (int err = Check(Call::kStat, path)) return -err;
    return real_.Stat(path, info);
  }
  int Access(const std::string& path, int mode) override {
    if (int err = Check(Call::kAccess, path)) return -err;
    return real_.Access(path, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (int err = Check(Call::kRename, to)) return -err;
    return real_.Rename(from, to);
  }
  int ListFolder(const std::string& path, std::vector<std::string>& names) override {
    if (int err = Check(Call::kListFolder, path)) return -err;
    return real_.ListFolder(path, names);
  }
  int GetCurrentFolder(std::string& path) override {
    if (current_folder_) {
      path = *current_folder_;
      return 0;
    }
    return real_.GetCurrentFolder(path);
  }
  int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, const StopWatch& stop) override {
    spawned_.push_back(Spawned{program, argv, env});
    if (int err = Check(Call::kSpawn, program)) return -err;
    return SystemChildProcesses().SpawnAndWait(program, argv, env, stop);
  }

 private:
  struct Pending {
    Fault fault;
    int seen;
  };

  std::string PathOf(int fd) const {
    const auto it = open_.find(fd);
    return it == open_.end() ? std::string() : it->second;
  }

  // The errno value of the fault that hits this call, or 0.
  int Check(Call call, const std::string& path, int flags = 0) {
    for (Pending& pending : faults_) {
      const Fault& f = pending.fault;
      if (f.call != call || path.find(f.path_part) == std::string::npos) continue;
      if ((flags & f.open_flags) != f.open_flags) continue;
      if (++pending.seen == f.nth) return f.err;
    }
    return 0;
  }

  std::vector<Pending> faults_;
  std::size_t write_limit_ = 0;
  std::optional<std::string> current_folder_;
  std::map<int, std::string> open_;
  std::vector<std::string> opened_;
  std::vector<Spawned> spawned_;
  std::vector<Opened> opens_;
  std::vector<ModeChange> mode_changes_;
  std::map<int, std::size_t> written_;
  std::optional<unsigned> user_;
  std::function<void(int)> before_write_;
};

}  // namespace qx::test
