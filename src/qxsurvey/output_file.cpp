#include "qxsurvey/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/tty.h"
#include "qxsurvey/commands.h"

namespace qx::cli {

namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The folder holding PATH, for syncing a rename into it.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

OutputFile::TempName::~TempName() {
  if (!path.empty()) ::unlink(path.c_str());
}

OutputFile::Descriptor::~Descriptor() {
  if (owned) ::close(fd);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty() || path == "-") {
    fd_.fd = STDOUT_FILENO;
    path_ = "standard output";
    return;
  }
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    fd_.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_.fd < 0) Fail(errno);
    fd_.owned = true;
    return;
  }
  std::string temp = path + ".XXXXXX";
  fd_.fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_.fd < 0) Fail(errno);
  fd_.owned = true;
  temp_.path = std::move(temp);
  const mode_t mode = exists ? info.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (::fchmod(fd_.fd, mode) != 0) Fail(errno);
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::string_view bytes) {
  if (!platform::WriteAll(fd_.fd, bytes)) Fail(errno);
}

void OutputFile::Close() {
  if (!fd_.owned) return;
  // The bytes reach the disk before the name points at them.
  if (!temp_.path.empty() && ::fsync(fd_.fd) != 0) Fail(errno);
  fd_.owned = false;
  if (::close(fd_.fd) != 0) Fail(errno);
  if (temp_.path.empty()) return;
  if (::rename(temp_.path.c_str(), path_.c_str()) != 0) Fail(errno);
  temp_.path.clear();
  // And the rename itself, where the folder can be opened and synced; the
  // file is complete either way, so a folder that cannot be is no failure.
  const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

void OutputFile::Fail(int error) const {
  throw CommandError("cannot write " + path_ + ": " + std::strerror(error));
}

}  // namespace qx::cli
