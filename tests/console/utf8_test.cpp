/*
 * Checks the UTF-8 decoder, the encoder and the whole-text check against each other. The first
 * table goes from bytes to a code point: each accepted row is encoded again and must give back the
 * bytes it came from. The second table goes from code points to bytes and back, at the edges where
 * the encoded length changes.
 */
#include "console/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qx {
namespace {

TEST(DecodeUtf8, TakesOneWellFormedCharacterAndRefusesTheRest) {
  struct Row {
    const char* label;
    std::string bytes;
    std::optional<char32_t> code_point;  // nothing: refused
    // Bytes taken by the first character alone: "A!" gives 1. Refused rows leave it 0, as the loop
    // skips them before comparing it.
    std::size_t length = 0;
  };
  const Row rows[] = {
      {"ASCII", "A!", U'A', 1},
      {"two bytes", "\xc3\xa9x", U'\u00e9', 2},
      {"three bytes", "\xe2\x96\x88", U'\u2588', 3},
      {"four bytes", "\xf0\x9f\x99\x82", U'\U0001F642', 4},
      {"highest code point", "\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"empty", "", std::nullopt},
      {"a stray continuation byte", "\x80", std::nullopt},
      {"cut short", "\xe2\x96", std::nullopt},
      {"a lead where a continuation belongs", "\xc3\xc3", std::nullopt},
      {"overlong slash", "\xc0\xaf", std::nullopt},
      {"overlong in three bytes", "\xe0\x80\xaf", std::nullopt},
      {"overlong in four bytes", "\xf0\x80\x80\xaf", std::nullopt},
      {"a surrogate", "\xed\xa0\x80", std::nullopt},
      {"past U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
      {"a lead past F4", "\xf5\x80\x80\x80", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::optional<Utf8Character> got = DecodeUtf8(row.bytes);
    // Each row is a whole text too: well-formed exactly when it decodes.
    EXPECT_EQ(IsUtf8(row.bytes), got.has_value() || row.bytes.empty());
    // Must end the test on a mismatch, as the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), row.code_point.has_value());
    if (!got) continue;
    EXPECT_EQ(got->code_point, *row.code_point);
    EXPECT_EQ(got->length, row.length);
    EXPECT_EQ(EncodeUtf8(got->code_point).view(), row.bytes.substr(0, row.length));
  }
  // A fault after well-formed characters still makes the text ill-formed.
  EXPECT_FALSE(IsUtf8("ok\xc3"));
  // A good two-byte character, then the bytes of the surrogate U+D800.
  EXPECT_FALSE(IsUtf8("\xc3\xa9\xed\xa0\x80"));
}

TEST(EncodeUtf8, WritesEachLengthUpToItsLastCodePoint) {
  struct Row {
    char32_t code_point;
    std::string bytes;
  };
  // The zero row needs the counted constructor: a plain "\0" literal would make an empty string.
  const Row rows[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7f"},         {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},          {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"}, {0xFFFD, std::string(kUtf8Replacement)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned{row.code_point});
    EXPECT_EQ(EncodeUtf8(row.code_point).view(), row.bytes);
    const std::optional<Utf8Character> back = DecodeUtf8(row.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->code_point, row.code_point);
  }
}

}  // namespace
}  // namespace qx
