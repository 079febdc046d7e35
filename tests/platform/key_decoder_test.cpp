#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qx::platform {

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
const InputEvent kEscape = Char(27);
const InputEvent kUnknown = Special(255);

struct Row {
  const char* label;
  std::string bytes;
  Events expected;
};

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
  ExpectRowsInBothModes({
      {"CR is Enter", "\r", {Char(13)}},
      {"LF is Ctrl+J", "\n", {Char(10)}},
      {"DEL is Backspace", "\x7f", {Char(8)}},
      {"BS is Backspace", "\b", {Char(8)}},
      {"Tab", "\t", {Char(9)}},
      {"Ctrl+A", "\x01", {Char(1)}},
      {"Ctrl+C", "\x03", {Char(3)}},
      {"Ctrl+Z", "\x1a", {Char(26)}},
      {"0x1C..0x1F", "\x1c\x1d\x1e\x1f", {Char(28), Char(29), Char(30), Char(31)}},
      {"NUL is Ctrl+2", std::string(1, '\0'), {Special(3)}},
      {"printable", "aZ 9~", {Char('a'), Char('Z'), Char(' '), Char('9'), Char('~')}},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  ExpectRowsInBothModes({
      {"Up CSI", "\x1b[A", {Special(72)}},
      {"Up SS3", "\x1bOA", {Special(72)}},
      {"Down CSI", "\x1b[B", {Special(80)}},
      {"Down SS3", "\x1bOB", {Special(80)}},
      {"Right CSI", "\x1b[C", {Special(77)}},
      {"Right SS3", "\x1bOC", {Special(77)}},
      {"Left CSI", "\x1b[D", {Special(75)}},
      {"Left SS3", "\x1bOD", {Special(75)}},
      {"Home CSI H", "\x1b[H", {Special(71)}},
      {"Home SS3 H", "\x1bOH", {Special(71)}},
      {"Home 1~", "\x1b[1~", {Special(71)}},
      {"Home 7~ (rxvt)", "\x1b[7~", {Special(71)}},
      {"End CSI F", "\x1b[F", {Special(79)}},
      {"End SS3 F", "\x1bOF", {Special(79)}},
      {"End 4~", "\x1b[4~", {Special(79)}},
      {"End 8~ (rxvt)", "\x1b[8~", {Special(79)}},
      {"Insert", "\x1b[2~", {Special(82)}},
      {"Delete", "\x1b[3~", {Special(83)}},
      {"Page Up", "\x1b[5~", {Special(73)}},
      {"Page Down", "\x1b[6~", {Special(81)}},
      {"keypad 5 CSI E", "\x1b[E", {Special(76)}},
      {"keypad 5 Linux", "\x1b[G", {Special(76)}},
      {"Shift+Tab", "\x1b[Z", {Special(15)}},
      {"keypad Enter (application mode)", "\x1bOM", {Char(13)}},
      {"keypad 0 (application mode)", "\x1bOp", {Char('0')}},
      {"keypad minus (application mode)", "\x1bOm", {Char('-')}},
      {"two keys in a row", "\x1b[A\x1b[B", {Special(72), Special(80)}},
      {"key then text", "\x1b[3~x", {Special(83), Char('x')}},
  });
}

TEST(KeyDecoder, FunctionKeys) {
  ExpectRowsInBothModes({
      {"F1 SS3", "\x1bOP", {Special(59)}},
      {"F2 SS3", "\x1bOQ", {Special(60)}},
      {"F3 SS3", "\x1bOR", {Special(61)}},
      {"F4 SS3", "\x1bOS", {Special(62)}},
      {"F1 11~", "\x1b[11~", {Special(59)}},
      {"F2 12~", "\x1b[12~", {Special(60)}},
      {"F3 13~", "\x1b[13~", {Special(61)}},
      {"F4 14~", "\x1b[14~", {Special(62)}},
      {"F1 Linux", "\x1b[[A", {Special(59)}},
      {"F2 Linux", "\x1b[[B", {Special(60)}},
      {"F3 Linux", "\x1b[[C", {Special(61)}},
      {"F4 Linux", "\x1b[[D", {Special(62)}},
      {"F5 Linux", "\x1b[[E", {Special(63)}},
      {"F5", "\x1b[15~", {Special(63)}},
      {"F6", "\x1b[17~", {Special(64)}},
      {"F7", "\x1b[18~", {Special(65)}},
      {"F8", "\x1b[19~", {Special(66)}},
      {"F9", "\x1b[20~", {Special(67)}},
      {"F10", "\x1b[21~", {Special(68)}},
      {"F11", "\x1b[23~", {Special(133)}},
      {"F12", "\x1b[24~", {Special(134)}},
      {"Shift+F3 as F13", "\x1b[25~", {Special(86)}},
      {"Shift+F10 as F20", "\x1b[34~", {Special(93)}},
  });
}

TEST(KeyDecoder, ModifiedKeys) {
  ExpectRowsInBothModes({
      {"Ctrl+Left", "\x1b[1;5D", {Special(115)}},
      {"Ctrl+Right", "\x1b[1;5C", {Special(116)}},
      {"Ctrl+Up", "\x1b[1;5A", {Special(141)}},
      {"Ctrl+Down", "\x1b[1;5B", {Special(145)}},
      {"Ctrl+Home", "\x1b[1;5H", {Special(119)}},
      {"Ctrl+End", "\x1b[1;5F", {Special(117)}},
      {"Ctrl+Page Up", "\x1b[5;5~", {Special(132)}},
      {"Ctrl+Page Down", "\x1b[6;5~", {Special(118)}},
      {"Ctrl+Insert", "\x1b[2;5~", {Special(146)}},
      {"Ctrl+Delete", "\x1b[3;5~", {Special(147)}},
      {"Shift+F1", "\x1b[1;2P", {Special(84)}},
      {"Ctrl+F1", "\x1b[1;5P", {Special(94)}},
      {"Alt+F1", "\x1b[1;3P", {Special(104)}},
      {"Shift+F4", "\x1b[1;2S", {Special(87)}},
      {"Shift+F5", "\x1b[15;2~", {Special(88)}},
      {"Shift+F10", "\x1b[21;2~", {Special(93)}},
      {"Ctrl+F10", "\x1b[21;5~", {Special(103)}},
      {"Alt+F10", "\x1b[21;3~", {Special(113)}},
      {"Shift+F12", "\x1b[24;2~", {Special(136)}},
      {"Ctrl+F12", "\x1b[24;5~", {Special(138)}},
      {"Alt+Left", "\x1b[1;3D", {Special(155)}},
      {"Meta+Up counts as Alt", "\x1b[1;9A", {Special(152)}},
      {"Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", {Special(115)}},
      {"Shift+Up has no variant", "\x1b[1;2A", {Special(72)}},
      {"Shift+Delete has no variant", "\x1b[3;2~", {Special(83)}},
      {"Ctrl+F1 SS3 with modifier", "\x1bO5P", {Special(94)}},
      {"Shift+F1 SS3 1;2", "\x1bO1;2P", {Special(84)}},
      {"rxvt Ctrl+Up", "\x1bOa", {Special(141)}},
      {"rxvt Ctrl+Left", "\x1bOd", {Special(115)}},
      {"rxvt Shift+Up", "\x1b[a", {Special(72)}},
      {"rxvt Shift+Right", "\x1b[c", {Special(77)}},
      {"rxvt Ctrl+Home", "\x1b[7^", {Special(119)}},
      {"rxvt Ctrl+End", "\x1b[8^", {Special(117)}},
      {"rxvt Ctrl+Delete", "\x1b[3^", {Special(147)}},
      {"rxvt Ctrl+F1", "\x1b[11^", {Special(94)}},
      {"rxvt Ctrl+F11", "\x1b[23^", {Special(137)}},
      {"rxvt Shift+Insert", "\x1b[2$", {Special(82)}},
      {"rxvt Shift+F11", "\x1b[23$", {Special(135)}},
      {"rxvt Ctrl+Shift+Page Up", "\x1b[5@", {Special(132)}},
      {"rxvt Shift key then text", "\x1b[2$a", {Special(82), Char('a')}},
  });
}

TEST(KeyDecoder, CharacterKeysReportedWithModifiers) {
  ExpectRowsInBothModes({
      {"Ctrl+Enter CSI u", "\x1b[13;5u", {Char(10)}},
      {"Ctrl+Enter modifyOtherKeys", "\x1b[27;5;13~", {Char(10)}},
      {"Enter CSI u", "\x1b[13u", {Char(13)}},
      {"Enter modifyOtherKeys", "\x1b[27;1;13~", {Char(13)}},
      {"Shift+Enter", "\x1b[13;2u", {Char(13)}},
      {"Shift+Tab CSI u", "\x1b[9;2u", {Special(15)}},
      {"Shift+Tab modifyOtherKeys", "\x1b[27;2;9~", {Special(15)}},
      {"Escape CSI u", "\x1b[27u", {kEscape}},
      {"Backspace CSI u", "\x1b[127u", {Char(8)}},
      {"Ctrl+C CSI u", "\x1b[99;5u", {Char(3)}},
      {"Ctrl+Space CSI u", "\x1b[32;5u", {Special(3)}},
      {"Alt+A CSI u", "\x1b[97;3u", {Special(30)}},
      {"Alt+1 modifyOtherKeys", "\x1b[27;3;49~", {Special(120)}},
      {"Shift+a with sub-parameters", "\x1b[97:65;2u", {Char('A')}},
      {"e acute CSI u", "\x1b[233u", {Char(130)}},
      {"CJK CSI u", "\x1b[20013u", {kUnmappable}},
      {"private-use functional key", "\x1b[57399u", {kUnknown}},
  });
}

TEST(KeyDecoder, AltWithALetterOrDigit) {
  ExpectRowsInBothModes({
      {"Alt+a", "\x1b" "a", {Special(30)}},
      {"Alt+A", "\x1b" "A", {Special(30)}},
      {"Alt+q", "\x1b" "q", {Special(16)}},
      {"Alt+p", "\x1b" "p", {Special(25)}},
      {"Alt+l", "\x1b" "l", {Special(38)}},
      {"Alt+z", "\x1b" "z", {Special(44)}},
      {"Alt+m", "\x1b" "m", {Special(50)}},
      {"Alt+1", "\x1b" "1", {Special(120)}},
      {"Alt+9", "\x1b" "9", {Special(128)}},
      {"Alt+0", "\x1b" "0", {Special(129)}},
      {"ESC and a sign", "\x1b" "-", {kEscape, Char('-')}},
      {"ESC and blank", "\x1b ", {kEscape, Char(' ')}},
      {"ESC and Enter", "\x1b\r", {kEscape, Char(13)}},
      {"ESC and Backspace", "\x1b\x7f", {kEscape, Char(8)}},
      {"ESC ESC then a sequence", "\x1b\x1b[A", {kEscape, Special(72)}},
      {"ESC ESC then a letter", "\x1b\x1b" "b", {kEscape, Special(48)}},
  });
}

TEST(KeyDecoder, UnknownOrBrokenSequencesGiveOneKey) {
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
      {"Enter breaks a CSI", "\x1b[1;5\r", {kUnknown, Char(13)}},
      {"DEL breaks a CSI", "\x1b[1\x7f", {kUnknown, Char(8)}},
      {"ESC breaks a CSI", "\x1b[1\x1b[A", {kUnknown, Special(72)}},
      {"Enter breaks an SS3 with a parameter", "\x1bO5\r", {kUnknown, Char(13)}},
      {"Enter breaks a Linux key", "\x1b[[\r", {kUnknown, Char(13)}},
      {"Enter after ESC [", "\x1b[\r", {kEscape, Char('['), Char(13)}},
      {"Enter after ESC O", "\x1bO\r", {Special(24), Char(13)}},
  });
}

TEST(KeyDecoder, EveryFinalByteEndsASequenceAsOneKey) {
  const std::string prefixes[] = {"\x1b[", "\x1b[1;2", "\x1b[?25", "\x1b[1 ", "\x1b[[", "\x1bO", "\x1bO5"};
  for (const std::string& prefix : prefixes) {
    for (int final_byte = 0x40; final_byte <= 0x7E; ++final_byte) {
      if (prefix == "\x1b[" && final_byte == '[') continue;  // the Linux F1..F5 prefix
      SCOPED_TRACE(testing::Message() << "prefix " << testing::PrintToString(prefix) << " final "
                                      << static_cast<char>(final_byte));
      KeyDecoder decoder(true);
      decoder.Feed(prefix + static_cast<char>(final_byte));
      EXPECT_FALSE(decoder.Pending());
      const Events events = TakeAll(decoder);
      ASSERT_EQ(events.size(), 1u);
    }
  }
}

TEST(KeyDecoder, Utf8Input) {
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
          {"cut by ESC", "\xc3\x1b[A", {kUnmappable, Special(72)}},
          {"after ESC", "\x1b\xc3\xa9", {kEscape, Char(130)}},
          {"breaks a CSI", "\x1b[1\xc3\xa9", {kUnknown, Char(130)}},
      },
      true);
}

TEST(KeyDecoder, EightBitInputPassesBytesThrough) {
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
  EXPECT_EQ(TakeAll(decoder), Events{Special(30)});
}

TEST(KeyDecoder, EscapeTimedOutThenEscapeAndLetter) {
  KeyDecoder decoder(true);
  decoder.Feed('\x1b');
  decoder.Timeout();
  decoder.Feed('\x1b');
  decoder.Feed('b');
  EXPECT_EQ(TakeAll(decoder), (Events{kEscape, Special(48)}));
}

TEST(KeyDecoder, TimeoutDecidesWhatIsHalfRead) {
  const std::vector<Row> rows = {
      {"ESC", "\x1b", {kEscape}},
      {"ESC ESC", "\x1b\x1b", {kEscape, kEscape}},
      {"ESC [", "\x1b[", {kEscape, Char('[')}},
      {"ESC O is Alt+O", "\x1bO", {Special(24)}},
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
    Events events = TakeAll(decoder);
    decoder.Timeout();
    EXPECT_FALSE(decoder.Pending());
    const Events after = TakeAll(decoder);
    events.insert(events.end(), after.begin(), after.end());
    EXPECT_EQ(events, row.expected);
    // The decoder reads normally again.
    decoder.Feed("\x1b[B");
    EXPECT_EQ(TakeAll(decoder), Events{Special(80)});
  }
}

TEST(KeyDecoder, TimeoutWithNothingHalfReadDoesNothing) {
  KeyDecoder decoder(true);
  decoder.Timeout();
  decoder.Feed("x\x1b[A");
  decoder.Timeout();
  EXPECT_EQ(TakeAll(decoder), (Events{Char('x'), Special(72)}));
}

TEST(KeyDecoder, ResetForgetsHalfReadSequenceAndQueuedKeys) {
  KeyDecoder decoder(true);
  decoder.Feed("x\x1b[1");
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_FALSE(decoder.HasEvent());
  decoder.Feed("A");
  EXPECT_EQ(TakeAll(decoder), Events{Char('A')});
}

}  // namespace
}  // namespace qx::platform
