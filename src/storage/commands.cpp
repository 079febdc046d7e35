#include "storage/commands.h"

#include "shell/app.h"

namespace qx {

// Placeholders until the Load and Save commands are built.
void LoadCommand(App&) {}
void SaveCommand(App&) {}

}  // namespace qx
