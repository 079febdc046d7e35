// Fuzz target for what turns a form body into an answer. The first byte
// picks the question's kind, the rest is the body a browser (or anyone)
// sends.
//
// Checked: ParseFormBody never fails on any bytes, and a field it yields
// re-parses to itself once encoded again; CheckAnswer accepts only what the
// store may keep for the kind (Y/N, exactly 10 or 6 ASCII digits, UTF-8 of
// at most 255 characters without control characters, non-empty for Input)
// and gives a message with every refusal; the page that shows the sent text
// again holds it only escaped (it adds no < > " or ' to the page).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/utf8.h"
#include "model/survey.h"
#include "web/form.h"
#include "web/pages.h"

namespace {

using qx::QuestionType;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
  }
  return false;
}

bool AllDigits(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr QuestionType kKinds[] = {QuestionType::kNone,  QuestionType::kYesNo,
                                     QuestionType::kPhoneNumber, QuestionType::kInput,
                                     QuestionType::kOptional, QuestionType::kDate};
  const QuestionType kind = kKinds[data[0] % 6];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto fields = qx::web::ParseFormBody(body);
  if (!fields) return 0;
  for (const auto& [name, value] : *fields) {
    Check(!name.empty(), "a field without a name");
    const auto again = qx::web::ParseFormBody(Encode(name) + "=" + Encode(value));
    Check(again && again->size() == 1 && (*again)[0].first == name && (*again)[0].second == value,
          "a field does not survive encoding and parsing again");
  }
  const std::string sent = qx::web::FieldValue(*fields, "answer").value_or("");
  const qx::CheckedAnswer checked = qx::web::CheckAnswer(kind, sent);
  if (!checked.ok) {
    Check(!checked.message.empty(), "a refusal without a message");
  } else {
    const std::string& value = checked.value;
    Check(qx::IsUtf8(value), "an answer kept that is not UTF-8");
    switch (kind) {
      case QuestionType::kNone:
        Check(value.empty(), "a question with no kind kept something");
        break;
      case QuestionType::kYesNo:
        Check(value == "Y" || value == "N", "a yes-no answer other than Y or N");
        break;
      case QuestionType::kPhoneNumber:
        Check(AllDigits(value, 10), "a phone number not of 10 digits");
        break;
      case QuestionType::kDate: Check(AllDigits(value, 6), "a date not of 6 digits"); break;
      case QuestionType::kInput:
      case QuestionType::kOptional:
        Check(Characters(value) <= qx::kMaxAnswerChars, "an answer over 255 characters");
        Check(!HasControl(value), "an answer with a control character");
        Check(kind == QuestionType::kOptional || !value.empty(), "an empty input answer");
        break;
    }
  }

  // The page that shows the text again.
  qx::Survey survey{"FUZZ.QUE", {{1, kind, "Q?"}}};
  const std::string shown = qx::IsUtf8(sent) ? sent : std::string();
  qx::web::QuestionView view{.place = {1, 0},
                             .kind = kind,
                             .text = survey.questions[0].text,
                             .count = 1,
                             .form_token = "t",
                             .value = shown,
                             .message = checked.message,
                             .last = true,
                             .back = {}};
  const std::string page = qx::web::QuestionPage(survey, view);
  view.value = {};
  const std::string blank = qx::web::QuestionPage(survey, view);
  for (char markup : {'<', '>', '"', '\''}) {
    Check(std::count(page.begin(), page.end(), markup) == std::count(blank.begin(), blank.end(), markup),
          "a sent text added markup to the page");
  }
  return 0;
}
