#pragma once
// The hide step's way out to the command interpreter.

#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct App;

// The command line of the hide step.
inline constexpr std::string_view kHideCommand = "attrib +h *.QE1";

// The interpreter to start: the rest of the first environment entry that
// begins exactly with "COMSPEC=", else own_interpreter.
std::string InterpreterPath(const std::vector<std::string>& environment, const std::string& own_interpreter);

// Runs command_line through the interpreter as "/C" and the command line,
// with the terminal in its normal mode, and waits until it has ended. Its
// outcome is not looked at. A start that fails ends the program with "Out of
// memory" or "Illegal function call".
void RunShellCommand(App& app, std::string_view command_line);

}  // namespace qx
