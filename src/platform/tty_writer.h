#pragma once
// The way out to the terminal: the bytes that wait for the next write (the
// start sequence, a beep), every write in one go, and what the writes found:
// whether anything went out, a write given up part way, the terminal gone.

#include <string>
#include <string_view>

#include "system/wait.h"

namespace qx::platform {

class TtyWriter {
 public:
  explicit TtyWriter(int fd) : fd_(fd) {}

  // Bytes that go out with the next write, before its own.
  void Hold(std::string bytes) { pending_ = std::move(bytes); }
  // A beep goes out with the next write.
  void Beep() { bell_ = true; }

  // Writes what waits, bytes and a beep that is due, in one go, waiting
  // while the terminal takes none; nothing once the terminal is gone. True
  // when a write was made. Throws SignalStop when a stop signal comes while
  // the terminal takes no bytes (the write is given up part way).
  bool Write(std::string_view bytes);
  // The last bytes before the terminal is given back, waited for until
  // then at most: what waits is dropped, a write given up part way is
  // cancelled first, and nothing goes out when nothing ever did or the
  // terminal is gone.
  void WriteLast(std::string_view bytes, const sys::Deadline& until);

  bool started() const { return started_; }
  bool gone() const { return link_ == Link::kGone; }

 private:
  enum class Link { kWhole, kCut, kGone };

  int fd_;
  std::string pending_;
  bool bell_ = false;
  bool started_ = false;  // a byte has gone out
  Link link_ = Link::kWhole;
};

}  // namespace qx::platform
