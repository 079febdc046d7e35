#pragma once
// An open file descriptor with one owner, closed when the owner goes. It is
// closed through the file seam it was opened through, so that a test's
// faults and counts see the close too; by default through the system's own.

namespace qx::sys {

class FileSystem;

class UniqueFd {
 public:
  UniqueFd() = default;
  // Closed by the system.
  explicit UniqueFd(int fd) : fd_(fd) {}
  // Closed by files.
  UniqueFd(int fd, FileSystem& files) : fd_(fd), files_(&files) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()), files_(other.files_) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1);
  // Closes now: 0, or -errno when close reported a failure (the descriptor
  // is gone either way). Nothing held: 0.
  int Close();

 private:
  int fd_ = -1;
  FileSystem* files_ = nullptr;  // none: the system's own
};

}  // namespace qx::sys
