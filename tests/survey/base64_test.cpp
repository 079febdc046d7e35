/*
 * Compares the encoder's output with fixed pairs of bytes and text in both alphabets, and tries
 * the URL-safe digit test on characters at and just outside the ends of its ranges.
 */
#include "survey/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qx::survey {
namespace {

// The span borrows the text's memory, so the string must outlive its use.
std::span<const unsigned char> Bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Base64, WritesTheTestVectorsInBothAlphabets) {
  struct Row {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  const Row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // The two digits in which the alphabets differ, and a zero byte.
      {std::string("\xfb\xff\x00", 3), "+/8A", "-_8A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.standard);
    EXPECT_EQ(Base64(Bytes(row.bytes), Base64Alphabet::kStandard), row.standard);
    EXPECT_EQ(Base64(Bytes(row.bytes), Base64Alphabet::kUrlSafe), row.url_safe);
  }
  for (char c : std::string_view("AZaz09-_")) EXPECT_TRUE(IsUrlSafeBase64Digit(c)) << c;
  // '/', '@', '[', '`' and '{' are the ASCII neighbours of the digit and letter ranges.
  for (char c : std::string_view("+/=.@[`{ ")) EXPECT_FALSE(IsUrlSafeBase64Digit(c)) << c;
}

}  // namespace
}  // namespace qx::survey
