#pragma once
// The real terminal: the controlling terminal in raw mode, drawn through the
// presenter and read through the key decoder. The only code that touches
// termios and the terminal's file descriptor.

#include <termios.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/key.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "platform/key_decoder.h"
#include "platform/presenter.h"
#include "platform/terminal_caps.h"

namespace qx::platform {

// Writes every byte of data to fd: retries short writes and EINTR, waits in
// poll() for POLLOUT on EAGAIN. False when the descriptor fails.
bool WriteAll(int fd, std::string_view data);

// An open file descriptor, closed by the destructor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class Tty final : public Terminal {
 public:
  // How long the give-back may wait for a terminal that takes no bytes.
  static constexpr int kGiveBackBoundMs = 300;

  // Opens path (normally the controlling terminal), switches it to raw mode,
  // installs the signal handlers and prepares the presenter's start sequence.
  // utf8: the terminal shows and sends UTF-8 (else 7-bit stand-ins out,
  // one code page 437 code per byte in). caps: what the terminal database
  // says about it. notice: whom the small-terminal notice names and whether
  // Ctrl+C leaves while it shows (when not, Ctrl+C stays a key, held with
  // the others until the terminal is large enough). Throws
  // std::system_error when the terminal cannot be opened or is not a
  // terminal. Only one Tty may be open at a time (the signal handlers are
  // process-wide).
  // The terminal layer's clock: the Escape timeout and every deadline are
  // measured on it (a test sets its own).
  using Clock = std::chrono::steady_clock;
  using NowFunction = Clock::time_point (*)();

  Tty(const char* path, bool utf8, TerminalCaps caps = {}, NoticeWording notice = {},
      NowFunction now = Clock::now);
  ~Tty() override;
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  void Present(const Screen& screen) override;
  std::optional<Key> ReadKey(int timeout_ms) override;
  void DiscardInput() override;
  void Pause(int ms) override;
  void Suspend() override;
  void Resume() override;

  // Gives the terminal back: restores the scroll region, colours and cursor,
  // leaves the cursor where the shell carries on (the console's cursor, or
  // the start of the row below when text stands left of it) and erases
  // from there down in the terminal's own colours, restores the saved modes
  // and the signal handlers, and closes the descriptors. The rows above
  // stay as the program left them. A terminal that takes no bytes is
  // waited for at most kGiveBackBoundMs. Safe to call twice.
  void Close() noexcept;

  // For waits outside the terminal (a child, a long read): the first stop
  // signal recorded (SIGHUP, SIGTERM or SIGINT), or 0; and a descriptor that
  // becomes readable whenever a signal is recorded, which such a wait may
  // empty (what was recorded stays recorded).
  static int PendingStop() noexcept;
  int WakeFd() const;

 private:
  enum class SendEnd { kDone, kGone, kStopped, kTimedOut };
  // Why the terminal is given back, and why it is taken again.
  enum class Handover { kEnd, kJobStop, kChild };

  // Gives the terminal back: the presenter's bytes for how (within
  // kGiveBackBoundMs), then the saved modes.
  void GiveBack(Handover how);
  // Takes it again: raw modes, the size, and whatever the terminal shows
  // counted as unknown. After a child, the modes it may have changed and
  // the presenter's start go out at once (the next update draws
  // everything); otherwise the caller repaints.
  void TakeBack(Handover how);
  // Acts on what the signal handlers recorded; throws SignalStop for a
  // request to stop when may_throw.
  void HandleSignals(bool may_throw);
  void ReadSize();
  // Redraws everything from the last screen (or the size notice).
  void RepaintAll();
  // The one wait of the terminal: for a key (take_key), or for timeout_ms
  // to pass with typed keys left queued. timeout_ms -1: no limit, 0: only
  // what is there already. Returns the key taken, if any.
  std::optional<Key> Wait(bool take_key, int timeout_ms);
  // Writes bytes, waiting in poll() while the terminal takes none: until it
  // does, until deadline, or (when a stop may end it) until a stop signal.
  SendEnd Send(std::string_view bytes, std::optional<Clock::time_point> deadline, bool stop_ends);
  // Writes pending_ followed by bytes (and the beep, if one is due) in one
  // go. Throws SignalStop when a stop signal comes while the terminal takes
  // no bytes.
  void Write(std::string_view bytes);
  // Where the terminal's cursor goes at the give-back.
  std::pair<int, int> ExitPlace() const;
  // The bytes a crash sends, prepared for the terminal's state of now.
  void PrepareCrashBytes();
  // Milliseconds from now until then on the clock, rounded up, at least 0.
  int MsUntil(Clock::time_point then) const;
  // Reads what the terminal has sent and decodes it.
  void ReadInput();
  void TakeEvents();

  UniqueFd fd_;
  termios saved_{};
  termios raw_{};
  bool open_ = false;
  bool suspended_ = false;
  bool gone_ = false;     // a write found the terminal gone
  bool cut_ = false;      // a write was given up part way (a stop came)
  bool started_ = false;  // the start sequence has gone out
  // Where the crash bytes prepared last leave the cursor; empty: none.
  std::optional<std::pair<int, int>> crash_place_;

  Presenter presenter_;
  KeyDecoder decoder_;
  std::deque<Key> keys_;
  Clock::time_point last_input_{};
  std::string pending_;  // bytes that go out with the next write
  bool bell_ = false;    // a beep goes out with the next write
  NowFunction now_;

  Screen last_screen_{};
  bool have_screen_ = false;
  int cols_ = 0;
  int rows_ = 0;
  bool too_small_ = false;
  NoticeWording notice_;
};

}  // namespace qx::platform
