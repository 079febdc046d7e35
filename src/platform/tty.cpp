#include "platform/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "console/stop.h"

namespace qx::platform {

namespace {

// ---------------------------------------------------------------------------
// Process-wide state shared with the signal handlers. The handlers only read
// these or set flags; everything else happens in the event loop.

// Signals that the loop acts on: the handler records them and wakes poll().
constexpr std::array kRecordedSignals = {SIGWINCH, SIGCONT, SIGTSTP, SIGHUP, SIGTERM, SIGINT};
// Signals that end the program at once: the handler gives the terminal back
// and lets the signal take its earlier course.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGQUIT,
                                      SIGPIPE, SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ};
constexpr std::size_t kHandledCount = kRecordedSignals.size() + kCrashSignals.size();

volatile std::sig_atomic_t g_winch = 0;
volatile std::sig_atomic_t g_cont = 0;
volatile std::sig_atomic_t g_tstp = 0;
volatile std::sig_atomic_t g_stop = 0;      // first SIGHUP, SIGTERM or SIGINT
volatile std::sig_atomic_t g_wake_fd = -1;  // write end of the self-pipe
volatile std::sig_atomic_t g_tty_fd = -1;   // terminal to restore on a crash

bool SignalRecorded() { return g_winch != 0 || g_cont != 0 || g_tstp != 0 || g_stop != 0; }

// Written before any handler is installed, read only by the handlers.
termios g_saved_modes{};
std::array<char, 256> g_restore{};
std::size_t g_restore_len = 0;

struct SavedAction {
  int signo = 0;
  struct sigaction action {};
  bool installed = false;
};
std::array<SavedAction, kHandledCount> g_saved_actions{};

bool g_tty_open = false;
bool g_altstack_ours = false;
alignas(16) std::array<char, 64 * 1024> g_altstack{};

// A signal the parent had ignored stays ignored (as under nohup).
bool KeepsIgnore(int signo) {
  return signo != SIGWINCH && signo != SIGCONT && signo != SIGSEGV && signo != SIGBUS &&
         signo != SIGFPE && signo != SIGILL && signo != SIGABRT;
}

bool IsIgnored(const struct sigaction& action) {
  return action.sa_handler == SIG_IGN && (action.sa_flags & SA_SIGINFO) == 0;
}

void WriteFromHandler(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

extern "C" void RecordSignal(int signo) {
  int saved_errno = errno;
  switch (signo) {
    case SIGWINCH: g_winch = 1; break;
    case SIGCONT: g_cont = 1; break;
    case SIGTSTP: g_tstp = 1; break;
    default:
      if (g_stop == 0) g_stop = signo;
      break;
  }
  int fd = g_wake_fd;
  if (fd >= 0) {
    char byte = 0;
    ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe already wakes the loop
    static_cast<void>(ignored);
  }
  errno = saved_errno;
}

extern "C" void OnCrash(int signo) {
  Tty::EmergencyRestore();
  for (const SavedAction& saved : g_saved_actions) {
    if (saved.installed && saved.signo == signo) {
      sigaction(signo, &saved.action, nullptr);
    }
  }
  // Delivered again once this handler returns (it is blocked meanwhile); a
  // fault re-executes and faults again under the earlier disposition.
  raise(signo);
}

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

bool SetTermios(int fd, const termios& modes, int when) {
  while (tcsetattr(fd, when, &modes) != 0) {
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

std::vector<std::string> SizeNotice(int cols, int rows) {
  std::string first = "qxgen needs a terminal of at least " + std::to_string(kCols) + "x" +
                      std::to_string(kRows) + ";";
  std::string second = "this one is " + std::to_string(cols) + "x" + std::to_string(rows) + ".";
  if (first.size() + 1 + second.size() <= static_cast<std::size_t>(std::max(cols, 0))) {
    return {first + " " + second};
  }
  return {first, second};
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

Tty::Tty(const char* path, bool utf8)
    : presenter_(utf8 ? GlyphMode::kUtf8 : GlyphMode::kAscii), decoder_(utf8) {
  if (g_tty_open) throw std::logic_error("a terminal is open already");
  fd_.reset(::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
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
  g_saved_modes = saved_;
  std::string_view restore = Presenter::Restore();
  g_restore_len = std::min(restore.size(), g_restore.size());
  std::copy_n(restore.data(), g_restore_len, g_restore.data());
  g_winch = 0;
  g_cont = 0;
  g_tstp = 0;
  g_stop = 0;
  g_wake_fd = wake_write_.get();
  g_tty_open = true;
  open_ = true;
  try {
    InstallSignalHandlers();
    g_tty_fd = fd_.get();
    if (!SetTermios(fd_.get(), raw_, TCSADRAIN)) {
      throw std::system_error(errno, std::generic_category(), "tcsetattr");
    }
    ReadSize();
    // Goes out with the first screen, in the same write.
    pending_ = presenter_.Start() + (too_small_ ? NoticeBytes() : std::string());
  } catch (...) {
    Close();
    throw;
  }
}

Tty::~Tty() { Close(); }

void Tty::Close() noexcept {
  if (!open_) return;
  open_ = false;
  RemoveSignalHandlers();
  g_tty_fd = -1;
  g_wake_fd = -1;
  pending_.clear();
  WriteAll(fd_.get(), Presenter::Restore());
  SetTermios(fd_.get(), saved_, TCSADRAIN);
  fd_.reset();
  wake_read_.reset();
  wake_write_.reset();
  g_tty_open = false;
}

void Tty::EmergencyRestore() noexcept {
  int fd = g_tty_fd;
  if (fd < 0) return;
  g_tty_fd = -1;
  WriteFromHandler(fd, g_restore.data(), g_restore_len);
  tcsetattr(fd, TCSANOW, &g_saved_modes);
}

void Tty::InstallSignalHandlers() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = g_altstack.data();
    ours.ss_size = g_altstack.size();
    g_altstack_ours = sigaltstack(&ours, nullptr) == 0;
  }

  sigset_t unblock;
  sigemptyset(&unblock);
  std::size_t slot = 0;
  auto install = [&](int signo, void (*handler)(int), int flags) {
    SavedAction& saved = g_saved_actions[slot++];
    saved.signo = signo;
    saved.installed = false;
    if (sigaction(signo, nullptr, &saved.action) != 0) return;
    if (KeepsIgnore(signo) && IsIgnored(saved.action)) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    // Interrupted file reads and writes elsewhere carry on by themselves;
    // poll() here returns EINTR regardless and the self-pipe wakes it.
    if (sigaction(signo, &action, nullptr) == 0) {
      saved.installed = true;
      sigaddset(&unblock, signo);
    }
  };
  for (int signo : kRecordedSignals) install(signo, RecordSignal, SA_RESTART);
  for (int signo : kCrashSignals) install(signo, OnCrash, SA_RESTART | SA_ONSTACK);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void Tty::RemoveSignalHandlers() noexcept {
  for (SavedAction& saved : g_saved_actions) {
    if (saved.installed) sigaction(saved.signo, &saved.action, nullptr);
    saved.installed = false;
  }
  if (g_altstack_ours) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    g_altstack_ours = false;
  }
}

void Tty::SetJobStopHandler(bool ours) {
  for (const SavedAction& saved : g_saved_actions) {
    if (saved.signo != SIGTSTP || !saved.installed) continue;
    struct sigaction action {};
    action.sa_handler = ours ? RecordSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
  }
}

// ---------------------------------------------------------------------------

void Tty::Write(std::string_view bytes) {
  std::string out = std::move(pending_);
  pending_.clear();
  out.append(bytes);
  if (out.empty() || gone_) return;
  if (!WriteAll(fd_.get(), out)) gone_ = true;
}

std::string Tty::NoticeBytes() const {
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int row = 1;
  for (const std::string& line : SizeNotice(cols_, rows_)) {
    out += "\x1b[" + std::to_string(row++) + ";1H" + line;
  }
  return out;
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
    out += NoticeBytes();
  } else if (have_screen_) {
    out += presenter_.Update(last_screen_);  // a full paint clears first
  } else {
    out += "\x1b[H\x1b[2J";
  }
  Write(out);
}

void Tty::StopForJobControl() {
  pending_.clear();
  WriteAll(fd_.get(), Presenter::Restore());
  SetTermios(fd_.get(), saved_, TCSADRAIN);
  raise(SIGSTOP);
  // Running again: take the terminal back whether or not SIGCONT was seen.
  g_cont = 1;
}

void Tty::HandleSignals(bool may_throw) {
  // Called before every wait and update: costs no system call unless a
  // handler ran. The self-pipe is emptied here, or where poll() finds it
  // readable.
  if (!SignalRecorded()) return;
  DrainWakePipe();
  if (!suspended_) {
    bool repaint = false;
    if (g_tstp != 0) {
      g_tstp = 0;
      StopForJobControl();
    }
    if (g_cont != 0) {
      g_cont = 0;
      SetTermios(fd_.get(), raw_, TCSADRAIN);
      ReadSize();
      repaint = true;
    }
    if (g_winch != 0) {
      g_winch = 0;
      int old_cols = cols_;
      int old_rows = rows_;
      ReadSize();
      repaint = repaint || old_cols != cols_ || old_rows != rows_;
    }
    if (repaint) RepaintAll();
  }
  if (may_throw && g_stop != 0) throw SignalStop{g_stop};
}

int Tty::PendingStop() noexcept { return g_stop; }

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
    if (!keys_.empty()) {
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
  // shown as an underline.
  Write(std::string(Presenter::Restore()) + "\x1b[4 q\x1b[?25h");
  SetTermios(fd_.get(), saved_, TCSADRAIN);
  // While the child runs, a job-control stop stops the program with it.
  SetJobStopHandler(false);
  suspended_ = true;
}

void Tty::Resume() {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  SetJobStopHandler(true);
  // A Ctrl+C typed for the child was the child's.
  if (g_stop == SIGINT) g_stop = 0;
  SetTermios(fd_.get(), raw_, TCSADRAIN);
  ReadSize();
  presenter_.Invalidate();
  Write(presenter_.Start() + (too_small_ ? NoticeBytes() : std::string()));
}

}  // namespace qx::platform
