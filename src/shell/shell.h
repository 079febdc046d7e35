#pragma once
// The program's outer shell: the title screen, the main menu and the credits
// screen.

#include <string_view>

#include "console/console.h"
#include "shell/app.h"

namespace qx {

// The two names shown on the title and credits screens.
inline constexpr std::string_view kMainProgrammer = "The QXGEN Team";
inline constexpr std::string_view kSideProgrammer = "QXGEN Contributors";

// Clears the screen, shows the red title lines and "[PAUSED]", and drops one
// key (a key typed ahead ends it at once).
void ShowTitleScreen(Console& con);

// Clears the screen and draws the seven command lines and "Command:"; leaves
// the cursor at row 12, column 1, in light cyan.
void DrawMainMenu(Console& con);

// Runs the command of one main-menu key and returns when it is done; a key
// that names no command does nothing. Q and q clear the screen and end the
// program.
void RunMenuCommand(App& app, Key key);

// The main menu: draw, read one key, run its command, and again. Only Quit
// (or a failure) leaves it.
[[noreturn]] void RunMainMenu(App& app);

// Clears the screen, names the programmers and debuggers, and drops one key.
void ShowCredits(Console& con);

}  // namespace qx
