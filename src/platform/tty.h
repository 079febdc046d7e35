#pragma once
// The real terminal: the controlling terminal in raw mode, drawn through the
// presenter and read through the key decoder. The only code that touches
// termios and the terminal's file descriptor. Its waits are the system's
// one wait (system/wait.h), its writes go out through the TtyWriter.

#include <termios.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "console/key.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "platform/key_input.h"
#include "platform/presenter.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_size.h"
#include "platform/tty_writer.h"
#include "system/unique_fd.h"
#include "system/wait.h"

namespace qx::platform {

class Tty final : public Terminal {
 public:
  // How long the give-back may wait for a terminal that takes no bytes.
  static constexpr int kGiveBackBoundMs = 300;

  // The terminal layer's clock: the Escape timeout and every deadline are
  // measured on it (a test sets its own).
  using Clock = sys::Clock;
  using NowFunction = sys::NowFunction;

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
  // signal recorded (SIGHUP, SIGTERM or SIGINT), or 0. Such a wait watches
  // the wake pipe (system/wait.h), which a recorded signal makes readable.
  static int PendingStop() noexcept;

 private:
  enum class State { kClosed, kOpen, kSuspended };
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
  // Redraws everything from the last screen (or the size notice).
  void RepaintAll();
  // Writes bytes (and what waits for the next write) in one go.
  void Write(std::string_view bytes);
  // Where the terminal's cursor goes at the give-back.
  std::pair<int, int> ExitPlace() const;
  // The bytes a crash sends, prepared for the terminal's state of now.
  void PrepareCrashBytes();
  // Reads what the terminal has sent and decodes it.
  void ReadInput();
  void TakeEvents();
  // The next typed key, unless the size notice holds the keys back.
  std::optional<Key> TakeKey();

  sys::UniqueFd fd_;
  termios saved_{};
  termios raw_{};
  State state_ = State::kClosed;
  NowFunction now_;

  Presenter presenter_;
  TtyWriter writer_;
  // Where the crash bytes prepared last leave the cursor; empty: none.
  std::optional<std::pair<int, int>> crash_place_;

  KeyInput input_;
  std::deque<Key> keys_;

  Screen last_screen_{};
  bool have_screen_ = false;
  WindowSize size_;
  NoticeWording notice_;
};

}  // namespace qx::platform
