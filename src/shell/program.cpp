/*
 * Shows the title once, then enters a loop left only by exception.
 */
#include "shell/app.h"
#include "shell/shell.h"

namespace qx {

void RunProgram(App& app) {
  ShowTitleScreen(app.console);
  RunMainMenu(app);
}

}  // namespace qx
