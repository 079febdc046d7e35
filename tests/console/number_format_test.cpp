#include "console/number_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace qx {
namespace {

struct NumberCase {
  float value;
  const char* shown;    // FormatNumber
  const char* in_file;  // FileNumberForm
};

// Every value is a float literal: the digits come from the value actually
// held in single precision, not from the decimal text of the literal.
const NumberCase kNumberCases[] = {
    {3.0f, " 3 ", "3"},
    {10.0f, " 10 ", "10"},
    {-3.0f, "-3 ", "-3"},
    {0.0f, " 0 ", "0"},
    {-0.0f, " 0 ", "0"},
    {2.5f, " 2.5 ", "2.5"},
    {0.5f, " .5 ", ".5"},
    {0.05f, " .05 ", ".05"},
    {0.25f, " .25 ", ".25"},
    {-0.5f, "-.5 ", "-.5"},
    {100.0f, " 100 ", "100"},
    {3.3f, " 3.3 ", "3.3"},
    {0.1f, " .1 ", ".1"},
    {1234567.0f, " 1234567 ", "1234567"},
    {-1234567.0f, "-1234567 ", "-1234567"},
    // Fixed form ends at e + n = 7 and at e = -7.
    {12345678.0f, " 1.234568E+07 ", "1.234568E+07"},
    {10000000.0f, " 1E+07 ", "1E+07"},
    {0.0000001f, " .0000001 ", ".0000001"},
    {0.1234567f, " .1234567 ", ".1234567"},
    {0.00000001f, " 1E-08 ", "1E-08"},
    {1.5e-7f, " 1.5E-07 ", "1.5E-07"},
    {0.00000012f, " 1.2E-07 ", "1.2E-07"},
    {1e10f, " 1E+10 ", "1E+10"},
    {-2.5e12f, "-2.5E+12 ", "-2.5E+12"},
    // An exact half rounds up (round-half-even would keep the even digit).
    {1234568.5f, " 1234569 ", "1234569"},
    {1234566.5f, " 1234567 ", "1234567"},
    {-1234566.5f, "-1234567 ", "-1234567"},
    // Just below a power of ten: the carry runs out of the first digit.
    {0.01f, " .01 ", ".01"},            // held as 0.0099999997...
    {0.000001f, " .000001 ", ".000001"},  // held as 9.9999999748E-07
    {1e11f, " 1E+11 ", "1E+11"},        // held as 99999997952
    {1e38f, " 1E+38 ", "1E+38"},        // held as 9.99999968E+37
    // The ends of the single-precision range.
    {std::numeric_limits<float>::max(), " 3.402823E+38 ", "3.402823E+38"},
    {std::numeric_limits<float>::min(), " 1.175494E-38 ", "1.175494E-38"},
    {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 ", "1.401298E-45"},
    {-std::numeric_limits<float>::denorm_min(), "-1.401298E-45 ", "-1.401298E-45"},
};

TEST(NumberFormatTest, DisplayAndFileForms) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(std::string("expected display form \"") + c.shown + "\"");
    EXPECT_EQ(FormatNumber(c.value), c.shown);
    EXPECT_EQ(FileNumberForm(c.value), c.in_file);
  }
}

}  // namespace
}  // namespace qx
