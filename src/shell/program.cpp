#include "shell/app.h"

namespace qx {

// Placeholder until the title screen and main menu are built.
void RunProgram(App& app) { app.console.EndProgram(); }

}  // namespace qx
