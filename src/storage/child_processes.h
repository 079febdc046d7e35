#pragma once
// The seam to the operating system for starting a child process (the hide
// step's command interpreter), so tests can see the start and make it fail.

#include <string>
#include <vector>

#include "storage/stop_watch.h"

namespace qx {

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;

  // Starts program as a child with argv (argv[0] included) and the
  // environment env, not through a shell, in a process group of its own, and
  // waits until it has ended. Returns 0 once the child has ended, whatever
  // its exit status, or -errno when it could not be started. A stop signal
  // that stop reports ends the wait: the child's group gets SIGTERM, then
  // SIGKILL after a short grace, and the stop signal's number is returned.
  virtual int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const StopWatch& stop) = 0;
};

// The real one.
ChildProcesses& SystemChildProcesses();

}  // namespace qx
