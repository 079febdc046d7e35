#pragma once
// What the commands need from the host: its files, its child processes, the
// program's environment and the watch for a stop from outside.

#include <string>
#include <vector>

#include "storage/child_processes.h"
#include "system/file_system.h"
#include "storage/stop_watch.h"

namespace qx {

struct Host {
  sys::FileSystem& files;
  ChildProcesses& processes;
  // The program's environment, "NAME=value" entries in their order.
  std::vector<std::string> environment;
  // Tells long waits (a child of the hide step, a long read) that the
  // program has been told to stop.
  StopWatch stop{};
};

}  // namespace qx
