#include "console/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "console/utf8.h"

namespace qx {
namespace {

// Codes below 0x20 and 0x7F are expected as glyphs, not as control characters: 0x0D gives a music
// note. Code 0x00 gives a blank, the same text as 0x20.
TEST(Cp437ToUtf8, ShowsTheGlyphsOfTheCodePage) {
  struct Row {
    std::uint8_t code;
    std::string_view utf8;
  };
  const Row rows[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x02, "\u263B"}, {0x07, "\u2022"}, {0x0D, "\u266A"},
      {0x10, "\u25BA"}, {0x13, "\u203C"}, {0x14, "\u00B6"}, {0x15, "\u00A7"}, {0x1B, "\u2190"},
      {0x1C, "\u221F"}, {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},
      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x81, "\u00FC"}, {0x82, "\u00E9"}, {0x9E, "\u20A7"},
      {0x9F, "\u0192"}, {0xA9, "\u2310"}, {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC4, "\u2500"},
      {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xDA, "\u250C"}, {0xDB, "\u2588"}, {0xDF, "\u2580"},
      {0xE0, "\u03B1"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xEA, "\u03A9"}, {0xF9, "\u2219"},
      {0xFA, "\u00B7"}, {0xFC, "\u207F"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "code " << int{row.code});
    EXPECT_EQ(Cp437ToUtf8(row.code), row.utf8);
  }
}

TEST(Cp437ToUtf8, GivesEachCodeOneDistinctCharacterThatMapsBack) {
  std::set<char32_t> seen;
  // Code 0 is left out because it shows as the same blank as code 32: the set would report a glyph
  // used twice, and a blank maps back to 32, not 0.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    const auto c = static_cast<std::uint8_t>(code);
    const std::string_view glyph = Cp437ToUtf8(c);
    const std::optional<Utf8Character> decoded = DecodeUtf8(glyph);
    // ASSERT rather than EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->length, glyph.size()) << "one character, nothing after it";
    EXPECT_TRUE(seen.insert(decoded->code_point).second) << "glyph used twice";
    EXPECT_EQ(UnicodeToCp437(decoded->code_point), std::optional<std::uint8_t>(c));
  }
}

// A character matches by the glyph a code shows, not by its number: U+2302 gives 127, while U+007F
// itself gives nothing. Greek beta and mu match in one direction: U+03B2 gives 0xE1, yet 0xE1 is
// shown as U+00DF.
TEST(UnicodeToCp437, FindsCodesByGlyphOnly) {
  struct Row {
    const char* label;
    char32_t cp;
    std::optional<std::uint8_t> code;
  };
  const Row rows[] = {
      {"e acute", 0x00E9, 130},
      {"u umlaut", 0x00FC, 129},
      {"smiley", 0x263A, 1},
      {"house", 0x2302, 127},
      {"blank", U' ', 32},
      {"letter", U'q', 'q'},
      {"no-break space", 0x00A0, 255},
      {"greek beta as sharp s", 0x03B2, 0xE1},
      {"greek mu as micro sign", 0x03BC, 0xE6},
      {"control code 1 itself", 0x0001, std::nullopt},
      {"control code 27 itself", 0x001B, std::nullopt},
      {"DEL itself", 0x007F, std::nullopt},
      {"NUL", 0x0000, std::nullopt},
      {"C1 control", 0x0085, std::nullopt},
      {"euro sign", 0x20AC, std::nullopt},
      {"CJK ideograph", 0x4E2D, std::nullopt},
      {"emoji", 0x1F600, std::nullopt},
      {"past the last glyph", 0x25A1, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(UnicodeToCp437(row.cp), row.code);
  }
}

TEST(Cp437Text, GoesToUtf8AndBackByTheGlyphs) {
  // The length 5 is given because the text ends in a NUL, at which a string made from the bare
  // literal would stop. That NUL comes out as the last blank.
  EXPECT_EQ(Cp437TextToUtf8(std::string("\x01 \x82~\0", 5)), "\u263A \u00E9~ ");
  std::string every_code;
  for (int code = 1; code < 256; ++code) every_code += static_cast<char>(code);
  EXPECT_EQ(Utf8TextToCp437(Cp437TextToUtf8(every_code)), every_code);

  struct Row {
    const char* label;
    std::string utf8;
    std::string cp437;
  };
  const Row rows[] = {
      {"glyphs", "caf\xc3\xa9 \xe2\x98\xba", "caf\x82 \x01"},
      {"control characters themselves", "\x0c\x1b\x7f\xc2\x85", "????"},
      {"no glyph in the code page", "\xe4\xb8\xad\xf0\x9f\x99\x82", "??"},
      {"overlong slash", "\xe0\x80\xaf/", "???" "/"},
      {"a surrogate", "\xed\xa0\x80", "???"},
      {"cut short at the end", "ab\xe2\x96", "ab??"},
      {"a stray continuation byte", "\x80x", "?x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(Utf8TextToCp437(row.utf8), row.cp437);
  }
}

TEST(Cp437ToAscii, GivesPrintableStandIns) {
  struct Row {
    std::uint8_t code;
    char ascii;
  };
  // Accented letters lose their accent, single and double box lines share a character, and 0x03, a
  // heart, falls back to a question mark.
  const Row rows[] = {
      {0x00, ' '}, {0x20, ' '}, {'A', 'A'}, {'~', '~'}, {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'},
      {0x1B, '<'}, {0x80, 'C'}, {0x81, 'u'}, {0x82, 'e'}, {0x8E, 'A'}, {0x90, 'E'}, {0xA4, 'n'},
      {0xA5, 'N'}, {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '-'}, {0xC5, '+'}, {0xC9, '+'},
      {0xDA, '+'}, {0xB0, '#'}, {0xDB, '#'}, {0xDF, '#'}, {0xFE, '#'}, {0xFF, ' '}, {0x03, '?'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "code " << int{row.code});
    EXPECT_EQ(Cp437ToAscii(row.code), row.ascii);
  }
  // A result outside ASCII fails one of the two bounds whether char is signed or not: 0x80 is -128
  // or 128.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    const char c = Cp437ToAscii(static_cast<std::uint8_t>(code));
    EXPECT_GE(c, ' ');
    EXPECT_LE(c, '~');
  }
}

// LC_ALL goes before LC_CTYPE and LC_CTYPE before LANG; null or empty ones are passed over. The
// first one left decides alone, so LC_ALL=C gives false though the others name UTF-8.
TEST(LocaleIsUtf8, TakesTheCodesetOfTheFirstVariableSet) {
  struct Row {
    const char* label;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  // The codeset ends at an @ and is compared whole, ignoring case and the dash: utf8 matches,
  // UTF-80 does not.
  const Row rows[] = {
      {"nothing set", nullptr, nullptr, nullptr, false},
      {"all empty", "", "", "", false},
      {"LANG UTF-8", nullptr, nullptr, "en_US.UTF-8", true},
      {"LANG utf8", nullptr, nullptr, "de_DE.utf8", true},
      {"mixed case, no dash", nullptr, nullptr, "fr_FR.Utf8", true},
      {"with modifier", nullptr, nullptr, "de_DE.UTF-8@euro", true},
      {"C.UTF-8", nullptr, nullptr, "C.UTF-8", true},
      {"C", nullptr, nullptr, "C", false},
      {"POSIX", nullptr, nullptr, "POSIX", false},
      {"no codeset", nullptr, nullptr, "en_US", false},
      {"latin-1", nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {"UTF-16 is not UTF-8", nullptr, nullptr, "xx.UTF-16", false},
      {"UTF-80 is not UTF-8", nullptr, nullptr, "xx.UTF-80", false},
      {"LC_ALL over the others", "C", "en_US.UTF-8", "en_US.UTF-8", false},
      {"LC_ALL set to UTF-8", "en_US.UTF-8", "C", "C", true},
      {"empty LC_ALL skipped", "", "en_US.UTF-8", "C", true},
      {"LC_CTYPE over LANG", nullptr, "POSIX", "en_US.UTF-8", false},
      {"empty LC_CTYPE skipped", nullptr, "", "en_US.UTF-8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(LocaleIsUtf8(row.lc_all, row.lc_ctype, row.lang), row.utf8);
  }
}

}  // namespace
}  // namespace qx
