#include "shell/app.h"
#include "shell/shell.h"

namespace qx {

void RunProgram(App& app) {
  ShowTitleScreen(app);
  RunMainMenu(app);
}

}  // namespace qx
