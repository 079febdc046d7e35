/*
 * Checks that bytes are written as two lowercase hex digits each and that digit characters of
 * either case are read as their values, with an empty optional for other characters.
 */
#include "console/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

namespace qx {
namespace {

TEST(Hex, WritesBytesAndReadsDigitsOfEitherCase) {
  EXPECT_EQ(HexOf({}), "");
  constexpr std::array<unsigned char, 6> kBytes = {0x00, 0x0F, 0xF0, 0xFF, 0xA5, 0x5A};
  EXPECT_EQ(HexOf(kBytes), "000ff0ffa55a");

  struct Row {
    char c;
    std::optional<std::uint8_t> value;
  };
  // The neighbours of each run of digits are no digits.
  const Row rows[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},           {'F', 15},
      {'/', {}}, {':', {}}, {'@', {}}, {'G', {}}, {'`', {}},           {'g', {}},
      {' ', {}}, {'x', {}}, {'\0', {}}, {static_cast<char>(0xB0), {}},
  };
  for (const Row& row : rows) {
    // The cast through unsigned char keeps 0xB0 from being printed as a negative number where char
    // is signed.
    SCOPED_TRACE(testing::Message() << "character " << int{static_cast<unsigned char>(row.c)});
    EXPECT_EQ(HexDigitValue(row.c), row.value);
  }
}

}  // namespace
}  // namespace qx
