#include "model/answer_kind.h"

#include <algorithm>
#include <utility>

#include "console/control_character.h"
#include "console/utf8.h"

namespace qx {

namespace {

constexpr std::string_view kPhoneMask = "###-###-####";
constexpr std::string_view kDateMask = "##-##-##";

CheckedAnswer Take(std::string value) { return {true, std::move(value), {}}; }
CheckedAnswer Refuse(std::string message) { return {false, {}, std::move(message)}; }

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of a mask's kind: exactly as many as the mask takes, once
// blanks, dashes and dots are dropped.
CheckedAnswer CheckDigits(std::string_view typed, std::string_view mask, std::string message) {
  const std::size_t count = MaskDigits(mask);
  std::string digits;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '.') continue;
    if (c < '0' || c > '9') return Refuse(std::move(message));
    digits += c;
    if (digits.size() > count) return Refuse(std::move(message));
  }
  if (digits.size() != count) return Refuse(std::move(message));
  return Take(std::move(digits));
}

// The line without its control characters (C0, DEL, C1), at most
// kMaxAnswerChars characters of what is left.
CheckedAnswer CheckLine(std::string_view typed, bool required) {
  std::string kept;
  kept.reserve(typed.size());
  std::size_t characters = 0;
  while (!typed.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(typed);
    // A byte that starts no character (text a caller failed to refuse as
    // not UTF-8) is dropped.
    const std::size_t length = character ? character->length : 1;
    if (character && !IsControl(character->code_point)) {
      kept.append(typed.substr(0, length));
      ++characters;
    }
    typed.remove_prefix(length);
  }
  if (characters > kMaxAnswerChars) {
    return Refuse("Please keep the answer to 255 characters or fewer.");
  }
  if (required && kept.empty()) return Refuse("Please type an answer.");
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
  if (typed == "Y" || typed == "N") return Take(std::string(typed));
  return Refuse("Please choose Yes or No.");
}

std::string ShowPhoneNumber(std::string_view kept) { return ShowMasked(kPhoneMask, kept); }
CheckedAnswer CheckPhoneNumber(std::string_view typed) {
  return CheckDigits(typed, kPhoneMask, "Please type a phone number of exactly 10 digits.");
}

CheckedAnswer CheckInput(std::string_view typed) { return CheckLine(typed, true); }

CheckedAnswer CheckOptional(std::string_view typed) { return CheckLine(typed, false); }

std::string ShowDate(std::string_view kept) { return ShowMasked(kDateMask, kept); }
CheckedAnswer CheckDate(std::string_view typed) {
  return CheckDigits(typed, kDateMask, "Please type a date of exactly 6 digits.");
}

constexpr AnswerKind kKinds[] = {
    {QuestionType::kNone, ' ', '\0', "none", "No answer", {}, ShowKept, CheckNone},
    {QuestionType::kYesNo, '?', '1', "yes-no", "Yes or No", {}, ShowYesNo, CheckYesNo},
    {QuestionType::kPhoneNumber, '#', '2', "phone", "Phone Number", kPhoneMask, ShowPhoneNumber,
     CheckPhoneNumber},
    {QuestionType::kInput, ':', '3', "input", "Input", {}, ShowKept, CheckInput},
    {QuestionType::kOptional, ';', '4', "optional", "Optional", {}, ShowKept, CheckOptional},
    {QuestionType::kDate, '@', '5', "date", "Date", kDateMask, ShowDate, CheckDate},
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
