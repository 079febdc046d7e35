#include "console/text_to_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "console/fatal.h"
#include "console/hex.h"

namespace qx {
namespace {

constexpr std::size_t kWindow = 128;     // characters looked at in a long text
constexpr std::size_t kMaxDigits = 19;   // significant digits that are used
constexpr std::size_t kMaxCurrencyIntDigits = 15;
constexpr std::size_t kMaxCurrencyFracDigits = 4;
// Written exponents are held within this bound so that adding the scale of
// the digits cannot overflow; an exponent this large is far outside the
// double range anyway.
constexpr std::int64_t kExponentLimit = 1'000'000;

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsInnerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipLeadingBlanks(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsLeadingBlank);
  return text.substr(static_cast<std::size_t>(first - text.begin()));
}

std::int64_t ClampExponent(std::int64_t value) {
  return std::clamp(value, -kExponentLimit, kExponentLimit);
}

// What was written, for the checks of the type characters.
struct Written {
  bool point = false;
  bool exponent = false;
  std::size_t int_digits = 0;   // significant digits before the point
  std::size_t frac_digits = 0;  // every digit after the point
};

// Reads characters of a decimal number, skipping the blanks inside it.
class DecimalReader {
 public:
  explicit DecimalReader(std::string_view text) : text_(text) {}

  // The next character that is not a blank, or '\0' at the end.
  char Peek() {
    while (pos_ < text_.size() && IsInnerBlank(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Take() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The type character after a number: "%", "&" and "@" are refused unless the
// number fits them.
void CheckTypeCharacter(char type, double value, const Written& written) {
  bool fits = true;
  switch (type) {
    case '%':
      fits = !written.point && !written.exponent && value >= -32768.0 && value <= 32767.0;
      break;
    case '&':
      fits = !written.point && !written.exponent && value >= -2147483648.0 && value <= 2147483647.0;
      break;
    case '@':
      fits = !written.exponent && written.frac_digits <= kMaxCurrencyFracDigits &&
             written.int_digits <= kMaxCurrencyIntDigits;
      break;
    default:
      break;  // "!", "#" and every other character change nothing
  }
  if (!fits) FatalError(Error::kTypeMismatch);
}

// "&H" hexadecimal, "&O" octal, or "&" and octal digits; text starts behind
// the "&". No blanks are skipped inside.
double ReadBasedNumber(std::string_view text) {
  std::uint32_t base = 8;
  std::size_t pos = 0;
  if (!text.empty() && (text[0] == 'H' || text[0] == 'h')) {
    base = 16;
    pos = 1;
  } else if (!text.empty() && (text[0] == 'O' || text[0] == 'o')) {
    pos = 1;
  }
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const std::optional<std::uint8_t> digit = HexDigitValue(text[pos]);
    if (!digit || *digit >= base) break;
    value = value * base + *digit;
    // Wider than 32 bits: no type holds it.
    if (value > std::numeric_limits<std::uint32_t>::max()) FatalError(Error::kOverflow);
  }
  double result = 0;
  if (value <= std::numeric_limits<std::uint16_t>::max()) {
    result = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  } else {
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  DecimalReader rest(text.substr(pos));
  CheckTypeCharacter(rest.Peek(), result, Written{});
  return result;
}

double ReadDecimalNumber(std::string_view text) {
  DecimalReader in(text);
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Take();
  }

  // The value is digits * 10^(scale + exponent).
  std::string digits;
  std::int64_t scale = 0;
  Written written;
  for (char c = in.Peek();; c = in.Peek()) {
    if (c == '.' && !written.point) {
      written.point = true;
    } else if (IsDigit(c)) {
      if (written.point) ++written.frac_digits;
      if (digits.empty() && c == '0') {
        if (written.point) --scale;  // a leading zero after the point
      } else if (digits.size() < kMaxDigits) {
        digits.push_back(c);
        if (written.point) --scale;
        else ++written.int_digits;
      } else if (!written.point) {
        ++scale;  // unused, but it still counts for the size
        ++written.int_digits;
      }
    } else {
      break;
    }
    in.Take();
  }

  std::int64_t exponent = 0;
  const char letter = in.Peek();
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    written.exponent = true;
    in.Take();
    bool exponent_negative = false;
    if (in.Peek() == '+' || in.Peek() == '-') {
      exponent_negative = in.Peek() == '-';
      in.Take();
    }
    for (char c = in.Peek(); IsDigit(c); c = in.Peek()) {
      exponent = ClampExponent(exponent * 10 + (c - '0'));
      in.Take();
    }
    if (exponent_negative) exponent = -exponent;
  }

  double magnitude = 0;
  if (!digits.empty()) {
    // The power of ten of the leading digit tells a number too large for
    // the double range from one too small for it, which reads as 0.
    const std::int64_t power = ClampExponent(scale + exponent);
    const std::int64_t leading_power = power + static_cast<std::int64_t>(digits.size()) - 1;
    // The correctly rounded double of "digits e power".
    digits.push_back('e');
    std::array<char, 24> buffer{};
    const std::to_chars_result p = std::to_chars(buffer.data(), buffer.data() + buffer.size(), power);
    digits.append(buffer.data(), p.ptr);
    const std::from_chars_result r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec == std::errc::result_out_of_range) {
      if (leading_power >= 0) FatalError(Error::kOverflow);
      magnitude = 0;
    }
  }
  const double value = negative && magnitude != 0 ? -magnitude : magnitude;
  CheckTypeCharacter(in.Peek(), value, written);
  return value;
}

}  // namespace

double FieldTextToNumber(std::string_view text) {
  const std::string_view rest = SkipLeadingBlanks(text);
  if (!rest.empty() && rest.front() == '&') return ReadBasedNumber(rest.substr(1));
  return ReadDecimalNumber(rest);
}

double TextToNumber(std::string_view text) {
  std::string_view rest = SkipLeadingBlanks(text);
  if (text.size() >= kWindow) rest = rest.substr(0, kWindow);
  return FieldTextToNumber(rest);
}

float ToSingle(double value) {
  // Halfway between the largest float and the next power of two: a magnitude
  // this large or larger rounds beyond the single-precision range.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) >= kRoundsToInfinity) FatalError(Error::kOverflow);
  return static_cast<float>(value);
}

}  // namespace qx
