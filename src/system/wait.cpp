/*
 * Turns a deadline into poll timeouts and waits on the caller's descriptors plus one wake
 * descriptor. Wake writes a byte to the pipe; a Wait watching the read end then returns, drains it
 * and reports woken. Until OpenWakePipe has run, WakeFd gives -1 and a wait goes without it.
 */
#include "system/wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace qx::sys {

namespace {

// The write end, read by signal handlers; the read end, by the waits.
volatile std::sig_atomic_t g_wake_write = -1;
int g_wake_read = -1;

}  // namespace

Deadline Deadline::AfterMs(int timeout_ms, NowFunction now) {
  if (timeout_ms < 0) return Never();
  if (timeout_ms == 0) return Now();
  return After(std::chrono::milliseconds(timeout_ms), now);
}

int Deadline::MsLeft() const {
  switch (kind_) {
    case Kind::kNever: return -1;
    case Kind::kNow: return 0;
    case Kind::kAt: break;
  }
  // Rounded up so that a wait does not end early: 0.4 ms left gives 1, where 0 would count as
  // passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - now_());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
}

bool Deadline::Before(const Deadline& other) const {
  // Two nevers, or two nows, do not come before each other, so Earlier returns a on such a tie.
  if (kind_ == Kind::kNever || other.kind_ == Kind::kNow) return false;
  if (other.kind_ == Kind::kNever || kind_ == Kind::kNow) return true;
  return at_ < other.at_;
}

Deadline Deadline::Earlier(const Deadline& a, const Deadline& b) { return b.Before(a) ? b : a; }

Waited Wait(std::span<Watch> watches, const Deadline& until, int wake_fd) {
  if (watches.size() > kMostWatches) throw std::logic_error("too many descriptors for one wait");
  std::array<pollfd, kMostWatches + 1> fds{};
  std::size_t count = 0;
  for (const Watch& watch : watches) fds[count++] = pollfd{watch.fd, watch.events, 0};
  if (wake_fd >= 0) fds[count++] = pollfd{wake_fd, POLLIN, 0};
  for (;;) {
    // The time left is worked out anew on each pass, so signals that interrupt poll do not restart
    // the full wait.
    const int n = ::poll(fds.data(), count, until.MsLeft());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Waited{.woken = false, .timed_out = false, .error = -errno};
    for (std::size_t i = 0; i < watches.size(); ++i) watches[i].ready = fds[i].revents;
    // The wake descriptor was added last, so its result is at count - 1 and the watches keep their
    // own indices.
    const bool woken = wake_fd >= 0 && (fds[count - 1].revents & POLLIN) != 0;
    if (woken) DrainWake(wake_fd);
    return Waited{.woken = woken, .timed_out = n == 0, .error = 0};
  }
}

void OpenWakePipe() {
  if (g_wake_read >= 0) return;
  std::array<int, 2> ends{};
  // Neither end blocks: a handler must not hang on a full pipe, nor DrainWake on an empty one.
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  g_wake_read = ends[0];
  g_wake_write = ends[1];
}

void CloseWakePipe() noexcept {
  // A handler that runs from now on finds no pipe to write to.
  const int write_end = g_wake_write;
  g_wake_write = -1;
  if (write_end >= 0) ::close(write_end);
  if (g_wake_read >= 0) ::close(g_wake_read);
  g_wake_read = -1;
}

int WakeFd() noexcept { return g_wake_read; }

void Wake() noexcept {
  const int fd = g_wake_write;
  if (fd < 0) return;
  const char byte = 0;
  const ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe wakes the wait all the same
  static_cast<void>(ignored);
}

void DrainWake(int fd) noexcept {
  if (fd < 0) return;
  std::array<char, 256> sink{};
  const ssize_t ignored = ::read(fd, sink.data(), sink.size());
  static_cast<void>(ignored);
}

}  // namespace qx::sys
