#pragma once
// What a program that writes to standard output or standard error needs to
// know about the terminal there, if any.

namespace qx::platform {

// Whether fd is open on a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal open on fd, or 0 when fd is not a
// terminal or the terminal does not say.
int TerminalColumns(int fd);

}  // namespace qx::platform
