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

// Milliseconds until then, rounded up, at least 0, at most INT_MAX.
int MsUntil(std::chrono::steady_clock::time_point then) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(then - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 0x7fffffff));
}

constexpr auto kEscapeTimeout = std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMs);
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL;
// Cancels an escape sequence that a cut write left half sent.
constexpr std::string_view kCancel = "\x18";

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

Tty::Tty(const char* path, bool utf8, TerminalCaps caps, NoticeWording notice)
    : presenter_(utf8 ? GlyphMode::kUtf8 : GlyphMode::kAscii, std::move(caps)),
      decoder_(utf8),
      notice_(std::move(notice)) {
  if (g_tty_open) throw std::logic_error("a terminal is open already");
  // Not blocking: a terminal that stops reading must not hold up a stop.
  fd_.reset(::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd_.get() < 0) throw std::system_error(errno, std::generic_category(), path);
  if (tcgetattr(fd_.get(), &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  wake_read_.reset(pipe_fds[0]);
  wake_write_.reset(pipe_fds[1]);
  raw_ = RawModes(saved_);

  // What a crash handler needs, prepared before the first handler exists.
  signals::Clear();
  signals::SetCrashTerminal(fd_.get(), saved_);
  PrepareCrashBytes();
  g_tty_open = true;
  open_ = true;
  try {
    signals::Install(wake_write_.get());
    if (!SetTermios(fd_.get(), raw_)) {
      throw std::system_error(errno, std::generic_category(), "tcsetattr");
    }
    ReadSize();
    // Goes out with the first screen, in the same write.
    pending_ = presenter_.Start() +
               (too_small_ ? presenter_.Notice(cols_, rows_, notice_) : std::string());
  } catch (...) {
    Close();
    throw;
  }
}

Tty::~Tty() { Close(); }

void Tty::Close() noexcept {
  if (!open_) return;
  open_ = false;
  pending_.clear();
  GiveBack();
  signals::SetCrashTerminal(-1, saved_);
  signals::Remove();
  fd_.reset();
  wake_read_.reset();
  wake_write_.reset();
  g_tty_open = false;
}

void Tty::EmergencyRestore() noexcept { signals::EmergencyRestore(); }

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
    signals::SetCrashBytes({});
    return;
  }
  const auto [row, col] = ExitPlace();
  signals::SetCrashBytes(presenter_.GiveBack(row, col));
}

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
                                   pollfd{wake_read_.get(), POLLIN, 0}};
      const int r = ::poll(fds.data(), fds.size(), wait);
      if (r < 0 && errno != EINTR) return SendEnd::kGone;
      if (r > 0 && (fds[1].revents & POLLIN) != 0) DrainWakePipe();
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

void Tty::GiveBack() {
  if (started_ && !gone_) {
    const auto [row, col] = ExitPlace();
    std::string out = cut_ ? std::string(kCancel) : std::string();
    out += presenter_.GiveBack(row, col);
    if (Send(out, Clock::now() + std::chrono::milliseconds(kGiveBackBoundMs), false) ==
        SendEnd::kGone) {
      gone_ = true;
    }
  }
  SetTermios(fd_.get(), saved_);
}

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
    out += "\x1b[H\x1b[2J";
  }
  Write(out);
}

void Tty::StopForJobControl() {
  pending_.clear();
  GiveBack();
  raise(SIGSTOP);
  // Running again: take the terminal back whether or not SIGCONT was seen.
  SetTermios(fd_.get(), raw_);
  ReadSize();
  RepaintAll();
}

void Tty::HandleSignals(bool may_throw) {
  // Called before every wait and update: costs no system call unless a
  // handler ran. The self-pipe is emptied here, or where poll() finds it
  // readable.
  if (!signals::AnyRecorded()) return;
  DrainWakePipe();
  if (!suspended_) {
    bool repaint = false;
    if (signals::TakeJobStop()) {
      StopForJobControl();
      signals::TakeContinue();
    }
    if (signals::TakeContinue()) {
      SetTermios(fd_.get(), raw_);
      ReadSize();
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

void Tty::DrainWakePipe() noexcept {
  std::array<char, 64> sink{};
  while (::read(wake_read_.get(), sink.data(), sink.size()) > 0) {
  }
}

// ---------------------------------------------------------------------------

void Tty::Present(const Screen& screen) {
  if (!open_) return;
  HandleSignals(false);
  last_screen_ = screen;
  last_screen_.scrolls = 0;
  last_screen_.bell = false;
  have_screen_ = true;
  if (suspended_) return;
  if (too_small_) {
    // Only the display waits; a beep still sounds.
    Write(screen.bell ? "\a" : "");
    return;
  }
  Write(presenter_.Update(screen));
}

void Tty::TakeEvents() {
  while (decoder_.HasEvent()) {
    InputEvent event = decoder_.TakeEvent();
    if (event.kind == InputEvent::Kind::kUnmappable) {
      if (pending_.find('\a') == std::string::npos) pending_ += '\a';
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
    if (decoder_.Pending()) last_input_ = Clock::now();
    TakeEvents();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // End of file or EIO: the terminal has gone away.
  throw SignalStop{SIGHUP};
}

std::optional<Key> Tty::ReadKey(int timeout_ms) {
  if (!open_) throw SignalStop{SIGHUP};
  // A check without waiting needs no clock.
  const Clock::time_point deadline =
      timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms) : Clock::time_point{};
  for (;;) {
    HandleSignals(true);
    if (gone_) throw SignalStop{SIGHUP};
    // While the notice is shown keys wait, in order, for a terminal large
    // enough to show what they do.
    if (!keys_.empty() && !too_small_) {
      Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // Block without a limit unless a sequence is half read or the caller
    // asked for one.
    int wait = -1;
    if (decoder_.Pending()) wait = MsUntil(last_input_ + kEscapeTimeout);
    if (timeout_ms >= 0) {
      int left = timeout_ms == 0 ? 0 : MsUntil(deadline);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // A beep waiting for the next write goes out now. Before the first
    // screen, a check without waiting leaves the start sequence to that
    // screen's update, so that the first frame is one write.
    if (wait != 0 || have_screen_) Write("");
    // A check without waiting looks at the terminal alone: the signals were
    // looked at just now.
    std::array<pollfd, 2> fds = {pollfd{fd_.get(), POLLIN, 0}, pollfd{wake_read_.get(), POLLIN, 0}};
    int n = ::poll(fds.data(), wait == 0 ? 1 : fds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if ((fds[1].revents & POLLIN) != 0) DrainWakePipe();
    if (n == 0) {
      if (decoder_.Pending() && Clock::now() >= last_input_ + kEscapeTimeout) {
        decoder_.Timeout();
        TakeEvents();
        continue;
      }
      if (timeout_ms == 0 || (timeout_ms > 0 && Clock::now() >= deadline)) return std::nullopt;
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      ReadInput();
    } else if ((fds[0].revents & kGoneEvents) != 0) {
      throw SignalStop{SIGHUP};
    }
  }
}

void Tty::DiscardInput() {
  if (!open_) return;
  tcflush(fd_.get(), TCIFLUSH);
  decoder_.Reset();
  keys_.clear();
}

void Tty::Pause(int ms) {
  if (!open_) return;
  Write("");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    HandleSignals(true);
    if (gone_) throw SignalStop{SIGHUP};
    int wait = MsUntil(deadline);
    if (wait == 0) return;
    // The terminal is watched only for a hang-up: typed keys stay queued.
    std::array<pollfd, 2> fds = {pollfd{fd_.get(), 0, 0}, pollfd{wake_read_.get(), POLLIN, 0}};
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (n > 0 && (fds[0].revents & kGoneEvents) != 0) throw SignalStop{SIGHUP};
    if (n > 0 && (fds[1].revents & POLLIN) != 0) DrainWakePipe();
  }
}

void Tty::Suspend() {
  if (!open_ || suspended_) return;
  pending_.clear();
  // The child gets the terminal as the program found it, with the cursor
  // shown as an underline where the console's cursor is.
  const int col = std::min(last_screen_.cursor_col, kCols);
  Write(presenter_.HandOver(last_screen_.cursor_row, col));
  SetTermios(fd_.get(), saved_);
  // While the child runs, a job-control stop stops the program with it.
  signals::SetJobStopDefault(true);
  suspended_ = true;
}

void Tty::Resume() {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  signals::SetJobStopDefault(false);
  // A Ctrl+C typed for the child was the child's; any other stop stays.
  signals::ForgetTerminalInterrupt();
  SetTermios(fd_.get(), raw_);
  ReadSize();
  presenter_.Invalidate();
  // The child may have changed modes that the program relies on.
  std::string out(Presenter::ChildModesReset());
  out += presenter_.Start();
  if (too_small_) out += presenter_.Notice(cols_, rows_, notice_);
  Write(out);
}

}  // namespace qx::platform
