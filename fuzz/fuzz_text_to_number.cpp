// Fuzz target for the conversion of text to a number. Any bytes are a text.
//
// Checked: TextToNumber and FieldTextToNumber give a finite number or end
// through FatalErrorStop with Overflow or Type mismatch; ToSingle of a result
// is finite, refuses nothing within the single-precision range and refuses
// everything that cannot round into it. Besides, three relations between
// conversions that must agree:
// - TextToNumber looks only at the first 128 characters after the leading
//   blanks, so it agrees with FieldTextToNumber on that window;
// - a minus sign in front of a decimal number negates it (no type character
//   with a range is involved);
// - a blank inside a decimal number is skipped, so adding one changes nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "console/fatal.h"
#include "console/text_to_number.h"

namespace {

using qx::Error;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// A conversion's outcome: a value or the error it ended with.
struct Outcome {
  std::optional<double> value;
  Error error = Error::kBadFileName;

  bool operator==(const Outcome& other) const {
    if (value.has_value() != other.value.has_value()) return false;
    if (!value) return error == other.error;
    return *value == *other.value && std::signbit(*value) == std::signbit(*other.value);
  }
};

template <typename Fn>
Outcome Convert(Fn&& fn) {
  Outcome out;
  try {
    out.value = fn();
  } catch (const qx::FatalErrorStop& stop) {
    out.error = stop.error;
  }
  return out;
}

void CheckOutcome(const Outcome& out) {
  if (out.value) {
    Check(std::isfinite(*out.value), "a converted number is finite");
  } else {
    Check(out.error == Error::kOverflow || out.error == Error::kTypeMismatch,
          "a conversion fails only with Overflow or Type mismatch");
  }
}

void CheckToSingle(double value) {
  // 2^128: no value this large rounds to a finite single.
  const double beyond = std::ldexp(1.0, 128);
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  const Outcome single = Convert([&] { return static_cast<double>(qx::ToSingle(value)); });
  if (single.value) {
    Check(std::isfinite(*single.value), "ToSingle gives a finite number");
    Check(std::fabs(value) < beyond, "ToSingle refuses what lies beyond the single range");
  } else {
    Check(single.error == Error::kOverflow, "ToSingle fails only with Overflow");
    Check(std::fabs(value) > largest, "ToSingle accepts everything within the single range");
  }
}

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const Outcome typed = Convert([&] { return qx::TextToNumber(text); });
  const Outcome field = Convert([&] { return qx::FieldTextToNumber(text); });
  CheckOutcome(typed);
  CheckOutcome(field);
  if (typed.value) CheckToSingle(*typed.value);
  if (field.value) CheckToSingle(*field.value);

  std::string_view rest(text);
  while (!rest.empty() && IsLeadingBlank(rest.front())) rest.remove_prefix(1);
  const std::string_view window = rest.substr(0, 128);
  Check(typed == Convert([&] { return qx::FieldTextToNumber(window); }),
        "TextToNumber reads the 128 characters after the leading blanks");

  // The remaining relations hold for decimal numbers without the type
  // characters whose ranges are not symmetric.
  if (rest.empty() || !(IsDigit(rest.front()) || rest.front() == '.')) return 0;
  if (rest.find_first_of("%&@") != std::string_view::npos) return 0;

  const Outcome negated = Convert([&] { return qx::FieldTextToNumber("-" + std::string(rest)); });
  if (field.value) {
    Check(negated.value && *negated.value == -*field.value, "a minus sign negates a decimal number");
  } else {
    Check(!negated.value && negated.error == field.error, "a minus sign keeps an overflow");
  }

  // A blank half way in (the place depends on the text, so every place is
  // reached by some input).
  const std::size_t at = data[0] % (rest.size() + 1);
  const std::string spaced = std::string(rest.substr(0, at)) + " " + std::string(rest.substr(at));
  Check(field == Convert([&] { return qx::FieldTextToNumber(spaced); }),
        "a blank inside a decimal number is skipped");
  return 0;
}
