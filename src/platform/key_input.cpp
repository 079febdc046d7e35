/*
 * Stamps the time when a feed leaves a sequence half read; the deadline and the timeout both count
 * from that stamp.
 */
#include "platform/key_input.h"

namespace qx::platform {

void KeyInput::Feed(std::string_view bytes, sys::NowFunction now) {
  decoder_.Feed(bytes);
  if (decoder_.Pending()) last_input_ = now();
}

sys::Deadline KeyInput::EscapeDeadline(sys::NowFunction now) const {
  return decoder_.Pending() ? sys::Deadline::At(last_input_ + kEscapeTimeout, now) : sys::Deadline::Never();
}

bool KeyInput::TimeOut(sys::NowFunction now) {
  // Waking early decides nothing; at exactly 50 ms the time is up.
  if (!decoder_.Pending() || now() < last_input_ + kEscapeTimeout) return false;
  decoder_.Timeout();
  return true;
}

}  // namespace qx::platform
