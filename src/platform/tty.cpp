#include "platform/tty.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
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

// The terminal's descriptor; not blocking, so that a terminal that stops
// reading cannot hold up a stop.
int OpenTtyFd(const char* path) {
  if (g_tty_open) throw std::logic_error("a terminal is open already");
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  return fd;
}

[[noreturn]] void FailWait(int error) { throw std::system_error(-error, std::generic_category(), "poll"); }

}  // namespace

Tty::Tty(const char* path, bool utf8, TerminalCaps caps, NoticeWording notice, NowFunction now)
    : fd_(OpenTtyFd(path)),
      now_(now),
      presenter_(utf8 ? GlyphMode::kUtf8 : GlyphMode::kAscii, std::move(caps)),
      writer_(fd_.get()),
      input_(utf8),
      notice_(std::move(notice)) {
  if (tcgetattr(fd_.get(), &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  raw_ = RawModes(saved_);

  // What a crash handler needs, prepared before the first handler exists.
  signals::Clear();
  signals::SetCrashTerminal(fd_.get(), saved_);
  PrepareCrashBytes();
  g_tty_open = true;
  state_ = State::kOpen;
  try {
    signals::Install();
    if (!SetTermios(fd_.get(), raw_)) {
      throw std::system_error(errno, std::generic_category(), "tcsetattr");
    }
    size_ = ReadWindowSize(fd_.get());
    // Goes out with the first screen, in the same write.
    writer_.Hold(presenter_.Start() +
                 (size_.TooSmall() ? presenter_.Notice(size_.cols, size_.rows, notice_) : std::string()));
  } catch (...) {
    Close();
    throw;
  }
}

Tty::~Tty() { Close(); }

void Tty::Close() noexcept {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  GiveBack(Handover::kEnd);
  signals::SetCrashTerminal(-1, saved_);
  signals::Remove();
  fd_.reset();
  g_tty_open = false;
}

// ---------------------------------------------------------------------------

std::pair<int, int> Tty::ExitPlace() const {
  if (size_.TooSmall()) {
    return {static_cast<int>(SizeNotice(size_.cols, size_.rows, notice_).size()) + 1, 1};
  }
  const int row = last_screen_.cursor_row;
  // The shell carries on on a row of its own.
  if (last_screen_.cursor_col > 1) return {row + 1, 1};
  return {row, 1};
}

void Tty::PrepareCrashBytes() {
  if (!writer_.started()) {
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

// ---------------------------------------------------------------------------
// Giving the terminal back and taking it again

void Tty::GiveBack(Handover how) {
  std::string bytes;
  if (how == Handover::kChild) {
    // The child gets the terminal as the program found it, with the
    // cursor shown as an underline where the console's cursor is.
    bytes = presenter_.HandOver(last_screen_.cursor_row, std::min(last_screen_.cursor_col, kCols));
  } else {
    const auto [row, col] = ExitPlace();
    bytes = presenter_.GiveBack(row, col);
  }
  writer_.WriteLast(bytes, sys::Deadline::After(std::chrono::milliseconds(kGiveBackBoundMs), now_));
  SetTermios(fd_.get(), saved_);
}

void Tty::TakeBack(Handover how) {
  SetTermios(fd_.get(), raw_);
  size_ = ReadWindowSize(fd_.get());
  presenter_.Invalidate();
  if (how != Handover::kChild) return;  // the caller repaints
  // The child may have changed modes that the program relies on; the next
  // update draws everything.
  std::string out(Presenter::ChildModesReset());
  out += presenter_.Start();
  if (size_.TooSmall()) out += presenter_.Notice(size_.cols, size_.rows, notice_);
  Write(out);
}

void Tty::RepaintAll() {
  presenter_.Invalidate();
  // The terminal may have reset its scroll region and lost what it showed:
  // start afresh and draw the whole grid (or the notice).
  std::string out = presenter_.Start();
  if (size_.TooSmall()) {
    out += presenter_.Notice(size_.cols, size_.rows, notice_);
  } else if (have_screen_) {
    out += presenter_.Update(last_screen_);  // a full paint clears first
  } else {
    out += Presenter::Blank();
  }
  Write(out);
}

void Tty::Write(std::string_view bytes) {
  if (writer_.Write(bytes)) PrepareCrashBytes();
}

// ---------------------------------------------------------------------------
// Signals

void Tty::HandleSignals(bool may_throw) {
  // Called before every wait and update: costs no system call unless a
  // handler ran. The wake pipe is emptied here, or where a wait finds it
  // readable.
  if (!signals::AnyRecorded()) return;
  sys::DrainWake();
  if (state_ != State::kSuspended) {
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
      const WindowSize old = size_;
      size_ = ReadWindowSize(fd_.get());
      repaint = repaint || old.cols != size_.cols || old.rows != size_.rows;
    }
    if (repaint) RepaintAll();
  }
  if (may_throw && signals::FirstStop() != 0) throw SignalStop{signals::FirstStop()};
}

int Tty::PendingStop() noexcept { return signals::FirstStop(); }

// ---------------------------------------------------------------------------
// The port

void Tty::Present(const Screen& screen) {
  if (state_ == State::kClosed) return;
  HandleSignals(false);
  last_screen_ = screen;
  last_screen_.scrolls = 0;
  last_screen_.bell = false;
  have_screen_ = true;
  if (state_ == State::kSuspended) return;
  if (screen.bell) writer_.Beep();
  // While the notice is shown only the display waits; a beep still sounds.
  Write(size_.TooSmall() ? std::string() : presenter_.Update(screen));
}

void Tty::TakeEvents() {
  while (input_.HasEvent()) {
    InputEvent event = input_.TakeEvent();
    if (event.kind == InputEvent::Kind::kUnmappable) {
      writer_.Beep();
    } else if (size_.TooSmall() && notice_.ctrl_c_leaves && event.key == Key::Char(keychar::kCtrlC)) {
      // The notice's way out: as SIGINT would.
      signals::RecordStop(SIGINT);
    } else {
      keys_.push_back(event.key);
    }
  }
}

void Tty::ReadInput() {
  std::array<char, 4096> buffer;  // not cleared: read() fills what is used
  const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
  if (n > 0) {
    input_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), now_);
    TakeEvents();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // End of file or EIO: the terminal has gone away.
  throw SignalStop{SIGHUP};
}

std::optional<Key> Tty::TakeKey() {
  // While the notice is shown keys wait, in order, for a terminal large
  // enough to show what they do.
  if (keys_.empty() || size_.TooSmall()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

std::optional<Key> Tty::ReadKey(int timeout_ms) {
  if (state_ == State::kClosed) throw SignalStop{SIGHUP};
  // A check without waiting needs no clock.
  const sys::Deadline limit = sys::Deadline::AfterMs(timeout_ms, now_);
  for (;;) {
    HandleSignals(true);
    if (writer_.gone()) throw SignalStop{SIGHUP};
    if (std::optional<Key> key = TakeKey()) return key;
    // Without a limit unless a sequence is half read or the caller asked
    // for one.
    const sys::Deadline until = sys::Deadline::Earlier(limit, input_.EscapeDeadline(now_));
    // A beep waiting for the next write goes out now. Before the first
    // screen, a check for a key without waiting leaves the start sequence
    // to that screen's update, so that the first frame is one write.
    if (have_screen_ || until.MsLeft() != 0) Write("");
    sys::Watch tty{.fd = fd_.get(), .events = POLLIN, .ready = 0};
    const sys::Waited waited = sys::Wait(tty, until);
    if (waited.error != 0) FailWait(waited.error);
    if (tty.Readable()) {
      ReadInput();
    } else if (tty.Ended()) {
      throw SignalStop{SIGHUP};
    } else if (waited.timed_out) {
      if (input_.TimeOut(now_)) {
        TakeEvents();
      } else if (limit.Passed()) {
        return std::nullopt;
      }
    }
  }
}

void Tty::Pause(int ms) {
  if (state_ == State::kClosed) return;
  const sys::Deadline until = sys::Deadline::AfterMs(std::max(ms, 0), now_);
  for (;;) {
    HandleSignals(true);
    if (writer_.gone()) throw SignalStop{SIGHUP};
    Write("");  // a beep waiting for the next write goes out now
    if (until.Passed()) return;
    // Typed keys stay queued: the terminal is watched for a hang-up only.
    sys::Watch tty{.fd = fd_.get(), .events = 0, .ready = 0};
    const sys::Waited waited = sys::Wait(tty, until);
    if (waited.error != 0) FailWait(waited.error);
    if (tty.Ended()) throw SignalStop{SIGHUP};
  }
}

void Tty::DiscardInput() {
  if (state_ == State::kClosed) return;
  tcflush(fd_.get(), TCIFLUSH);
  input_.Reset();
  keys_.clear();
}

void Tty::Suspend() {
  if (state_ != State::kOpen) return;
  GiveBack(Handover::kChild);
  // While the child runs, a job-control stop stops the program with it.
  signals::SetJobStopDefault(true);
  state_ = State::kSuspended;
}

void Tty::Resume() {
  if (state_ != State::kSuspended) return;
  state_ = State::kOpen;
  signals::SetJobStopDefault(false);
  // Every stop signal that came meanwhile stays recorded: the child runs
  // in a process group of its own, so a Ctrl+C typed then was meant for
  // the program.
  TakeBack(Handover::kChild);
}

}  // namespace qx::platform
