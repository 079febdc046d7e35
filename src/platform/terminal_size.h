#pragma once
// The size of a terminal, and what a program that writes to standard output
// or standard error needs to know about the terminal there, if any.

namespace qx::platform {

struct WindowSize {
  int cols = 0;
  int rows = 0;
  // Smaller than the 80x25 screen. A terminal that reports no size (0x0)
  // is taken to be large enough.
  bool TooSmall() const;
};

// The size of the terminal open on fd; 0x0 when fd is not a terminal or the
// terminal does not say.
WindowSize ReadWindowSize(int fd);

// Whether fd is open on a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal open on fd, or 0 when fd is not a
// terminal or the terminal does not say.
inline int TerminalColumns(int fd) { return ReadWindowSize(fd).cols; }

}  // namespace qx::platform
