#include "console/text_to_number.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "console/fatal.h"

namespace qx {
namespace {

// The number, or the error the conversion ended with.
using Outcome = std::variant<double, Error>;

template <typename Convert>
Outcome Capture(Convert convert) {
  try {
    return convert();
  } catch (const FatalErrorStop& stop) {
    return stop.error;
  }
}

std::string Describe(const Outcome& outcome) {
  if (const double* value = std::get_if<double>(&outcome)) return testing::PrintToString(*value);
  return std::string(ErrorText(std::get<Error>(outcome)));
}

struct Case {
  std::string text;
  Outcome expected;
};

void ExpectOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got, expected) << "got " << Describe(got) << ", expected " << Describe(expected);
}

const Case kCases[] = {
    // No digits read as 0.
    {"", 0.0},
    {"x", 0.0},
    {"-", 0.0},
    {".", 0.0},
    {".5", 0.5},
    {"+-5", 0.0},
    // Blanks, tabs, line feeds and carriage returns inside a decimal number.
    {"3 4", 34.0},
    {" +2abc", 2.0},
    {" \t\n42", 42.0},
    {"\r5", 5.0},
    {"- 1 . 5 e 2", -150.0},
    {"1\r\n2", 12.0},
    // Reading stops at the first character that cannot continue.
    {"2nd", 2.0},
    {"1.2.3", 1.2},
    {"12-3", 12.0},
    // Exponents.
    {"2E", 2.0},
    {"2e+", 2.0},
    {"1E1", 10.0},
    {"1D2", 100.0},
    {"1d-2", 0.01},
    {"25E-1", 2.5},
    {"0E999", 0.0},
    {"1E-999", 0.0},
    {"-1E-999999999999", 0.0},
    {"1E308", 1E308},
    {"1E999", Error::kOverflow},
    {"-1E999", Error::kOverflow},
    {"1E999999999999", Error::kOverflow},
    {"1E99999999999999999999999", Error::kOverflow},
    // Correctly rounded.
    {"2.5", 2.5},
    {"3.4", 3.4},
    {"0.1", 0.1},
    {"9007199254740993.01", 9007199254740994.0},
    // Only 19 significant digits are used: the 20th would round this up.
    {"9007199254740993.0001", 9007199254740992.0},
    {"0000000000000000000009007199254740993.0001", 9007199254740992.0},
    // Digits past the 19th before the point still count for the size.
    {"12345678901234567890123", 1.234567890123456789E22},
    // Other bases.
    {"&H10", 16.0},
    {"&h1f", 31.0},
    {"&HFFFF", -1.0},
    {"&H8000", -32768.0},
    {"&H7FFF", 32767.0},
    {"&H10000", 65536.0},
    {"&HFFFFFFFF", -1.0},
    {"&H80000000", -2147483648.0},
    {"&H100000000", Error::kOverflow},
    {"&O17", 15.0},
    {"&o17", 15.0},
    {"&17", 15.0},
    {"  &18", 1.0},
    {"&H 10", 0.0},
    {"&Hg", 0.0},
    {"&", 0.0},
    {"&H10%", 16.0},
    {"&H10000%", Error::kTypeMismatch},
    // Type characters.
    {"5%", 5.0},
    {"5 %", 5.0},
    {"-32768%", -32768.0},
    {"32767%", 32767.0},
    {"32768%", Error::kTypeMismatch},
    {"5.0%", Error::kTypeMismatch},
    {"40000%", Error::kTypeMismatch},
    {"2.5%", Error::kTypeMismatch},
    {"1E2%", Error::kTypeMismatch},
    {"5.%", Error::kTypeMismatch},
    {"%", 0.0},
    {"2147483647&", 2147483647.0},
    {"-2147483648&", -2147483648.0},
    {"2147483648&", Error::kTypeMismatch},
    {"5.5&", Error::kTypeMismatch},
    {"1D1&", Error::kTypeMismatch},
    {"1.2345@", 1.2345},
    {"1.23456@", Error::kTypeMismatch},
    {"123456789012345@", 123456789012345.0},
    {"0000123456789012345@", 123456789012345.0},
    {"1234567890123456@", Error::kTypeMismatch},
    {"1E2@", Error::kTypeMismatch},
    {"2.5!", 2.5},
    {"2.5#", 2.5},
    {"2.5$", 2.5},
    {"2.5?%", 2.5},
};

TEST(TextToNumber, ReadsEveryKindOfText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    ExpectOutcome(Capture([&] { return TextToNumber(c.text); }), c.expected);
    ExpectOutcome(Capture([&] { return FieldTextToNumber(c.text); }), c.expected);
  }
}

TEST(TextToNumber, NegativeZeroIsNotProduced) {
  for (std::string_view text : {"-0", "-", "-1E-999", "-.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(std::signbit(TextToNumber(text)));
  }
}

TEST(TextToNumber, LooksAtOnly128CharactersOfALongText) {
  // The window begins after the leading blanks.
  const std::string digits = std::string(5, ' ') + "1" + std::string(130, '0');
  EXPECT_EQ(TextToNumber(digits), 1E127);
  EXPECT_EQ(FieldTextToNumber(digits), 1E130);

  // A type character just outside the window is never seen.
  const std::string typed = "2.5" + std::string(125, ' ') + "%";
  EXPECT_EQ(TextToNumber(typed), 2.5);
  ExpectOutcome(Capture([&] { return FieldTextToNumber(typed); }), Error::kTypeMismatch);

  // One character shorter, the same type character lies inside it.
  const std::string inside = "2.5" + std::string(124, ' ') + "%";
  ExpectOutcome(Capture([&] { return TextToNumber(inside); }), Error::kTypeMismatch);
}

TEST(TextToNumber, FailureNamesAPlace) {
  try {
    TextToNumber("1E999");
    FAIL() << "no failure";
  } catch (const FatalErrorStop& stop) {
    EXPECT_EQ(stop.error, Error::kOverflow);
    EXPECT_EQ(stop.location.size(), 9U);
  }
}

TEST(ToSingle, RoundsToNearestSingle) {
  EXPECT_EQ(ToSingle(3.4), 3.4F);
  EXPECT_EQ(ToSingle(TextToNumber("3.3")), 3.3F);
  EXPECT_EQ(ToSingle(-2.5), -2.5F);
  EXPECT_EQ(ToSingle(1E-50), 0.0F);
  EXPECT_EQ(ToSingle(static_cast<double>(FLT_MAX)), FLT_MAX);
  // Above the largest single, but nearer to it than to the next power of two.
  EXPECT_EQ(ToSingle(0x1.fffffefp+127), FLT_MAX);
  EXPECT_EQ(ToSingle(-0x1.fffffefp+127), -FLT_MAX);
}

TEST(ToSingle, BeyondTheSingleRangeIsOverflow) {
  for (double value : {1E39, -1E39, 0x1.ffffffp+127, 1E308}) {
    SCOPED_TRACE(value);
    ExpectOutcome(Capture([&] { return static_cast<double>(ToSingle(value)); }), Error::kOverflow);
  }
  ExpectOutcome(Capture([] { return static_cast<double>(ToSingle(TextToNumber("1E39"))); }),
                Error::kOverflow);
}

}  // namespace
}  // namespace qx
