#pragma once
// The keys a terminal sends: its bytes through the key decoder, and the
// Escape timer, which runs only while a sequence is half read (from its
// last byte).

#include <string_view>

#include "platform/key_decoder.h"
#include "system/wait.h"

namespace qx::platform {

class KeyInput {
 public:
  explicit KeyInput(bool utf8) : decoder_(utf8) {}

  // Decodes bytes the terminal sent (the clock is read only when a
  // sequence is left half read).
  void Feed(std::string_view bytes, sys::NowFunction now);
  // When what is half read becomes keys of its own: never while nothing is.
  sys::Deadline EscapeDeadline(sys::NowFunction now) const;
  // Decides what is half read once its time is up; true when it did (the
  // clock is read only when something is half read).
  bool TimeOut(sys::NowFunction now);

  // Decoded events, oldest first.
  bool HasEvent() const { return decoder_.HasEvent(); }
  InputEvent TakeEvent() { return decoder_.TakeEvent(); }
  // Forgets everything half read and every event not yet taken.
  void Reset() { decoder_.Reset(); }

 private:
  static constexpr std::chrono::milliseconds kEscapeTimeout{KeyDecoder::kEscapeTimeoutMs};

  KeyDecoder decoder_;
  sys::Clock::time_point last_input_{};
};

}  // namespace qx::platform
