#pragma once
// The seam to the operating system's files, so tests can inject faults.
// (Child processes have a seam of their own: storage/child_processes.h.)
//
// Each call mirrors one POSIX call. Calls that give a count or a descriptor
// return it (>= 0) on success; every call returns -errno on failure, never
// sets errno for the caller, and retries EINTR itself.

#include <cstddef>
#include <string>
#include <vector>

namespace qx::sys {

// What stat tells about a file.
struct FileInfo {
  unsigned mode = 0;  // st_mode: type and permission bits
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned long links = 0;  // st_nlink
  long long size = 0;       // st_size
  unsigned long long device = 0;  // st_dev and st_ino: which file it is
  unsigned long long inode = 0;
  bool IsFolder() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, int flags, unsigned mode) = 0;
  virtual long Read(int fd, void* buffer, std::size_t size) = 0;
  virtual long PRead(int fd, void* buffer, std::size_t size, long long offset) = 0;
  virtual long Write(int fd, const void* buffer, std::size_t size) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, FileInfo& info) = 0;
  virtual int Fchmod(int fd, unsigned mode) = 0;
  virtual int Fchown(int fd, unsigned uid, unsigned gid) = 0;
  virtual long PWrite(int fd, const void* buffer, std::size_t size, long long offset) = 0;
  virtual int Ftruncate(int fd, long long size) = 0;
  // Reserves the disk space of the bytes 0 to size (posix_fallocate).
  virtual int Fallocate(int fd, long long size) = 0;
  // The extended attributes of an open file (ACLs among them), by name.
  virtual int ListXattrs(int fd, std::vector<std::string>& names) = 0;
  virtual int GetXattr(int fd, const std::string& name, std::string& value) = 0;
  virtual int SetXattr(int fd, const std::string& name, const std::string& value) = 0;
  // Gives fd, a file opened with O_TMPFILE, the name path; -EEXIST when
  // something is there already.
  virtual int LinkUnnamed(int fd, const std::string& path) = 0;
  // The effective user and the file-creation mask of the process.
  virtual unsigned UserId() = 0;
  virtual unsigned CreationMask() = 0;

  virtual int Stat(const std::string& path, FileInfo& info) = 0;   // follows links
  virtual int Lstat(const std::string& path, FileInfo& info) = 0;  // does not
  virtual int ReadLink(const std::string& path, std::string& target) = 0;
  virtual int Access(const std::string& path, int mode) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // The names in a folder, "." and ".." left out.
  virtual int ListFolder(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int GetCurrentFolder(std::string& path) = 0;
};

// The real one.
FileSystem& SystemFileSystem();

}  // namespace qx::sys
