#include "qxsurvey/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/tty.h"
#include "qxsurvey/commands.h"

namespace qx::cli {

namespace {

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty() || path == "-") {
    fd_ = STDOUT_FILENO;
    path_ = "standard output";
    return;
  }
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) Fail(errno);
    owned_ = true;
    return;
  }
  temp_ = path + ".XXXXXX";
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temp_.clear();
    Fail(errno);
  }
  owned_ = true;
  const mode_t mode = exists ? info.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (::fchmod(fd_, mode) != 0) Fail(errno);
}

OutputFile::~OutputFile() {
  if (owned_) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::Write(std::string_view bytes) {
  if (!platform::WriteAll(fd_, bytes)) Fail(errno);
}

void OutputFile::Close() {
  if (!owned_) return;
  owned_ = false;
  if (::close(fd_) != 0) Fail(errno);
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail(errno);
    temp_.clear();
  }
}

void OutputFile::Fail(int error) const {
  throw CommandError("cannot write " + path_ + ": " + std::strerror(error));
}

}  // namespace qx::cli
