#pragma once
// Main-menu commands 1 (Load) and 2 (Save).

namespace qx {

struct App;

void LoadCommand(App& app);
void SaveCommand(App& app);

}  // namespace qx
