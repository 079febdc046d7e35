#pragma once
// The narrow port between the console and whatever shows it: the real
// terminal (platform/) or the scripted terminal of the tests.

#include <optional>

#include "console/key.h"
#include "console/screen.h"

namespace qx {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Brings the display up to date with the screen, in one batch: the cells
  // that changed, the cursor, the pending scrolls and beep.
  virtual void Present(const Screen& screen) = 0;

  // Waits for the next key for at most timeout_ms milliseconds (-1: no
  // limit, 0: only a key that is already there). Returns nothing when no key
  // came in time. Throws SignalStop when the terminal goes away or the
  // program is told to stop from outside.
  virtual std::optional<Key> ReadKey(int timeout_ms) = 0;

  // Drops every key that was typed and not yet read.
  virtual void DiscardInput() = 0;

  // Lets ms milliseconds pass; keys typed meanwhile stay queued.
  virtual void Pause(int ms) = 0;

  // Hands the terminal to a child process in its normal mode with the cursor
  // shown as an underline, and takes it back afterwards.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

}  // namespace qx
