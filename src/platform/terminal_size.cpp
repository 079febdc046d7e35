/*
 * Asks the kernel about a descriptor's terminal and judges the size against the grid.
 */
#include "platform/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "console/screen.h"

namespace qx::platform {

// 80x24 is too small; 0x24 is not, its width being unknown.
bool WindowSize::TooSmall() const { return cols > 0 && rows > 0 && (cols < kCols || rows < kRows); }

WindowSize ReadWindowSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return WindowSize{.cols = ws.ws_col, .rows = ws.ws_row};
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace qx::platform
