// Fuzz target for the key decoder. Bit 0 of the first byte picks UTF-8 mode;
// the rest is a byte stream in which 0xFE starts a command:
//   0xFE 0x00        a gap: Timeout() if Pending()
//   0xFE 0x01 a b c  a code point (a b c, modulo U+110000) typed as UTF-8
//   0xFE 0x02        Reset()
//   0xFE other       that byte as typed (0xFE 0xFE is 0xFE itself)
// Every other byte is fed as typed.
//
// Checked, where K(b) is the key of byte b on its own (b itself, with 0 as
// key number 3 and DEL as Backspace):
// - with nothing half read, a byte other than ESC that cannot start a UTF-8
//   character comes out at once as exactly one key, K(b);
// - a control byte (below 0x20, not ESC), DEL, and in 8-bit mode any byte
//   from 0x80 on, is never swallowed by a sequence it interrupts: whatever was
//   half read is decided, and the last event is K(b), with nothing pending;
// - with nothing half read, ESC gives nothing yet and waits; a Timeout() right
//   after it gives exactly the Escape key;
// - with nothing half read, a whole UTF-8 character gives one key of its code
//   page 437 code, or one unmappable event;
// - Timeout() leaves nothing pending, and decides something when it was;
// - never more events than bytes fed, and no key with code 0.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/key.h"
#include "console/cp437.h"
#include "console/utf8.h"
#include "platform/key_decoder.h"

namespace {

using qx::Key;
using qx::platform::InputEvent;
using qx::platform::KeyDecoder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

constexpr std::uint8_t kCommand = 0xFE;
constexpr std::uint8_t kEsc = 0x1B;

InputEvent KeyEvent(Key key) { return InputEvent{InputEvent::Kind::kKey, key}; }

InputEvent EventOfByte(std::uint8_t byte) {
  if (byte == 0) return KeyEvent(Key::Special(qx::keynum::kCtrl2));
  if (byte == 0x7F) return KeyEvent(Key::Char(qx::keychar::kBackspace));
  return KeyEvent(Key::Char(byte));
}

class Harness {
 public:
  explicit Harness(bool utf8) : utf8_(utf8), decoder_(utf8) {}

  void Feed(std::uint8_t byte) {
    const bool was_pending = decoder_.Pending();
    decoder_.Feed(byte);
    ++fed_;
    const std::vector<InputEvent> events = Drain();

    const bool plain = byte != kEsc && (!utf8_ || byte < 0x80);
    const bool never_swallowed = (byte < 0x20 && byte != kEsc) || byte == 0x7F || (!utf8_ && byte >= 0x80);
    if (!was_pending && plain) {
      Check(events.size() == 1 && events[0] == EventOfByte(byte), "a byte on its own is its own key");
    }
    if (never_swallowed) {
      Check(!events.empty() && events.back() == EventOfByte(byte),
            "a control byte interrupting a sequence still comes out as its key");
      Check(!decoder_.Pending(), "a control byte leaves nothing half read");
    }
    if (!was_pending && byte == kEsc) {
      Check(events.empty() && decoder_.Pending(), "ESC waits for the rest of a sequence");
    }
    lone_escape_ = !was_pending && byte == kEsc;
  }

  void FeedCodePoint(char32_t cp) {
    if (!utf8_ || cp < 0x80 || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    const std::string bytes(qx::EncodeUtf8(cp).view());
    const bool was_pending = decoder_.Pending();
    std::size_t early = 0;  // events before the last byte
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      decoder_.Feed(static_cast<std::uint8_t>(bytes[i]));
      ++fed_;
      early += Drain().size();
    }
    decoder_.Feed(static_cast<std::uint8_t>(bytes.back()));
    ++fed_;
    const std::vector<InputEvent> events = Drain();
    lone_escape_ = false;
    if (was_pending) return;

    InputEvent want{InputEvent::Kind::kUnmappable, Key{}};
    if (const auto code = qx::UnicodeToCp437(cp)) want = KeyEvent(Key::Char(*code));
    Check(early == 0 && events.size() == 1 && events[0] == want,
          "a UTF-8 character is one key of its code page 437 code");
    Check(!decoder_.Pending(), "a whole UTF-8 character leaves nothing half read");
  }

  void Gap() {
    if (!decoder_.Pending()) return;
    decoder_.Timeout();
    Check(!decoder_.Pending(), "nothing half read after Timeout()");
    const std::vector<InputEvent> events = Drain();
    Check(!events.empty(), "Timeout() decides what was half read");
    if (lone_escape_) {
      Check(events.size() == 1 && events[0] == KeyEvent(Key::Char(qx::keychar::kEscape)),
            "a lone ESC is the Escape key after the timeout");
    }
    lone_escape_ = false;
  }

  void Reset() {
    decoder_.Reset();
    Check(!decoder_.Pending() && !decoder_.HasEvent(), "Reset() forgets everything");
    fed_ = 0;
    taken_ = 0;
    lone_escape_ = false;
  }

  void Finish() {
    Gap();
    decoder_.Timeout();  // with nothing half read: nothing happens
    Check(!decoder_.Pending() && !decoder_.HasEvent(), "Timeout() with nothing half read does nothing");
  }

 private:
  std::vector<InputEvent> Drain() {
    std::vector<InputEvent> events;
    while (decoder_.HasEvent()) {
      const InputEvent event = decoder_.TakeEvent();
      ++taken_;
      Check(taken_ <= fed_, "no more events than bytes fed");
      if (event.kind == InputEvent::Kind::kKey) Check(event.key.code != 0, "no key with code 0");
      events.push_back(event);
    }
    return events;
  }

  bool utf8_;
  KeyDecoder decoder_;
  std::size_t fed_ = 0;
  std::size_t taken_ = 0;
  bool lone_escape_ = false;  // the last byte was an ESC fed with nothing half read
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness harness((data[0] & 1) != 0);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != kCommand || i + 1 == size) {
      harness.Feed(data[i]);
      continue;
    }
    const std::uint8_t command = data[++i];
    switch (command) {
      case 0x00:
        harness.Gap();
        break;
      case 0x01: {
        char32_t cp = 0;
        for (int k = 0; k < 3; ++k) cp = cp << 8 | (i + 1 < size ? data[++i] : 0u);
        harness.FeedCodePoint(cp % 0x110000);
        break;
      }
      case 0x02:
        harness.Reset();
        break;
      default:
        harness.Feed(command);
        break;
    }
  }
  harness.Finish();
  return 0;
}
