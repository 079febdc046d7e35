#pragma once
// How a long wait of the file layer or of a child learns that the program
// has been told to stop.

#include <functional>

namespace qx {

// For SIGHUP, SIGTERM and SIGINT: signal gives the first such signal, or 0;
// wake_fd, when there is one, becomes readable whenever a signal is recorded
// and may be emptied by whoever waits on it.
struct StopWatch {
  std::function<int()> signal;
  int wake_fd = -1;
  int Pending() const { return signal ? signal() : 0; }
};

}  // namespace qx
