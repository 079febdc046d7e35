#include "platform/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "console/cp437.h"
#include "console/utf8.h"

namespace qx::platform {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::uint8_t kEscByte = 0x1B;

// The key number given to any escape sequence the decoder does not know.
constexpr std::uint8_t kUnknownKeyNumber = keynum::kUnknown;
// Ctrl+2 (Ctrl+@, Ctrl+Space): the terminal sends the byte 0.
constexpr std::uint8_t kCtrl2KeyNumber = keynum::kCtrl2;
constexpr std::uint8_t kAltOKeyNumber = keynum::AltLetter('o');

// No key sends a sequence this long; anything longer is read to its end and
// then counted as one unknown key.
constexpr std::size_t kMaxSequenceBytes = 32;

constexpr InputEvent KeyEvent(Key key) { return InputEvent{InputEvent::Kind::kKey, key}; }
constexpr InputEvent UnknownKey() { return KeyEvent(Key::Special(kUnknownKeyNumber)); }
constexpr InputEvent Unmappable() { return InputEvent{InputEvent::Kind::kUnmappable, Key{}}; }

// A key and its Shift, Ctrl and Alt variants as PC key numbers; 0 where the
// PC has no variant of its own (the plain key then stands for it).
struct KeyFamily {
  Key plain;
  std::uint8_t shift = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t alt = 0;
};

constexpr KeyFamily Plain(Key key) { return KeyFamily{key, 0, 0, 0}; }
constexpr KeyFamily Movement(std::uint8_t plain, std::uint8_t ctrl, std::uint8_t alt) {
  return KeyFamily{Key::Special(plain), 0, ctrl, alt};
}
constexpr KeyFamily Function(std::uint8_t plain, std::uint8_t shift, std::uint8_t ctrl, std::uint8_t alt) {
  return KeyFamily{Key::Special(plain), shift, ctrl, alt};
}
// F1..F10: the Shift, Ctrl and Alt variants come in runs of ten.
constexpr KeyFamily FunctionKey(int n) {
  return Function(keynum::F(n), keynum::ShiftF(n), keynum::CtrlF(n), keynum::AltF(n));
}
// Shift+F3..Shift+F10 as sent alone (F13 and up on some terminals).
constexpr KeyFamily ShiftedFunctionKey(int n) { return Plain(Key::Special(keynum::ShiftF(n))); }

constexpr KeyFamily kHome = Movement(keynum::kHome, keynum::kCtrlHome, keynum::kAltHome);
constexpr KeyFamily kUp = Movement(keynum::kUp, keynum::kCtrlUp, keynum::kAltUp);
constexpr KeyFamily kPageUp = Movement(keynum::kPageUp, keynum::kCtrlPageUp, keynum::kAltPageUp);
constexpr KeyFamily kLeft = Movement(keynum::kLeft, keynum::kCtrlLeft, keynum::kAltLeft);
constexpr KeyFamily kCenter = Movement(keynum::kCenter, keynum::kCtrlCenter, 0);
constexpr KeyFamily kRight = Movement(keynum::kRight, keynum::kCtrlRight, keynum::kAltRight);
constexpr KeyFamily kEnd = Movement(keynum::kEnd, keynum::kCtrlEnd, keynum::kAltEnd);
constexpr KeyFamily kDown = Movement(keynum::kDown, keynum::kCtrlDown, keynum::kAltDown);
constexpr KeyFamily kPageDown = Movement(keynum::kPageDown, keynum::kCtrlPageDown, keynum::kAltPageDown);
constexpr KeyFamily kInsert = Movement(keynum::kInsert, keynum::kCtrlInsert, keynum::kAltInsert);
constexpr KeyFamily kDelete = Movement(keynum::kDelete, keynum::kCtrlDelete, keynum::kAltDelete);
constexpr KeyFamily kF11 = Function(keynum::kF11, keynum::kShiftF11, keynum::kCtrlF11, keynum::kAltF11);
constexpr KeyFamily kF12 = Function(keynum::kF12, keynum::kShiftF12, keynum::kCtrlF12, keynum::kAltF12);

struct SequenceRow {
  std::string_view bytes;
  KeyFamily keys;
};

// Every unmodified sequence, one row each. Modified forms (CSI 1;5A,
// CSI 3;5~, the rxvt ^ $ @ endings, SS3 with a modifier) are first reduced
// to one of these rows and the modifier is applied afterwards.
constexpr SequenceRow kSequences[] = {
    // Arrows: xterm family, tmux, screen, Linux console, rxvt (CSI), and the
    // application cursor mode (SS3).
    {"\x1b[A", kUp},
    {"\x1bOA", kUp},
    {"\x1b[B", kDown},
    {"\x1bOB", kDown},
    {"\x1b[C", kRight},
    {"\x1bOC", kRight},
    {"\x1b[D", kLeft},
    {"\x1bOD", kLeft},
    {"\x1b[E", kCenter},
    {"\x1bOE", kCenter},
    {"\x1b[G", kCenter},  // Linux console
    // Home and End: xterm (CSI and SS3), tmux and the Linux console (1~ 4~),
    // rxvt (7~ 8~).
    {"\x1b[H", kHome},
    {"\x1bOH", kHome},
    {"\x1b[1~", kHome},
    {"\x1b[7~", kHome},
    {"\x1b[F", kEnd},
    {"\x1bOF", kEnd},
    {"\x1b[4~", kEnd},
    {"\x1b[8~", kEnd},
    {"\x1b[2~", kInsert},
    {"\x1b[3~", kDelete},
    {"\x1b[5~", kPageUp},
    {"\x1b[6~", kPageDown},
    // F1..F4: SS3 (xterm, tmux), CSI with a modifier (xterm), 11~..14~ (rxvt,
    // older xterm), CSI [ A..D (Linux console).
    {"\x1bOP", FunctionKey(1)},
    {"\x1b[P", FunctionKey(1)},
    {"\x1b[11~", FunctionKey(1)},
    {"\x1b[[A", FunctionKey(1)},
    {"\x1bOQ", FunctionKey(2)},
    {"\x1b[Q", FunctionKey(2)},
    {"\x1b[12~", FunctionKey(2)},
    {"\x1b[[B", FunctionKey(2)},
    {"\x1bOR", FunctionKey(3)},
    {"\x1b[R", FunctionKey(3)},
    {"\x1b[13~", FunctionKey(3)},
    {"\x1b[[C", FunctionKey(3)},
    {"\x1bOS", FunctionKey(4)},
    {"\x1b[S", FunctionKey(4)},
    {"\x1b[14~", FunctionKey(4)},
    {"\x1b[[D", FunctionKey(4)},
    {"\x1b[15~", FunctionKey(5)},
    {"\x1b[[E", FunctionKey(5)},
    {"\x1b[17~", FunctionKey(6)},
    {"\x1b[18~", FunctionKey(7)},
    {"\x1b[19~", FunctionKey(8)},
    {"\x1b[20~", FunctionKey(9)},
    {"\x1b[21~", FunctionKey(10)},
    {"\x1b[23~", kF11},
    {"\x1b[24~", kF12},
    // Shift+F3..F10 where the terminal sends them as F13..F20 (rxvt, Linux).
    {"\x1b[25~", ShiftedFunctionKey(3)},
    {"\x1b[26~", ShiftedFunctionKey(4)},
    {"\x1b[28~", ShiftedFunctionKey(5)},
    {"\x1b[29~", ShiftedFunctionKey(6)},
    {"\x1b[31~", ShiftedFunctionKey(7)},
    {"\x1b[32~", ShiftedFunctionKey(8)},
    {"\x1b[33~", ShiftedFunctionKey(9)},
    {"\x1b[34~", ShiftedFunctionKey(10)},
    {"\x1b[Z", Plain(Key::Special(keynum::kShiftTab))},
    // The keypad in application mode sends its characters as SS3.
    {"\x1bOM", Plain(Key::Char(keychar::kEnter))},
    {"\x1bOX", Plain(Key::Char('='))},
    {"\x1bOj", Plain(Key::Char('*'))},
    {"\x1bOk", Plain(Key::Char('+'))},
    {"\x1bOl", Plain(Key::Char(','))},
    {"\x1bOm", Plain(Key::Char('-'))},
    {"\x1bOn", Plain(Key::Char('.'))},
    {"\x1bOo", Plain(Key::Char('/'))},
    {"\x1bOp", Plain(Key::Char('0'))},
    {"\x1bOq", Plain(Key::Char('1'))},
    {"\x1bOr", Plain(Key::Char('2'))},
    {"\x1bOs", Plain(Key::Char('3'))},
    {"\x1bOt", Plain(Key::Char('4'))},
    {"\x1bOu", Plain(Key::Char('5'))},
    {"\x1bOv", Plain(Key::Char('6'))},
    {"\x1bOw", Plain(Key::Char('7'))},
    {"\x1bOx", Plain(Key::Char('8'))},
    {"\x1bOy", Plain(Key::Char('9'))},
};

const KeyFamily* FindSequence(std::string_view bytes) {
  const auto* row = std::find_if(std::begin(kSequences), std::end(kSequences),
                                 [bytes](const SequenceRow& r) { return r.bytes == bytes; });
  return row == std::end(kSequences) ? nullptr : &row->keys;
}

// The modifier parameter of xterm-style sequences: 1 + a bit set of
// Shift (1), Alt (2), Ctrl (4) and Meta (8, taken as Alt). 0 means absent.
struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

constexpr unsigned kShiftParam = 2;
constexpr unsigned kCtrlParam = 5;
constexpr unsigned kCtrlShiftParam = 6;

Modifiers ModifiersFromParam(unsigned param) {
  const unsigned bits = param >= 1 ? param - 1 : 0;
  return Modifiers{(bits & 1u) != 0, (bits & 10u) != 0, (bits & 4u) != 0};
}

// The PC has one variant per key; Ctrl wins over Alt, Alt over Shift.
Key ApplyModifiers(const KeyFamily& keys, Modifiers mods) {
  if (mods.ctrl && keys.ctrl != 0) return Key::Special(keys.ctrl);
  if (mods.alt && keys.alt != 0) return Key::Special(keys.alt);
  if (mods.shift && keys.shift != 0) return Key::Special(keys.shift);
  return keys.plain;
}

InputEvent LookUpModified(std::string_view bytes, unsigned modifier_param) {
  const KeyFamily* keys = FindSequence(bytes);
  if (keys == nullptr) return UnknownKey();
  return KeyEvent(ApplyModifiers(*keys, ModifiersFromParam(modifier_param)));
}

// Alt with a letter or a digit: the PC key numbers of those keys.
std::optional<std::uint8_t> AltKeyNumber(char32_t c) {
  if (c >= 'a' && c <= 'z') return keynum::kAltLetters[c - U'a'];
  if (c >= 'A' && c <= 'Z') return keynum::kAltLetters[c - U'A'];
  if (c >= '0' && c <= '9') return keynum::AltDigit(static_cast<char>(c));
  return std::nullopt;
}

// A character key reported with its modifiers as a code point (CSI u, or
// CSI 27;m;c~ of the "modify other keys" mode).
InputEvent DecodeModifiedCharacter(unsigned code, unsigned modifier_param) {
  const Modifiers mods = ModifiersFromParam(modifier_param);
  switch (code) {
    case 0:
      return UnknownKey();
    case keychar::kEnter:
      return KeyEvent(Key::Char(mods.ctrl ? keychar::kLineFeed : keychar::kEnter));
    case keychar::kTab:
      return KeyEvent(mods.shift ? Key::Special(keynum::kShiftTab) : Key::Char(keychar::kTab));
    case keychar::kBackspace:
    case 0x7F:
      return KeyEvent(Key::Char(keychar::kBackspace));
    default:
      break;
  }
  if (code < 0x20) return KeyEvent(Key::Char(static_cast<std::uint8_t>(code)));
  if (code >= 0xE000 && code <= 0xF8FF) return UnknownKey();  // functional keys in the private use area
  const auto cp = static_cast<char32_t>(code);
  if (mods.alt) {
    if (auto number = AltKeyNumber(cp)) return KeyEvent(Key::Special(*number));
  }
  if (mods.ctrl) {
    if (code == ' ') return KeyEvent(Key::Special(kCtrl2KeyNumber));
    if (code >= 0x40 && code < 0x7F) {
      const auto control = static_cast<std::uint8_t>(code & 0x1Fu);
      return KeyEvent(control == 0 ? Key::Special(kCtrl2KeyNumber) : Key::Char(control));
    }
  }
  char32_t shown = cp;
  if (mods.shift && cp >= 'a' && cp <= 'z') shown = cp - U'a' + U'A';
  if (auto c = UnicodeToCp437(shown)) return KeyEvent(Key::Char(*c));
  return Unmappable();
}

// The numeric parameters of a sequence: "1;5", ";5", "97:65;2" (a colon
// starts sub-parameters, which are ignored). 0 stands for an absent one.
struct Params {
  std::array<unsigned, 4> values{};
  std::size_t count = 0;

  unsigned operator[](std::size_t i) const { return i < count ? values[i] : 0; }
};

std::optional<Params> ParseParams(std::string_view text) {
  Params params;
  if (text.empty()) return params;
  while (true) {
    if (params.count == params.values.size()) return std::nullopt;
    const std::size_t end = text.find(';');
    std::string_view field = text.substr(0, end);
    const std::string_view number = field.substr(0, field.find(':'));
    unsigned value = 0;
    if (!number.empty()) {
      const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    }
    for (char c : field.substr(number.size())) {
      if (c != ':' && (c < '0' || c > '9')) return std::nullopt;
    }
    params.values[params.count++] = value;
    if (end == std::string_view::npos) return params;
    text.remove_prefix(end + 1);
  }
}

// CSI n~ and the rxvt endings ^ (Ctrl), $ (Shift), @ (Ctrl+Shift).
InputEvent DecodeNumberedKey(unsigned number, unsigned modifier_param) {
  if (number == 0) return UnknownKey();
  std::array<char, 16> buffer{kEsc, '['};
  const auto [ptr, ec] = std::to_chars(buffer.data() + 2, buffer.data() + buffer.size() - 1, number);
  if (ec != std::errc()) return UnknownKey();
  *ptr = '~';
  const auto size = static_cast<std::size_t>(ptr - buffer.data()) + 1;
  return LookUpModified(std::string_view(buffer.data(), size), modifier_param);
}

bool IsRxvtShiftedArrow(char final_byte) { return final_byte >= 'a' && final_byte <= 'd'; }

char UpperAscii(char c) { return static_cast<char>(c - 'a' + 'A'); }

InputEvent DecodeSs3(const Params& params, char final_byte) {
  if (IsRxvtShiftedArrow(final_byte)) {
    // rxvt: SS3 a..d are Ctrl with an arrow.
    const std::array<char, 3> bytes{kEsc, 'O', UpperAscii(final_byte)};
    return LookUpModified(std::string_view(bytes.data(), bytes.size()), kCtrlParam);
  }
  const std::array<char, 3> bytes{kEsc, 'O', final_byte};
  const unsigned modifier = params.count == 0 ? 0 : params[params.count - 1];
  return LookUpModified(std::string_view(bytes.data(), bytes.size()), modifier);
}

InputEvent DecodeCsi(const Params& params, char final_byte) {
  switch (final_byte) {
    case 'u':
      return DecodeModifiedCharacter(params[0], params[1]);
    case '~':
      if (params[0] == 27) return DecodeModifiedCharacter(params[2], params[1]);
      return DecodeNumberedKey(params[0], params[1]);
    case '^':
      return DecodeNumberedKey(params[0], kCtrlParam);
    case '$':
      return DecodeNumberedKey(params[0], kShiftParam);
    case '@':
      return DecodeNumberedKey(params[0], kCtrlShiftParam);
    default:
      break;
  }
  if (IsRxvtShiftedArrow(final_byte) && params.count == 0) {
    const std::array<char, 3> bytes{kEsc, '[', UpperAscii(final_byte)};
    return LookUpModified(std::string_view(bytes.data(), bytes.size()), kShiftParam);
  }
  const std::array<char, 3> bytes{kEsc, '[', final_byte};
  return LookUpModified(std::string_view(bytes.data(), bytes.size()), params.count >= 2 ? params[1] : 0);
}

// A complete sequence: ESC, '[' or 'O', the body, a final byte.
InputEvent DecodeSequence(std::string_view bytes) {
  if (const KeyFamily* keys = FindSequence(bytes)) return KeyEvent(keys->plain);
  const std::string_view body = bytes.substr(2, bytes.size() - 3);
  const std::optional<Params> params = ParseParams(body);
  if (!params) return UnknownKey();
  const char final_byte = bytes.back();
  return bytes[1] == 'O' ? DecodeSs3(*params, final_byte) : DecodeCsi(*params, final_byte);
}

bool IsParameterByte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
// rxvt ends its Shift forms (CSI 2$) with a byte that is otherwise an
// intermediate; no key sends a real intermediate, so '$' ends a sequence.
constexpr std::uint8_t kRxvtShiftFinal = '$';

Key KeyForByte(std::uint8_t byte) {
  if (byte == 0) return Key::Special(kCtrl2KeyNumber);
  if (byte == 0x7F) return Key::Char(keychar::kBackspace);  // most terminals send DEL for Backspace
  return Key::Char(byte);
}

}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {}

void KeyDecoder::Feed(std::uint8_t byte) {
  if (partial_.empty()) {
    FeedGround(byte);
  } else if (partial_.front() == kEsc) {
    FeedEscape(byte);
  } else {
    FeedUtf8(byte);
  }
}

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<std::uint8_t>(c));
}

void KeyDecoder::Timeout() { DecideUnfinished(); }

bool KeyDecoder::Pending() const { return !partial_.empty(); }

InputEvent KeyDecoder::TakeEvent() {
  if (events_.empty()) return InputEvent{};
  InputEvent event = events_.front();
  events_.pop_front();
  return event;
}

void KeyDecoder::Reset() {
  partial_.clear();
  overlong_ = false;
  events_.clear();
}

void KeyDecoder::FeedGround(std::uint8_t byte) {
  if (byte == kEscByte) {
    partial_.assign(1, kEsc);
    return;
  }
  if (utf8_ && byte >= 0x80) {
    if (Utf8Length(byte) == 0) {
      Emit(Unmappable());
    } else {
      partial_.assign(1, static_cast<char>(byte));
    }
    return;
  }
  Emit(KeyForByte(byte));
}

void KeyDecoder::FeedEscape(std::uint8_t byte) {
  if (partial_.size() > 1) {
    if (partial_[1] == '[') {
      FeedControlSequence(byte);
    } else {
      FeedSs3(byte);
    }
    return;
  }
  if (byte == '[' || byte == 'O') {
    partial_.push_back(static_cast<char>(byte));
    return;
  }
  partial_.clear();
  if (const auto alt = AltKeyNumber(byte)) {
    Emit(Key::Special(*alt));
    return;
  }
  // Escape on its own, then the byte as typed (a second ESC starts anew).
  Emit(Key::Char(keychar::kEscape));
  FeedGround(byte);
}

void KeyDecoder::FeedControlSequence(std::uint8_t byte) {
  // The Linux console sends F1..F5 as CSI [ and one letter.
  if (partial_ == "\x1b[" && byte == '[') {
    AppendToSequence(byte);
    return;
  }
  if (partial_ == "\x1b[[") {
    if (IsFinalByte(byte)) {
      AppendToSequence(byte);
      FinishSequence();
    } else {
      AbortSequence(byte);
    }
    return;
  }
  if (IsParameterByte(byte) || (IsIntermediateByte(byte) && byte != kRxvtShiftFinal)) {
    AppendToSequence(byte);
  } else if (IsFinalByte(byte) || byte == kRxvtShiftFinal) {
    AppendToSequence(byte);
    FinishSequence();
  } else {
    AbortSequence(byte);
  }
}

void KeyDecoder::FeedSs3(std::uint8_t byte) {
  if (IsParameterByte(byte)) {
    AppendToSequence(byte);
  } else if (IsFinalByte(byte)) {
    AppendToSequence(byte);
    FinishSequence();
  } else {
    AbortSequence(byte);
  }
}

void KeyDecoder::FeedUtf8(std::uint8_t byte) {
  const auto lead = static_cast<std::uint8_t>(partial_.front());
  if (!IsUtf8Continuation(lead, partial_.size(), byte)) {
    // The character is broken off; the byte may start the next one.
    partial_.clear();
    Emit(Unmappable());
    FeedGround(byte);
    return;
  }
  partial_.push_back(static_cast<char>(byte));
  if (partial_.size() < Utf8Length(lead)) return;
  const char32_t cp = CodePointOf(partial_);
  partial_.clear();
  if (const auto code = UnicodeToCp437(cp)) {
    Emit(Key::Char(*code));
  } else {
    Emit(Unmappable());
  }
}

void KeyDecoder::FinishSequence() {
  const InputEvent event = overlong_ ? UnknownKey() : DecodeSequence(partial_);
  partial_.clear();
  overlong_ = false;
  Emit(event);
}

void KeyDecoder::AbortSequence(std::uint8_t byte) {
  DecideUnfinished();
  FeedGround(byte);
}

void KeyDecoder::DecideUnfinished() {
  if (partial_.empty()) return;
  std::string sequence;
  sequence.swap(partial_);
  overlong_ = false;
  const char second = sequence.size() == 2 ? sequence[1] : '\0';
  if (sequence.front() != kEsc) {
    Emit(Unmappable());  // a UTF-8 character cut short
  } else if (sequence.size() == 1) {
    Emit(Key::Char(keychar::kEscape));
  } else if (second == '[') {
    // Nothing of a sequence followed: the user typed Escape and then '['.
    Emit(Key::Char(keychar::kEscape));
    Emit(Key::Char('['));
  } else if (second == 'O') {
    Emit(Key::Special(kAltOKeyNumber));  // ESC O on its own is Alt+O
  } else {
    Emit(UnknownKey());
  }
}

void KeyDecoder::AppendToSequence(std::uint8_t byte) {
  if (partial_.size() < kMaxSequenceBytes) {
    partial_.push_back(static_cast<char>(byte));
  } else {
    overlong_ = true;
  }
}

void KeyDecoder::Emit(InputEvent event) { events_.push_back(event); }

void KeyDecoder::Emit(Key key) { Emit(KeyEvent(key)); }

}  // namespace qx::platform
