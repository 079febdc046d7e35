#pragma once
// Turns the bytes a terminal sends into keys. A pure push parser: bytes in,
// a timeout call, keys out; no I/O and no clock inside.

#include <cstdint>
#include <deque>
#include <string>

#include "console/key.h"

namespace qx::platform {

struct InputEvent {
  enum class Kind : std::uint8_t {
    kKey,          // key holds the key
    kUnmappable,   // a typed character that code page 437 lacks: beep, drop
  };
  Kind kind = Kind::kKey;
  Key key;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class KeyDecoder {
 public:
  // How long a lone Escape waits for the rest of a sequence.
  static constexpr int kEscapeTimeoutMs = 50;

  // utf8: typed bytes are UTF-8 (else each byte is one code page 437 code).
  explicit KeyDecoder(bool utf8);

  // Feeds bytes read from the terminal.
  void Feed(std::uint8_t byte);
  void Feed(std::string_view bytes);
  // No byte came within kEscapeTimeoutMs while Pending(): whatever was half
  // read is decided now (a lone ESC becomes the Escape key).
  void Timeout();
  // Part of a sequence has been read and more may follow.
  bool Pending() const;
  // Decoded events, oldest first.
  bool HasEvent() const { return !events_.empty(); }
  InputEvent TakeEvent();
  // Forgets everything half read and every event not yet taken.
  void Reset();

 private:
  void FeedGround(std::uint8_t byte);
  void FeedEscape(std::uint8_t byte);
  void FeedControlSequence(std::uint8_t byte);
  void FeedSs3(std::uint8_t byte);
  void FeedUtf8(std::uint8_t byte);
  // Decodes the complete escape sequence in partial_ and clears it.
  void FinishSequence();
  // Decides the sequence in partial_ as it stands, then reads the byte that
  // interrupted it afresh.
  void AbortSequence(std::uint8_t byte);
  // Turns whatever is half read into keys: ESC alone is Escape, ESC [ is
  // Escape and '[', ESC O is Alt+O, any longer sequence one unknown key, a
  // cut UTF-8 character an unmappable one.
  void DecideUnfinished();
  void AppendToSequence(std::uint8_t byte);
  void Emit(InputEvent event);
  void Emit(Key key);

  bool utf8_;
  std::string partial_;  // the bytes of the sequence half read
  bool overlong_ = false;  // partial_ stopped growing: the sequence is too long
  std::deque<InputEvent> events_;
};

}  // namespace qx::platform
