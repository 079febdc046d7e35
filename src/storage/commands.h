#pragma once
// Main-menu commands 1 (Load) and 2 (Save).

#include "console/console.h"
#include "model/work.h"
#include "storage/host.h"

namespace qx {

void LoadCommand(Console& con, Work& work, Host& host);
void SaveCommand(Console& con, Work& work, Host& host);

}  // namespace qx
