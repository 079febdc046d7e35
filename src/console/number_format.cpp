#include "console/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qx {

namespace {

constexpr int kSignificant = 7;

// A magnitude as n significant digits (no trailing zeros) times 10^exponent.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// Rounds the exact value of magnitude (finite, not negative) to seven
// significant digits, a remainder of one half or more rounding up.
//
// The digits come from the exact decimal expansion of the single-precision
// value: printing it as a double in scientific form with 150 digits after the
// point is exact (a float has at most 112 significant decimal digits), so no
// rounding happens before ours.
Digits RoundToSignificant(float magnitude) {
  if (magnitude == 0.0f) return Digits{"0", 0};

  std::array<char, 200> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                    static_cast<double>(magnitude), std::chars_format::scientific, 150);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  // text is "d.ddd...de[+-]xx".
  const std::size_t e_at = text.find('e');
  std::string all;
  all.push_back(text[0]);
  all.append(text.substr(2, e_at - 2));
  int first_power = 0;  // power of ten of the first digit
  std::string_view exponent_text = text.substr(e_at + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), first_power);

  std::string kept = all.substr(0, kSignificant);
  if (all[kSignificant] >= '5') {
    // Carry from the last kept digit to the left.
    int at = kSignificant - 1;
    while (at >= 0 && kept[static_cast<std::size_t>(at)] == '9') {
      kept[static_cast<std::size_t>(at)] = '0';
      --at;
    }
    if (at >= 0) {
      ++kept[static_cast<std::size_t>(at)];
    } else {
      kept.assign(kSignificant, '0');
      kept.front() = '1';
      ++first_power;
    }
  }

  Digits out;
  out.exponent = first_power - (kSignificant - 1);
  while (kept.size() > 1 && kept.back() == '0') {
    kept.pop_back();
    ++out.exponent;
  }
  out.digits = std::move(kept);
  return out;
}

// The number without its sign place and without the trailing blank.
std::string FormatMagnitude(float magnitude) {
  if (std::isnan(magnitude)) return "NAN";
  if (std::isinf(magnitude)) return "INF";

  const Digits d = RoundToSignificant(magnitude);
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  std::string out;

  if (e >= -kSignificant && e <= kSignificant && e + n <= kSignificant) {
    if (e >= 0) {
      out = d.digits;
      out.append(static_cast<std::size_t>(e), '0');
    } else if (e + n >= 1) {
      const auto whole = static_cast<std::size_t>(e + n);
      out = d.digits.substr(0, whole);
      out.push_back('.');
      out.append(d.digits.substr(whole));
    } else {
      out.push_back('.');
      out.append(static_cast<std::size_t>(-(e + n)), '0');
      out.append(d.digits);
    }
    return out;
  }

  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits.substr(1));
  }
  const int power = e + n - 1;
  out.push_back('E');
  out.push_back(power < 0 ? '-' : '+');
  std::string exponent_digits = std::to_string(std::abs(power));
  if (exponent_digits.size() < 2) exponent_digits.insert(0, 1, '0');
  out.append(exponent_digits);
  return out;
}

}  // namespace

std::string FormatNumber(float value) {
  std::string out(1, value < 0.0f ? '-' : ' ');
  out.append(FormatMagnitude(std::fabs(value)));
  out.push_back(' ');
  return out;
}

std::string FileNumberForm(float value) {
  std::string out = value < 0.0f ? "-" : "";
  out.append(FormatMagnitude(std::fabs(value)));
  return out;
}

}  // namespace qx
