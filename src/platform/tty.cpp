#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "console/key.h"
#include "console/stop.h"
#include "platform/signals.h"

namespace qx::platform {

namespace {

bool g_tty_open = false;

tcflag_t Flags(unsigned bits) { return static_cast<tcflag_t>(bits); }

termios RawModes(termios t) {
  // Keys arrive byte for byte, unechoed, untranslated: Enter stays CR and
  // Ctrl+J stays LF, Ctrl+C/S/Q/V/Z are keys, not signals or flow control.
  t.c_iflag &= ~Flags(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  // Output goes out as sent: the presenter writes explicit cursor moves.
  t.c_oflag &= ~Flags(OPOST);
  t.c_lflag &= ~Flags(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  t.c_cflag &= ~Flags(CSIZE | PARENB);
  t.c_cflag |= Flags(CS8);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// The modes change at once: Linux processes output when it is written, so
// bytes still queued for a slow (or stalled) terminal need no wait.
bool SetTermios(int fd, const termios& modes) {
  while (tcsetattr(fd, TCSANOW, &modes) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

constexpr auto kEscapeTimeout = std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMs);
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

// ---------------------------------------------------------------------------

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, -1);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (p.revents & POLLOUT) == 0 && (p.revents & kGoneEvents) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------------------

Tty::Tty(const char* path, bool utf8, TerminalCaps caps, NoticeWording notice, NowFunction now)
    : presenter_(utf8 ? GlyphMode::kUtf8 : GlyphMode::kAscii, std::move(caps)),
      decoder_(utf8),
      now_(now),
      notice_(std::move(notice)) {
  if (g_tty_open) throw std::logic_error("a terminal is open already");
  // Not blocking: a terminal that stops reading must not hold up a stop.
  fd_.reset(::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd_.get() < 0) throw std::system_error(errno, std::generic_category(), path);
  if (tcgetattr(fd_.get(), &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  raw_ = RawModes(saved_);

  // What a crash handler needs, prepared before the first handler exists.
  signals::Clear();
  signals::SetCrashTerminal(fd_.get(), saved_);
  PrepareCrashBytes();
  g_tty_open = true;
  open_ = true;
  try {
    signals::Install();
    if (!SetTermios(fd_.get(), raw_)) {
      throw std::system_error(errno, std::generic_category(), "tcsetattr");
    }
    ReadSize();
    // Goes out with the first screen, in the same write.
    pending_ = presenter_.Start() + (too_small_ ? presenter_.Notice(cols_, rows_, notice_) : std::string());
  } catch (...) {
    Close();
    throw;
  }
}

Tty::~Tty() { Close(); }

void Tty::Close() noexcept {
  if (!open_) return;
  open_ = false;
  GiveBack(Handover::kEnd);
  signals::SetCrashTerminal(-1, saved_);
  signals::Remove();
  fd_.reset();
  g_tty_open = false;
}

// ---------------------------------------------------------------------------

std::pair<int, int> Tty::ExitPlace() const {
  if (too_small_) {
    return {static_cast<int>(SizeNotice(cols_, rows_, notice_).size()) + 1, 1};
  }
  const int row = last_screen_.cursor_row;
  // The shell carries on on a row of its own.
  if (last_screen_.cursor_col > 1) return {row + 1, 1};
  return {row, 1};
}

void Tty::PrepareCrashBytes() {
  if (!started_) {
    crash_place_.reset();
    signals::SetCrashBytes({});
    return;
  }
  // The bytes depend on the exit place alone: most writes leave it as it was.
  const std::pair<int, int> place = ExitPlace();
  if (place == crash_place_) return;
  crash_place_ = place;
  signals::SetCrashBytes(presenter_.GiveBack(place.first, place.second));
}

int Tty::MsUntil(Clock::time_point then) const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - now_());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
}

// ---------------------------------------------------------------------------
// Giving the terminal back and taking it again

void Tty::GiveBack(Handover how) {
  pending_.clear();
  bell_ = false;
  if (started_ && !gone_) {
    std::string out = cut_ ? std::string(Presenter::Cancel()) : std::string();
    if (how == Handover::kChild) {
      // The child gets the terminal as the program found it, with the
      // cursor shown as an underline where the console's cursor is.
      out += presenter_.HandOver(last_screen_.cursor_row, std::min(last_screen_.cursor_col, kCols));
    } else {
      const auto [row, col] = ExitPlace();
      out += presenter_.GiveBack(row, col);
    }
    const SendEnd end =
        Send(out, now_() + std::chrono::milliseconds(kGiveBackBoundMs), false);
    if (end == SendEnd::kGone) gone_ = true;
    if (end == SendEnd::kTimedOut) cut_ = true;
  }
  SetTermios(fd_.get(), saved_);
}

void Tty::TakeBack(Handover how) {
  SetTermios(fd_.get(), raw_);
  ReadSize();
  presenter_.Invalidate();
  if (how != Handover::kChild) return;  // the caller repaints
  // The child may have changed modes that the program relies on; the next
  // update draws everything.
  std::string out(Presenter::ChildModesReset());
  out += presenter_.Start();
  if (too_small_) out += presenter_.Notice(cols_, rows_, notice_);
  Write(out);
}

void Tty::RepaintAll() {
  presenter_.Invalidate();
  // The terminal may have reset its scroll region and lost what it showed:
  // start afresh and draw the whole grid (or the notice).
  std::string out = presenter_.Start();
  if (too_small_) {
    out += presenter_.Notice(cols_, rows_, notice_);
  } else if (have_screen_) {
    out += presenter_.Update(last_screen_);  // a full paint clears first
  } else {
    out += Presenter::Blank();
  }
  Write(out);
}

// ---------------------------------------------------------------------------
// Writing

Tty::SendEnd Tty::Send(std::string_view data, std::optional<Clock::time_point> deadline,
                       bool stop_ends) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n > 0) {
      started_ = true;
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stop_ends && signals::FirstStop() != 0) return SendEnd::kStopped;
      int wait = -1;
      if (deadline) {
        wait = MsUntil(*deadline);
        if (wait == 0) return SendEnd::kTimedOut;
      }
      std::array<pollfd, 2> fds = {pollfd{fd_.get(), POLLOUT, 0},
                                   pollfd{signals::WakeFd(), POLLIN, 0}};
      const int r = ::poll(fds.data(), fds.size(), wait);
      if (r < 0 && errno != EINTR) return SendEnd::kGone;
      if (r > 0 && (fds[1].revents & POLLIN) != 0) signals::DrainWake();
      if (r > 0 && (fds[0].revents & POLLOUT) == 0 && (fds[0].revents & kGoneEvents) != 0) {
        return SendEnd::kGone;
      }
      continue;
    }
    return SendEnd::kGone;
  }
  return SendEnd::kDone;
}

void Tty::Write(std::string_view bytes) {
  std::string out = std::move(pending_);
  pending_.clear();
  out.append(bytes);
  if (bell_) out += Presenter::Bell();
  bell_ = false;
  if (out.empty() || gone_) return;
  switch (Send(out, std::nullopt, true)) {
    case SendEnd::kDone: break;
    case SendEnd::kGone: gone_ = true; break;
    case SendEnd::kStopped:
    case SendEnd::kTimedOut:
      cut_ = true;
      throw SignalStop{signals::FirstStop()};
  }
  PrepareCrashBytes();
}

// ---------------------------------------------------------------------------
// Signals and size

void Tty::ReadSize() {
  winsize ws{};
  if (::ioctl(fd_.get(), TIOCGWINSZ, &ws) == 0) {
    cols_ = ws.ws_col;
    rows_ = ws.ws_row;
  } else {
    cols_ = rows_ = 0;
  }
  // A terminal that reports no size (0x0) is taken to be large enough.
  too_small_ = cols_ > 0 && rows_ > 0 && (cols_ < kCols || rows_ < kRows);
}

void Tty::HandleSignals(bool may_throw) {
  // Called before every wait and update: costs no system call unless a
  // handler ran. The self-pipe is emptied here, or where poll() finds it
  // readable.
  if (!signals::AnyRecorded()) return;
  signals::DrainWake();
  if (!suspended_) {
    bool repaint = false;
    if (signals::TakeJobStop()) {
      GiveBack(Handover::kJobStop);
      raise(SIGSTOP);
      // Running again: take the terminal back whether or not SIGCONT was
      // seen.
      signals::TakeContinue();
      TakeBack(Handover::kJobStop);
      repaint = true;
    }
    if (signals::TakeContinue()) {
      // Continued after a stop from outside (SIGSTOP): the modes may have
      // been changed meanwhile.
      TakeBack(Handover::kJobStop);
      repaint = true;
    }
    if (signals::TakeResize()) {
      const int old_cols = cols_;
      const int old_rows = rows_;
      ReadSize();
      repaint = repaint || old_cols != cols_ || old_rows != rows_;
    }
    if (repaint) RepaintAll();
  }
  if (may_throw && signals::FirstStop() != 0) throw SignalStop{signals::FirstStop()};
}

int Tty::PendingStop() noexcept { return signals::FirstStop(); }

int Tty::WakeFd() const { return signals::WakeFd(); }

// ---------------------------------------------------------------------------
// The port

void Tty::Present(const Screen& screen) {
  if (!open_) return;
  HandleSignals(false);
  last_screen_ = screen;
  last_screen_.scrolls = 0;
  last_screen_.bell = false;
  have_screen_ = true;
  if (suspended_) return;
  if (screen.bell) bell_ = true;
  // While the notice is shown only the display waits; a beep still sounds.
  Write(too_small_ ? std::string() : presenter_.Update(screen));
}

void Tty::TakeEvents() {
  while (decoder_.HasEvent()) {
    InputEvent event = decoder_.TakeEvent();
    if (event.kind == InputEvent::Kind::kUnmappable) {
      bell_ = true;
    } else if (too_small_ && notice_.ctrl_c_leaves && event.key == Key::Char(keychar::kCtrlC)) {
      // The notice's way out: as SIGINT would.
      signals::RecordStop(SIGINT);
    } else {
      keys_.push_back(event.key);
    }
  }
}

void Tty::ReadInput() {
  std::array<char, 4096> buffer;  // not cleared: read() fills what is used
  ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  if (n > 0) {
    decoder_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // The Escape timer runs from the last byte of a sequence half read.
    if (decoder_.Pending()) last_input_ = now_();
    TakeEvents();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // End of file or EIO: the terminal has gone away.
  throw SignalStop{SIGHUP};
}

std::optional<Key> Tty::Wait(bool take_key, int timeout_ms) {
  // A check without waiting needs no clock.
  const Clock::time_point deadline =
      timeout_ms > 0 ? now_() + std::chrono::milliseconds(timeout_ms) : Clock::time_point{};
  for (;;) {
    HandleSignals(true);
    if (gone_) throw SignalStop{SIGHUP};
    // While the notice is shown keys wait, in order, for a terminal large
    // enough to show what they do.
    if (take_key && !keys_.empty() && !too_small_) {
      Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Block without a limit unless a sequence is half read or the caller
    // asked for one.
    int wait = -1;
    if (take_key && decoder_.Pending()) wait = MsUntil(last_input_ + kEscapeTimeout);
    if (timeout_ms >= 0) {
      const int left = timeout_ms == 0 ? 0 : MsUntil(deadline);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // A beep waiting for the next write goes out now. Before the first
    // screen, a check for a key without waiting leaves the start sequence
    // to that screen's update, so that the first frame is one write.
    if (!take_key || wait != 0 || have_screen_) Write("");
    if (!take_key && wait == 0) return std::nullopt;  // the pause is over
    // A check without waiting looks at the terminal alone: the signals were
    // looked at just now. A pause watches the terminal only for a hang-up:
    // typed keys stay queued.
    std::array<pollfd, 2> fds = {pollfd{fd_.get(), static_cast<short>(take_key ? POLLIN : 0), 0},
                                 pollfd{signals::WakeFd(), POLLIN, 0}};
    const int n = ::poll(fds.data(), wait == 0 ? 1 : fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if ((fds[1].revents & POLLIN) != 0) signals::DrainWake();
    if (n == 0) {
      if (!take_key) continue;
      if (decoder_.Pending() && now_() >= last_input_ + kEscapeTimeout) {
        decoder_.Timeout();
        TakeEvents();
        continue;
      }
      if (timeout_ms == 0 || (timeout_ms > 0 && now_() >= deadline)) return std::nullopt;
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      ReadInput();
    } else if ((fds[0].revents & kGoneEvents) != 0) {
      throw SignalStop{SIGHUP};
    }
  }
}

std::optional<Key> Tty::ReadKey(int timeout_ms) {
  if (!open_) throw SignalStop{SIGHUP};
  return Wait(true, timeout_ms);
}

void Tty::Pause(int ms) {
  if (!open_) return;
  Wait(false, std::max(ms, 0));
}

void Tty::DiscardInput() {
  if (!open_) return;
  tcflush(fd_.get(), TCIFLUSH);
  decoder_.Reset();
  keys_.clear();
}

void Tty::Suspend() {
  if (!open_ || suspended_) return;
  GiveBack(Handover::kChild);
  // While the child runs, a job-control stop stops the program with it.
  signals::SetJobStopDefault(true);
  suspended_ = true;
}

void Tty::Resume() {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  signals::SetJobStopDefault(false);
  // Every stop signal that came meanwhile stays recorded: the child runs
  // in a process group of its own, so a Ctrl+C typed then was meant for
  // the program.
  TakeBack(Handover::kChild);
}

}  // namespace qx::platform
