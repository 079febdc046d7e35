/*
 * Each override hands its arguments to the wrapped file system and returns that result unchanged,
 * so error values and filled-in output parameters reach the caller as they were given. The class
 * keeps no state beyond the reference to the wrapped object. A derived double replaces the calls
 * it cares about and reaches the wrapped object through the same reference, as FaultyFileSystem
 * does; calls it leaves alone, such as Unlink or Fchown there, still come through here.
 */
#pragma once
// A file system that passes every call to another one (the real one by
// default): the base of the test doubles that change a few calls.

#include <string>
#include <vector>

#include "system/file_system.h"

namespace qx::test {

class ForwardingFileSystem : public sys::FileSystem {
 public:
  // Only a reference is kept, so a file system passed in must outlive this object.
  explicit ForwardingFileSystem(sys::FileSystem& real = sys::SystemFileSystem()) : real_(real) {}

  int Open(const std::string& path, int flags, unsigned mode) override { return real_.Open(path, flags, mode); }
  long Read(int fd, void* buffer, std::size_t size) override { return real_.Read(fd, buffer, size); }
  long PRead(int fd, void* buffer, std::size_t size, long long offset) override {
    return real_.PRead(fd, buffer, size, offset);
  }
  long Write(int fd, const void* buffer, std::size_t size) override { return real_.Write(fd, buffer, size); }
  int Fsync(int fd) override { return real_.Fsync(fd); }
  int Close(int fd) override { return real_.Close(fd); }
  int Fstat(int fd, sys::FileInfo& info) override { return real_.Fstat(fd, info); }
  int Fchmod(int fd, unsigned mode) override { return real_.Fchmod(fd, mode); }
  int Fchown(int fd, unsigned uid, unsigned gid) override { return real_.Fchown(fd, uid, gid); }
  // Write and PWrite forward separately, so a double that changes writing has to override both;
  // FaultyFileSystem applies its write limit in each.
  long PWrite(int fd, const void* buffer, std::size_t size, long long offset) override {
    return real_.PWrite(fd, buffer, size, offset);
  }
  int Ftruncate(int fd, long long size) override { return real_.Ftruncate(fd, size); }
  int Fallocate(int fd, long long size) override { return real_.Fallocate(fd, size); }
  int ListXattrs(int fd, std::vector<std::string>& names) override { return real_.ListXattrs(fd, names); }
  int GetXattr(int fd, const std::string& name, std::string& value) override {
    return real_.GetXattr(fd, name, value);
  }
  int SetXattr(int fd, const std::string& name, const std::string& value) override {
    return real_.SetXattr(fd, name, value);
  }
  int LinkUnnamed(int fd, const std::string& path) override { return real_.LinkUnnamed(fd, path); }
  unsigned UserId() override { return real_.UserId(); }
  unsigned CreationMask() override { return real_.CreationMask(); }
  int Stat(const std::string& path, sys::FileInfo& info) override { return real_.Stat(path, info); }
  // Lstat does not go through Stat, so a kStat fault in FaultyFileSystem leaves it, like Fstat,
  // unaffected.
  int Lstat(const std::string& path, sys::FileInfo& info) override { return real_.Lstat(path, info); }
  int ReadLink(const std::string& path, std::string& target) override { return real_.ReadLink(path, target); }
  int Access(const std::string& path, int mode) override { return real_.Access(path, mode); }
  int Rename(const std::string& from, const std::string& to) override { return real_.Rename(from, to); }
  int Unlink(const std::string& path) override { return real_.Unlink(path); }
  int ListFolder(const std::string& path, std::vector<std::string>& names) override {
    return real_.ListFolder(path, names);
  }
  int GetCurrentFolder(std::string& path) override { return real_.GetCurrentFolder(path); }

 protected:
  // Protected so that an override can do its own work and then make the underlying call.
  sys::FileSystem& real_;
};

}  // namespace qx::test
