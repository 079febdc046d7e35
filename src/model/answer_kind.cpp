#include "model/answer_kind.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/control_character.h"
#include "console/utf8.h"

namespace qx {

namespace {

constexpr std::string_view kPhoneMask = "###-###-####";
constexpr std::string_view kDateMask = "##-##-##";
constexpr std::string_view kPhoneHint = "10 digits, for example 555-123-4567";
constexpr std::string_view kDateHint = "month-day-year, for example 12-31-99";
constexpr std::string_view kOptionalHint = "You may leave this empty.";

CheckedAnswer Take(std::string value) { return {true, std::move(value), {}}; }
CheckedAnswer Refuse(std::string message) { return {false, {}, std::move(message)}; }

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// A blank: the white space of Unicode that is no control character (the
// space, the no-break ones, the typeset widths, the line and paragraph
// separators, the ideographic space).
bool IsBlank(char32_t cp) {
  return cp == ' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The characters of text, one code point each; a byte that starts no
// character (text a caller failed to refuse as not UTF-8) is U+FFFD.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(text);
    out += character ? character->code_point : char32_t{0xFFFD};
    text.remove_prefix(character ? character->length : 1);
  }
  return out;
}

// text without the blanks before and after the rest.
std::u32string Trimmed(std::u32string text) {
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlank).base();
  return first < last ? std::u32string(first, last) : std::u32string();
}

// The line without its control characters (C0, DEL, C1) and the blanks
// around what is left, at most kMaxAnswerChars characters.
CheckedAnswer CheckLine(std::string_view typed, bool required) {
  std::u32string text;
  while (!typed.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(typed);
    // A byte that starts no character (text a caller failed to refuse as
    // not UTF-8) is dropped.
    if (character && !IsControl(character->code_point)) text += character->code_point;
    typed.remove_prefix(character ? character->length : 1);
  }
  text = Trimmed(std::move(text));
  if (text.size() > kMaxAnswerChars) {
    return Refuse("Please keep the answer to 255 characters or fewer.");
  }
  if (required && text.empty()) return Refuse("Please type an answer.");
  std::string kept;
  for (char32_t cp : text) kept.append(EncodeUtf8(cp).view());
  return Take(std::move(kept));
}

std::string ShowKept(std::string_view kept) { return std::string(kept); }

std::string ShowMasked(std::string_view mask, std::string_view kept) {
  if (kept.size() == MaskDigits(mask) && AllDigits(kept)) return FillMask(mask, kept);
  return std::string(kept);
}

// Each kind's own rules, one place each.

CheckedAnswer CheckNone(std::string_view) { return Take({}); }

std::string ShowYesNo(std::string_view kept) {
  if (kept == "Y") return "Yes";
  if (kept == "N") return "No";
  return std::string(kept);
}
CheckedAnswer CheckYesNo(std::string_view typed) {
  const std::u32string text = Trimmed(CodePoints(typed));
  if (text == U"Y" || text == U"N") return Take(std::string(1, static_cast<char>(text[0])));
  return Refuse("Please choose Yes or No.");
}

std::string ShowPhoneNumber(std::string_view kept) { return ShowMasked(kPhoneMask, kept); }

// A phone number: its digits, exactly as many as the mask takes, with
// blanks, dashes, dots and parentheses dropped wherever they stand.
CheckedAnswer CheckPhoneNumber(std::string_view typed) {
  const std::string message = "Please type a phone number of " + std::string(kPhoneHint) + ".";
  const std::size_t count = MaskDigits(kPhoneMask);
  std::string digits;
  for (char32_t cp : Trimmed(CodePoints(typed))) {
    if (IsBlank(cp) || cp == '-' || cp == '.' || cp == '(' || cp == ')') continue;
    if (!IsDigit(cp) || digits.size() == count) return Refuse(message);
    digits += static_cast<char>(cp);
  }
  if (digits.size() != count) return Refuse(message);
  return Take(std::move(digits));
}

CheckedAnswer CheckInput(std::string_view typed) { return CheckLine(typed, true); }

CheckedAnswer CheckOptional(std::string_view typed) { return CheckLine(typed, false); }

std::string ShowDate(std::string_view kept) { return ShowMasked(kDateMask, kept); }

// Whether month and day name a day of some year: 29 February is
// allowed, since the century of a two-digit year is unknown.
bool DateExists(int month, int day) {
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

// A date's parts as typed: one run of six digits, or three runs of one or
// two digits between runs of separators; a part of one digit gets its
// leading zero. Nothing for any other shape.
std::optional<std::string> DateDigits(const std::u32string& text) {
  const auto separator = [](char32_t cp) {
    return IsBlank(cp) || cp == '-' || cp == '.' || cp == '/';
  };
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (IsDigit(cp)) {
      if (parts.back().size() == 6) return std::nullopt;
      parts.back() += static_cast<char>(cp);
    } else if (!separator(cp) || parts.back().empty() || i + 1 == text.size()) {
      return std::nullopt;  // another character, or a separator first or last
    } else if (!separator(text[i + 1])) {
      parts.emplace_back();  // the run of separators ends here
    }
  }
  if (parts.size() == 1) {
    if (parts[0].size() != 6) return std::nullopt;
    return parts[0];
  }
  if (parts.size() != 3) return std::nullopt;
  std::string digits;
  for (const std::string& part : parts) {
    if (part.size() > 2) return std::nullopt;
    if (part.size() == 1) digits += '0';
    digits += part;
  }
  return digits;
}

CheckedAnswer CheckDate(std::string_view typed) {
  const std::optional<std::string> digits = DateDigits(Trimmed(CodePoints(typed)));
  if (!digits) return Refuse("Please type the date as " + std::string(kDateHint) + ".");
  const auto number = [&](std::size_t at) {
    return ((*digits)[at] - '0') * 10 + ((*digits)[at + 1] - '0');
  };
  if (!DateExists(number(0), number(2))) {
    return Refuse("There is no such date. Please type it as " + std::string(kDateHint) + ".");
  }
  return Take(*digits);
}

constexpr AnswerKind kKinds[] = {
    {QuestionType::kNone, ' ', '\0', "none", "No answer", {}, {}, ShowKept, CheckNone},
    {QuestionType::kYesNo, '?', '1', "yes-no", "Yes or No", {}, {}, ShowYesNo, CheckYesNo},
    {QuestionType::kPhoneNumber, '#', '2', "phone", "Phone Number", kPhoneMask, kPhoneHint,
     ShowPhoneNumber, CheckPhoneNumber},
    {QuestionType::kInput, ':', '3', "input", "Input", {}, {}, ShowKept, CheckInput},
    {QuestionType::kOptional, ';', '4', "optional", "Optional", {}, kOptionalHint, ShowKept,
     CheckOptional},
    {QuestionType::kDate, '@', '5', "date", "Date", kDateMask, kDateHint, ShowDate, CheckDate},
};

}  // namespace

const AnswerKind& KindOf(QuestionType type) {
  for (const AnswerKind& kind : kKinds) {
    if (kind.type == type) return kind;
  }
  return kKinds[0];  // not reached: every kind has its row
}

std::optional<QuestionType> KindOfMarker(char marker) {
  for (const AnswerKind& kind : kKinds) {
    if (kind.marker == marker) return kind.type;
  }
  return std::nullopt;
}

std::size_t MaskDigits(std::string_view mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), '#'));
}

std::size_t MaskPlace(std::string_view mask, std::size_t index) {
  std::size_t place = mask.find('#');
  for (std::size_t i = 0; i < index && place != std::string_view::npos; ++i) {
    place = mask.find('#', place + 1);
  }
  return place == std::string_view::npos ? mask.size() : place;
}

std::string_view MaskAfter(std::string_view mask, std::size_t count) {
  if (count == 0) return {};
  const std::size_t from = std::min(MaskPlace(mask, count - 1) + 1, mask.size());
  const std::size_t to = std::min(MaskPlace(mask, count), mask.size());
  return mask.substr(from, to > from ? to - from : 0);
}

std::string FillMask(std::string_view mask, std::string_view digits) {
  std::string filled(mask);
  std::size_t next = 0;
  for (char& c : filled) {
    if (next == digits.size()) break;
    if (c == '#') c = digits[next++];
  }
  return filled;
}

}  // namespace qx
