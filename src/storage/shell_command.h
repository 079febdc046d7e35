#pragma once
// The hide step's way out to the command interpreter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "storage/host.h"

namespace qx {


// The command line of the hide step.
inline constexpr std::string_view kHideCommand = "attrib +h *.QE1";

// The interpreter to start: the rest of the first environment entry that
// begins exactly with "COMSPEC="; nothing when there is none.
std::optional<std::string> InterpreterPath(const std::vector<std::string>& environment);

// Runs command_line through the interpreter as "/C" and the command line,
// with the terminal in its normal mode, and waits until it has ended. Its
// outcome is not looked at. A start that fails ends the program with "Out of
// memory" or "Illegal function call". A stop signal while the interpreter
// runs ends it (and whatever it started) and throws SignalStop. Without
// COMSPEC the program carries out the command itself, in the current folder.
void RunShellCommand(Console& console, Host& host, std::string_view command_line);

}  // namespace qx
