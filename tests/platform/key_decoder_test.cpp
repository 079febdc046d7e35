/*
 * Feeds terminal input bytes to KeyDecoder and compares the events it queues with expected ones.
 * Input whose meaning is settled by its own bytes is kept in tables that ExpectRows plays through
 * fresh decoders. Input that could still go on, such as a lone ESC, is tested by hand: Feed takes
 * the bytes, Pending tells that something is half read, Timeout settles it, and TakeAll empties
 * the queue. The tests call Timeout themselves, so none of them waits.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qx::platform {

// gtest finds this by argument-dependent lookup, which does not see into the unnamed namespace
// below, so it has to stay outside. The int{} prints the code as a number, "char 130", and not as
// a raw byte.
void PrintTo(const InputEvent& event, std::ostream* os) {
  if (event.kind == InputEvent::Kind::kUnmappable) {
    *os << "unmappable";
  } else {
    *os << (event.key.extended ? "key #" : "char ") << int{event.key.code};
  }
}

namespace {

using Events = std::vector<InputEvent>;

InputEvent Char(std::uint8_t code) { return InputEvent{InputEvent::Kind::kKey, Key::Char(code)}; }
InputEvent Special(std::uint8_t number) { return InputEvent{InputEvent::Kind::kKey, Key::Special(number)}; }
const InputEvent kUnmappable{InputEvent::Kind::kUnmappable, Key{}};
const InputEvent kEscape = Char(keychar::kEscape);
// An unrecognised sequence is still a key event, with a number of its own. kUnmappable is another
// kind of event, for characters without a one-byte code and for broken UTF-8.
const InputEvent kUnknown = Special(keynum::kUnknown);

struct Row {
  const char* label;
  std::string bytes;
  Events expected;
};

// Removes the events as it returns them, so a second call gives only what came in between. The
// timeout test uses this to part the events before Timeout from those after it.
Events TakeAll(KeyDecoder& decoder) {
  Events events;
  while (decoder.HasEvent()) events.push_back(decoder.TakeEvent());
  return events;
}

// Each row must decode completely, without a timeout, to the same keys
// whether its bytes come one at a time or all in one read.
void ExpectRows(const std::vector<Row>& rows, bool utf8) {
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.label << (utf8 ? " (UTF-8)" : " (8-bit)"));
    KeyDecoder bytewise(utf8);
    for (char c : row.bytes) bytewise.Feed(static_cast<std::uint8_t>(c));
    // Pending is false although the keys are still queued: it speaks of half-read bytes, not of
    // the queue.
    EXPECT_FALSE(bytewise.Pending()) << "fed byte by byte";
    EXPECT_EQ(TakeAll(bytewise), row.expected) << "fed byte by byte";

    KeyDecoder chunk(utf8);
    chunk.Feed(row.bytes);
    EXPECT_FALSE(chunk.Pending()) << "fed as one chunk";
    EXPECT_EQ(TakeAll(chunk), row.expected) << "fed as one chunk";
  }
}

void ExpectRowsInBothModes(const std::vector<Row>& rows) {
  ExpectRows(rows, true);
  ExpectRows(rows, false);
}

TEST(KeyDecoder, SingleBytes) {
  // The NUL row is built by count, since a plain literal would end at the NUL and feed nothing.
  // DEL and BS both lead to Backspace, while CR and LF stay apart.
  ExpectRowsInBothModes({
      {"CR is Enter", "\r", {Char(keychar::kEnter)}},
      {"LF is Ctrl+J", "\n", {Char(keychar::kLineFeed)}},
      {"DEL is Backspace", "\x7f", {Char(keychar::kBackspace)}},
      {"BS is Backspace", "\b", {Char(keychar::kBackspace)}},
      {"Tab", "\t", {Char(keychar::kTab)}},
      {"Ctrl+A", "\x01", {Char(keychar::Ctrl('A'))}},
      {"Ctrl+C", "\x03", {Char(keychar::kCtrlC)}},
      {"Ctrl+Z", "\x1a", {Char(keychar::kCtrlZ)}},
      {"0x1C..0x1F", "\x1c\x1d\x1e\x1f", {Char(28), Char(29), Char(30), Char(31)}},
      {"NUL is Ctrl+2", std::string(1, '\0'), {Special(keynum::kCtrl2)}},
      {"printable", "aZ 9~", {Char('a'), Char('Z'), Char(' '), Char('9'), Char('~')}},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  // Terminals send one key in several forms. After ESC [ or ESC O a letter names the key; in the
  // form ending in ~ the number does, so 1 and 7 are both Home. Letter case counts: ESC O M is
  // Enter, but ESC O m is the keypad's minus.
  ExpectRowsInBothModes({
      {"Up CSI", "\x1b[A", {Special(keynum::kUp)}},
      {"Up SS3", "\x1bOA", {Special(keynum::kUp)}},
      {"Down CSI", "\x1b[B", {Special(keynum::kDown)}},
      {"Down SS3", "\x1bOB", {Special(keynum::kDown)}},
      {"Right CSI", "\x1b[C", {Special(keynum::kRight)}},
      {"Right SS3", "\x1bOC", {Special(keynum::kRight)}},
      {"Left CSI", "\x1b[D", {Special(keynum::kLeft)}},
      {"Left SS3", "\x1bOD", {Special(keynum::kLeft)}},
      {"Home CSI H", "\x1b[H", {Special(keynum::kHome)}},
      {"Home SS3 H", "\x1bOH", {Special(keynum::kHome)}},
      {"Home 1~", "\x1b[1~", {Special(keynum::kHome)}},
      {"Home 7~ (rxvt)", "\x1b[7~", {Special(keynum::kHome)}},
      {"End CSI F", "\x1b[F", {Special(keynum::kEnd)}},
      {"End SS3 F", "\x1bOF", {Special(keynum::kEnd)}},
      {"End 4~", "\x1b[4~", {Special(keynum::kEnd)}},
      {"End 8~ (rxvt)", "\x1b[8~", {Special(keynum::kEnd)}},
      {"Insert", "\x1b[2~", {Special(keynum::kInsert)}},
      {"Delete", "\x1b[3~", {Special(keynum::kDelete)}},
      {"Page Up", "\x1b[5~", {Special(keynum::kPageUp)}},
      {"Page Down", "\x1b[6~", {Special(keynum::kPageDown)}},
      {"keypad 5 CSI E", "\x1b[E", {Special(keynum::kCenter)}},
      {"keypad 5 Linux", "\x1b[G", {Special(keynum::kCenter)}},
      {"Shift+Tab", "\x1b[Z", {Special(keynum::kShiftTab)}},
      {"keypad Enter (application mode)", "\x1bOM", {Char(keychar::kEnter)}},
      {"keypad 0 (application mode)", "\x1bOp", {Char('0')}},
      {"keypad minus (application mode)", "\x1bOm", {Char('-')}},
      {"two keys in a row", "\x1b[A\x1b[B", {Special(keynum::kUp), Special(keynum::kDown)}},
      {"key then text", "\x1b[3~x", {Special(keynum::kDelete), Char('x')}},
  });
}

TEST(KeyDecoder, FunctionKeys) {
  // The numbers before ~ have gaps, 15 for F5 but 17 for F6 and 21 for F10 but 23 for F11, so one
  // offset cannot map them all. The Linux console's ESC [ [ needs one more letter, which is why
  // the second [ must not end the sequence.
  ExpectRowsInBothModes({
      {"F1 SS3", "\x1bOP", {Special(keynum::F(1))}},
      {"F2 SS3", "\x1bOQ", {Special(keynum::F(2))}},
      {"F3 SS3", "\x1bOR", {Special(keynum::F(3))}},
      {"F4 SS3", "\x1bOS", {Special(keynum::F(4))}},
      {"F1 11~", "\x1b[11~", {Special(keynum::F(1))}},
      {"F2 12~", "\x1b[12~", {Special(keynum::F(2))}},
      {"F3 13~", "\x1b[13~", {Special(keynum::F(3))}},
      {"F4 14~", "\x1b[14~", {Special(keynum::F(4))}},
      {"F1 Linux", "\x1b[[A", {Special(keynum::F(1))}},
      {"F2 Linux", "\x1b[[B", {Special(keynum::F(2))}},
      {"F3 Linux", "\x1b[[C", {Special(keynum::F(3))}},
      {"F4 Linux", "\x1b[[D", {Special(keynum::F(4))}},
      {"F5 Linux", "\x1b[[E", {Special(keynum::F(5))}},
      {"F5", "\x1b[15~", {Special(keynum::F(5))}},
      {"F6", "\x1b[17~", {Special(keynum::F(6))}},
      {"F7", "\x1b[18~", {Special(keynum::F(7))}},
      {"F8", "\x1b[19~", {Special(keynum::F(8))}},
      {"F9", "\x1b[20~", {Special(keynum::F(9))}},
      {"F10", "\x1b[21~", {Special(keynum::F(10))}},
      {"F11", "\x1b[23~", {Special(keynum::kF11)}},
      {"F12", "\x1b[24~", {Special(keynum::kF12)}},
      {"Shift+F3 as F13", "\x1b[25~", {Special(keynum::ShiftF(3))}},
      {"Shift+F10 as F20", "\x1b[34~", {Special(keynum::ShiftF(10))}},
  });
}

// A modifier is sent as 1 plus the sum of Shift 1, Alt 2, Ctrl 4 and Meta 8, so 5 is Ctrl, 6 is
// Ctrl with Shift and 9 is Meta. A key without a variant for the modifier comes as the plain key:
// 1;2A is Up.
TEST(KeyDecoder, ModifiedKeys) {
  // rxvt marks these keys by the last byte instead: ^ for Ctrl, $ for Shift, @ for both. A
  // lower-case arrow letter means Ctrl after ESC O and Shift after ESC [. By the standard $ is an
  // intermediate byte with a final byte still to come, so the last row checks that ESC [ 2 $ a
  // gives Insert and then a.
  ExpectRowsInBothModes({
      {"Ctrl+Left", "\x1b[1;5D", {Special(keynum::kCtrlLeft)}},
      {"Ctrl+Right", "\x1b[1;5C", {Special(keynum::kCtrlRight)}},
      {"Ctrl+Up", "\x1b[1;5A", {Special(keynum::kCtrlUp)}},
      {"Ctrl+Down", "\x1b[1;5B", {Special(keynum::kCtrlDown)}},
      {"Ctrl+Home", "\x1b[1;5H", {Special(keynum::kCtrlHome)}},
      {"Ctrl+End", "\x1b[1;5F", {Special(keynum::kCtrlEnd)}},
      {"Ctrl+Page Up", "\x1b[5;5~", {Special(keynum::kCtrlPageUp)}},
      {"Ctrl+Page Down", "\x1b[6;5~", {Special(keynum::kCtrlPageDown)}},
      {"Ctrl+Insert", "\x1b[2;5~", {Special(keynum::kCtrlInsert)}},
      {"Ctrl+Delete", "\x1b[3;5~", {Special(keynum::kCtrlDelete)}},
      {"Shift+F1", "\x1b[1;2P", {Special(keynum::ShiftF(1))}},
      {"Ctrl+F1", "\x1b[1;5P", {Special(keynum::CtrlF(1))}},
      {"Alt+F1", "\x1b[1;3P", {Special(keynum::AltF(1))}},
      {"Shift+F4", "\x1b[1;2S", {Special(keynum::ShiftF(4))}},
      {"Shift+F5", "\x1b[15;2~", {Special(keynum::ShiftF(5))}},
      {"Shift+F10", "\x1b[21;2~", {Special(keynum::ShiftF(10))}},
      {"Ctrl+F10", "\x1b[21;5~", {Special(keynum::CtrlF(10))}},
      {"Alt+F10", "\x1b[21;3~", {Special(keynum::AltF(10))}},
      {"Shift+F12", "\x1b[24;2~", {Special(keynum::kShiftF12)}},
      {"Ctrl+F12", "\x1b[24;5~", {Special(keynum::kCtrlF12)}},
      {"Alt+Left", "\x1b[1;3D", {Special(keynum::kAltLeft)}},
      {"Meta+Up counts as Alt", "\x1b[1;9A", {Special(keynum::kAltUp)}},
      {"Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", {Special(keynum::kCtrlLeft)}},
      {"Shift+Up has no variant", "\x1b[1;2A", {Special(keynum::kUp)}},
      {"Shift+Delete has no variant", "\x1b[3;2~", {Special(keynum::kDelete)}},
      {"Ctrl+F1 SS3 with modifier", "\x1bO5P", {Special(keynum::CtrlF(1))}},
      {"Shift+F1 SS3 1;2", "\x1bO1;2P", {Special(keynum::ShiftF(1))}},
      {"rxvt Ctrl+Up", "\x1bOa", {Special(keynum::kCtrlUp)}},
      {"rxvt Ctrl+Left", "\x1bOd", {Special(keynum::kCtrlLeft)}},
      {"rxvt Shift+Up", "\x1b[a", {Special(keynum::kUp)}},
      {"rxvt Shift+Right", "\x1b[c", {Special(keynum::kRight)}},
      {"rxvt Ctrl+Home", "\x1b[7^", {Special(keynum::kCtrlHome)}},
      {"rxvt Ctrl+End", "\x1b[8^", {Special(keynum::kCtrlEnd)}},
      {"rxvt Ctrl+Delete", "\x1b[3^", {Special(keynum::kCtrlDelete)}},
      {"rxvt Ctrl+F1", "\x1b[11^", {Special(keynum::CtrlF(1))}},
      {"rxvt Ctrl+F11", "\x1b[23^", {Special(keynum::kCtrlF11)}},
      {"rxvt Shift+Insert", "\x1b[2$", {Special(keynum::kInsert)}},
      {"rxvt Shift+F11", "\x1b[23$", {Special(keynum::kShiftF11)}},
      {"rxvt Ctrl+Shift+Page Up", "\x1b[5@", {Special(keynum::kCtrlPageUp)}},
      {"rxvt Shift key then text", "\x1b[2$a", {Special(keynum::kInsert), Char('a')}},
  });
}

TEST(KeyDecoder, CharacterKeysReportedWithModifiers) {
  // Two forms carry a character code: CSI code ; modifier u and CSI 27 ; modifier ; code ~. So
  // 13;5u and 27;5;13~ are both Ctrl+Enter, while in 27u the 27 is the Escape character itself.
  // The code is a Unicode one and is turned into a one-byte code, 233 into 130; 20013 has none and
  // is unmappable.
  ExpectRowsInBothModes({
      {"Ctrl+Enter CSI u", "\x1b[13;5u", {Char(keychar::kLineFeed)}},
      {"Ctrl+Enter modifyOtherKeys", "\x1b[27;5;13~", {Char(keychar::kLineFeed)}},
      {"Enter CSI u", "\x1b[13u", {Char(keychar::kEnter)}},
      {"Enter modifyOtherKeys", "\x1b[27;1;13~", {Char(keychar::kEnter)}},
      {"Shift+Enter", "\x1b[13;2u", {Char(keychar::kEnter)}},
      {"Shift+Tab CSI u", "\x1b[9;2u", {Special(keynum::kShiftTab)}},
      {"Shift+Tab modifyOtherKeys", "\x1b[27;2;9~", {Special(keynum::kShiftTab)}},
      {"Escape CSI u", "\x1b[27u", {kEscape}},
      {"Backspace CSI u", "\x1b[127u", {Char(keychar::kBackspace)}},
      {"Ctrl+C CSI u", "\x1b[99;5u", {Char(keychar::kCtrlC)}},
      {"Ctrl+Space CSI u", "\x1b[32;5u", {Special(keynum::kCtrl2)}},
      {"Alt+A CSI u", "\x1b[97;3u", {Special(keynum::AltLetter('a'))}},
      {"Alt+1 modifyOtherKeys", "\x1b[27;3;49~", {Special(keynum::AltDigit('1'))}},
      {"Shift+a with sub-parameters", "\x1b[97:65;2u", {Char('A')}},
      {"e acute CSI u", "\x1b[233u", {Char(130)}},
      {"CJK CSI u", "\x1b[20013u", {kUnmappable}},
      {"private-use functional key", "\x1b[57399u", {kUnknown}},
  });
}

TEST(KeyDecoder, AltWithALetterOrDigit) {
  // ESC before a letter or digit makes one Alt key, with letter case dropped. Before a sign or a
  // control key, Escape comes as a key of its own and the byte is read after it, so no keystroke
  // is lost. The literals are split because \x takes all hex digits that follow and would swallow
  // the a.
  ExpectRowsInBothModes({
      {"Alt+a", "\x1b" "a", {Special(keynum::AltLetter('a'))}},
      {"Alt+A", "\x1b" "A", {Special(keynum::AltLetter('a'))}},
      {"Alt+q", "\x1b" "q", {Special(keynum::AltLetter('q'))}},
      {"Alt+p", "\x1b" "p", {Special(keynum::AltLetter('p'))}},
      {"Alt+l", "\x1b" "l", {Special(keynum::AltLetter('l'))}},
      {"Alt+z", "\x1b" "z", {Special(keynum::AltLetter('z'))}},
      {"Alt+m", "\x1b" "m", {Special(keynum::AltLetter('m'))}},
      {"Alt+1", "\x1b" "1", {Special(keynum::AltDigit('1'))}},
      {"Alt+9", "\x1b" "9", {Special(keynum::AltDigit('9'))}},
      {"Alt+0", "\x1b" "0", {Special(keynum::kAlt0)}},
      {"ESC and a sign", "\x1b" "-", {kEscape, Char('-')}},
      {"ESC and blank", "\x1b ", {kEscape, Char(' ')}},
      {"ESC and Enter", "\x1b\r", {kEscape, Char(keychar::kEnter)}},
      {"ESC and Backspace", "\x1b\x7f", {kEscape, Char(keychar::kBackspace)}},
      {"ESC ESC then a sequence", "\x1b\x1b[A", {kEscape, Special(keynum::kUp)}},
      {"ESC ESC then a letter", "\x1b\x1b" "b", {kEscape, Special(keynum::AltLetter('b'))}},
  });
}

// An unknown sequence has to be swallowed up to its final byte, or its rest would show up as typed
// text: 99~xy gives one unknown key, then x and y.
TEST(KeyDecoder, UnknownOrBrokenSequencesGiveOneKey) {
  // A control byte inside a sequence ends it as one unknown key and is then read itself. Directly
  // after ESC [ or ESC O it is different, because those bytes may have been typed: ESC [ CR gives
  // Escape, [ and Enter, and ESC O CR gives Alt+O and Enter.
  ExpectRowsInBothModes({
      {"unknown final", "\x1b[x", {kUnknown}},
      {"unknown number", "\x1b[99~", {kUnknown}},
      {"no number", "\x1b[~", {kUnknown}},
      {"unknown then text", "\x1b[99~xy", {kUnknown, Char('x'), Char('y')}},
      {"private parameters", "\x1b[?1;2c", {kUnknown}},
      {"greater-than parameters", "\x1b[>0;276;0c", {kUnknown}},
      {"with intermediate", "\x1b[1 q", {kUnknown}},
      {"parameter after intermediate", "\x1b[ 1A", {kUnknown}},
      {"paste start", "\x1b[200~", {kUnknown}},
      {"too many parameters", "\x1b[1;2;3;4;5A", {kUnknown}},
      {"number too large", "\x1b[99999999999~", {kUnknown}},
      {"unknown SS3", "\x1bOz", {kUnknown}},
      {"unknown Linux key", "\x1b[[Z", {kUnknown}},
      {"very long", "\x1b[" + std::string(200, '1') + "~a", {kUnknown, Char('a')}},
      {"Enter breaks a CSI", "\x1b[1;5\r", {kUnknown, Char(keychar::kEnter)}},
      {"DEL breaks a CSI", "\x1b[1\x7f", {kUnknown, Char(keychar::kBackspace)}},
      {"ESC breaks a CSI", "\x1b[1\x1b[A", {kUnknown, Special(keynum::kUp)}},
      {"Enter breaks an SS3 with a parameter", "\x1bO5\r", {kUnknown, Char(keychar::kEnter)}},
      {"Enter breaks a Linux key", "\x1b[[\r", {kUnknown, Char(keychar::kEnter)}},
      {"Enter after ESC [", "\x1b[\r", {kEscape, Char('['), Char(keychar::kEnter)}},
      {"Enter after ESC O", "\x1bO\r", {Special(keynum::AltLetter('o')), Char(keychar::kEnter)}},
  });
}

TEST(KeyDecoder, EveryFinalByteEndsASequenceAsOneKey) {
  const std::string prefixes[] = {"\x1b[", "\x1b[1;2", "\x1b[?25", "\x1b[1 ", "\x1b[[", "\x1bO", "\x1bO5"};
  for (const std::string& prefix : prefixes) {
    // 0x40 to 0x7E are the final bytes of a control sequence, 63 of them; with seven prefixes and
    // one pair left out that makes 440 cases.
    for (int final_byte = 0x40; final_byte <= 0x7E; ++final_byte) {
      // ESC [ [ is still half read at this point, so Pending would be true and no event queued.
      if (prefix == "\x1b[" && final_byte == '[') continue;  // the Linux F1..F5 prefix
      SCOPED_TRACE(testing::Message() << "prefix " << testing::PrintToString(prefix) << " final "
                                      << static_cast<char>(final_byte));
      KeyDecoder decoder(true);
      decoder.Feed(prefix + static_cast<char>(final_byte));
      EXPECT_FALSE(decoder.Pending());
      const Events events = TakeAll(decoder);
      // Only the number of events matters: two would mean that a byte leaked out as text.
      ASSERT_EQ(events.size(), 1u);
    }
  }
}

TEST(KeyDecoder, Utf8Input) {
  // A cut but well-begun character gives one unmappable event, and the byte that cut it is read
  // again: E2 95 before C3 A9 gives one event and then 130. Where the second byte can never follow
  // the lead, each byte counts alone, so E0 80 AF gives three events and F4 90 80 80 four.
  ExpectRows(
      {
          {"e acute", "\xc3\xa9", {Char(130)}},
          {"u umlaut", "\xc3\xbc", {Char(129)}},
          {"y umlaut", "\xc3\xbf", {Char(152)}},
          {"no-break space", "\xc2\xa0", {Char(255)}},
          {"double line", "\xe2\x95\x90", {Char(205)}},
          {"smiley glyph", "\xe2\x98\xba", {Char(1)}},
          {"two characters", "\xc3\xa9\xc3\xbc", {Char(130), Char(129)}},
          {"CJK character", "\xe4\xb8\xad", {kUnmappable}},
          {"four-byte character", "\xf0\x9f\x98\x80", {kUnmappable}},
          {"C1 control", "\xc2\x85", {kUnmappable}},
          {"stray continuation", "\xa9", {kUnmappable}},
          {"stray continuation between letters", "a\xa9" "b", {Char('a'), kUnmappable, Char('b')}},
          {"overlong two bytes", "\xc0\x80", {kUnmappable, kUnmappable}},
          {"overlong three bytes", "\xe0\x80\xaf", {kUnmappable, kUnmappable, kUnmappable}},
          {"surrogate", "\xed\xa0\x80", {kUnmappable, kUnmappable, kUnmappable}},
          {"past U+10FFFF", "\xf4\x90\x80\x80", {kUnmappable, kUnmappable, kUnmappable, kUnmappable}},
          {"lead F5", "\xf5", {kUnmappable}},
          {"cut by a letter", "\xc3" "a", {kUnmappable, Char('a')}},
          {"cut by a new character", "\xe2\x95\xc3\xa9", {kUnmappable, Char(130)}},
          {"cut by ESC", "\xc3\x1b[A", {kUnmappable, Special(keynum::kUp)}},
          {"after ESC", "\x1b\xc3\xa9", {kEscape, Char(130)}},
          {"breaks a CSI", "\x1b[1\xc3\xa9", {kUnknown, Char(130)}},
      },
      true);
}

TEST(KeyDecoder, EightBitInputPassesBytesThrough) {
  // Each byte from 0x80 up is a code by itself here, so C3 A9 gives 195 and 169 where UTF-8 mode
  // gives 130.
  ExpectRows(
      {
          {"code 130", "\x82", {Char(130)}},
          {"code 255", "\xff", {Char(255)}},
          {"UTF-8 bytes are two codes", "\xc3\xa9", {Char(0xC3), Char(0xA9)}},
          {"after ESC", "\x1b\x82", {kEscape, Char(130)}},
          {"breaks a CSI", "\x1b[1\x82", {kUnknown, Char(130)}},
      },
      false);
}

// A lone ESC can be the Escape key or the first byte of a sequence. Nothing may be queued until
// Timeout decides, or an arrow key would begin with a stray Escape.
TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder decoder(true);
  decoder.Feed(0x1B);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_FALSE(decoder.HasEvent());
  decoder.Timeout();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(TakeAll(decoder), Events{kEscape});
}

TEST(KeyDecoder, EscapeAndLetterBeforeTheTimeoutIsAlt) {
  KeyDecoder decoder(true);
  decoder.Feed('\x1b');
  decoder.Feed('a');
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(TakeAll(decoder), Events{Special(keynum::AltLetter('a'))});
}

TEST(KeyDecoder, EscapeTimedOutThenEscapeAndLetter) {
  KeyDecoder decoder(true);
  decoder.Feed('\x1b');
  // Settles the first ESC, which waits in the queue, and leaves nothing half read, so that the
  // second ESC pairs with b.
  decoder.Timeout();
  decoder.Feed('\x1b');
  decoder.Feed('b');
  EXPECT_EQ(TakeAll(decoder), (Events{kEscape, Special(keynum::AltLetter('b'))}));
}

TEST(KeyDecoder, TimeoutDecidesWhatIsHalfRead) {
  // ESC [ and ESC O alone can be typed keys and come back as such. Once a parameter or a second [
  // has been read, the whole is given up as one unknown key. Two bytes of a three-byte character
  // make one unmappable event, not two.
  const std::vector<Row> rows = {
      {"ESC", "\x1b", {kEscape}},
      {"ESC ESC", "\x1b\x1b", {kEscape, kEscape}},
      {"ESC [", "\x1b[", {kEscape, Char('[')}},
      {"ESC O is Alt+O", "\x1bO", {Special(keynum::AltLetter('o'))}},
      {"CSI with parameters", "\x1b[1;5", {kUnknown}},
      {"Linux prefix", "\x1b[[", {kUnknown}},
      {"SS3 with a parameter", "\x1bO5", {kUnknown}},
      {"overlong CSI", "\x1b[" + std::string(100, '2'), {kUnknown}},
      {"text before ESC", "ab\x1b", {Char('a'), Char('b'), kEscape}},
      {"UTF-8 first of two", "\xc3", {kUnmappable}},
      {"UTF-8 two of three", "\xe2\x95", {kUnmappable}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    KeyDecoder decoder(true);
    decoder.Feed(row.bytes);
    EXPECT_TRUE(decoder.Pending());
    // Takes what was certain before the Timeout: of ab ESC, the two letters. The rest is appended
    // below, so the order across both parts is checked.
    Events events = TakeAll(decoder);
    decoder.Timeout();
    EXPECT_FALSE(decoder.Pending());
    const Events after = TakeAll(decoder);
    events.insert(events.end(), after.begin(), after.end());
    EXPECT_EQ(events, row.expected);
    // The decoder reads normally again.
    decoder.Feed("\x1b[B");
    EXPECT_EQ(TakeAll(decoder), Events{Special(keynum::kDown)});
  }
}

TEST(KeyDecoder, TimeoutWithNothingHalfReadDoesNothing) {
  KeyDecoder decoder(true);
  decoder.Timeout();
  // Leaves two finished keys queued, so the next Timeout must not drop them either.
  decoder.Feed("x\x1b[A");
  decoder.Timeout();
  EXPECT_EQ(TakeAll(decoder), (Events{Char('x'), Special(keynum::kUp)}));
}

TEST(KeyDecoder, ResetForgetsHalfReadSequenceAndQueuedKeys) {
  KeyDecoder decoder(true);
  // x is finished and queued, ESC [ 1 is half read, so Reset has one of each to drop.
  decoder.Feed("x\x1b[1");
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_FALSE(decoder.HasEvent());
  // With ESC [ 1 still remembered, this A would end that sequence instead of being a letter.
  decoder.Feed("A");
  EXPECT_EQ(TakeAll(decoder), Events{Char('A')});
}

}  // namespace
}  // namespace qx::platform
