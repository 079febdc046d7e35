#pragma once
// The one wait of the programs: for descriptors to become ready, until a
// deadline, with the wake pipe always among them. Waiting for a key, for a
// descriptor to take bytes, for a child to end and for a line on standard
// error are each built on it.
//
// The wake pipe is the self-pipe of the process: a signal handler (the
// platform's) writes a byte into it, so that whatever wait is under way ends
// at once and the waiter can look at what was recorded.

#include <poll.h>

#include <chrono>
#include <span>

namespace qx::sys {

using Clock = std::chrono::steady_clock;
// The clock a deadline is measured on: the steady clock, or a test's own.
using NowFunction = Clock::time_point (*)();

// When a wait gives up: never, now (only what is ready already counts), or
// at a point on a clock.
class Deadline {
 public:
  static Deadline Never() { return Deadline(Kind::kNever, {}, nullptr); }
  static Deadline Now() { return Deadline(Kind::kNow, {}, nullptr); }
  static Deadline At(Clock::time_point at, NowFunction now = Clock::now) { return Deadline(Kind::kAt, at, now); }
  static Deadline After(std::chrono::milliseconds wait, NowFunction now = Clock::now) {
    return At(now() + wait, now);
  }
  // timeout_ms below 0: never; 0: now; else that many milliseconds from now.
  static Deadline AfterMs(int timeout_ms, NowFunction now = Clock::now);

  // The milliseconds left, rounded up: -1 for never, 0 once it has passed.
  // Never and now need no clock.
  int MsLeft() const;
  bool Passed() const { return MsLeft() == 0; }

  // Whether this deadline comes before other (on the same clock): now
  // before any point, never after all.
  bool Before(const Deadline& other) const;
  // The earlier of two deadlines (on the same clock).
  static Deadline Earlier(const Deadline& a, const Deadline& b);

 private:
  enum class Kind { kNever, kNow, kAt };
  Deadline(Kind kind, Clock::time_point at, NowFunction now) : kind_(kind), at_(at), now_(now) {}

  Kind kind_;
  Clock::time_point at_;
  NowFunction now_;
};

// A descriptor to wait for, and what it became.
struct Watch {
  int fd = -1;
  // POLLIN, POLLOUT or both; 0 waits only for its end (a hang-up, an error).
  short events = 0;
  // What the wait found (poll's revents).
  short ready = 0;

  bool Readable() const { return (ready & POLLIN) != 0; }
  bool Writable() const { return (ready & POLLOUT) != 0; }
  bool Ended() const { return (ready & (POLLHUP | POLLERR | POLLNVAL)) != 0; }
};

// How a wait ended. Nothing woken, nothing timed out and no error: a watch
// is ready.
struct Waited {
  bool woken = false;      // the wake descriptor was readable (it has been emptied)
  bool timed_out = false;  // the deadline passed with nothing ready
  int error = 0;           // -errno when the wait itself failed
};

// The most descriptors one wait watches, the wake descriptor aside.
inline constexpr std::size_t kMostWatches = 4;

int WakeFd() noexcept;

// Waits until a watch is ready, wake_fd (by default the wake pipe) is
// readable, or until passes; an interrupted wait goes on by itself. wake_fd
// must not block; below 0: none.
Waited Wait(std::span<Watch> watches, const Deadline& until, int wake_fd = WakeFd());
inline Waited Wait(Watch& watch, const Deadline& until, int wake_fd = WakeFd()) {
  return Wait(std::span<Watch>(&watch, 1), until, wake_fd);
}

// The wake pipe: made, not blocking, by whoever records events in a signal
// handler. Throws std::system_error when it cannot be made.
void OpenWakePipe();
// Closes it; safe to call twice.
void CloseWakePipe() noexcept;
// Its read end, or -1 while there is none.
int WakeFd() noexcept;
// Writes a byte into it, if there is one. Async-signal-safe.
void Wake() noexcept;
// Takes what a wake descriptor holds, with one read so that it cannot block;
// what is left over wakes the next wait at once.
void DrainWake(int fd = WakeFd()) noexcept;

}  // namespace qx::sys
