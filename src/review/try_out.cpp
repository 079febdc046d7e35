#include <optional>
#include <string>
#include <string_view>

#include "review/review.h"

namespace qx {

namespace {

// Whether the answer is Yes.
bool AskYesOrNo(Console& con) {
  for (;;) {
    const Key key = con.ReadKey();
    if (IsLetterKey(key, 'Y')) {
      con.PrintText("Yes", true);
      return true;
    }
    if (IsLetterKey(key, 'N')) {
      con.PrintText("No", true);
      return false;
    }
  }
}

// Shows the mask in light cyan, then echoes exactly one key per '#' of it
// below it in bright white, whatever they are, with the mask's own dashes
// between them (so that they fall under the mask's).
void AskMasked(Console& con, std::string_view mask) {
  con.SetColor(color::kLightCyan);
  con.PrintText(mask, true);
  con.SetColor(color::kBrightWhite);
  const std::size_t key_count = MaskDigits(mask);
  for (std::size_t k = 1; k <= key_count; ++k) {
    // A key without a character shows as code 0.
    const std::string typed(1, static_cast<char>(con.ReadKey().char_code()));
    con.PrintText(typed, k == key_count);
    const std::string_view between = MaskAfter(mask, k);
    if (k < key_count && !between.empty()) con.PrintText(between, false);
  }
}

// An Input answer may not be empty: each empty line asks again below it.
void AskInput(Console& con) {
  std::string line;
  do {
    line = con.ReadLine(" ");
  } while (line.empty());
}

// Asks for an answer of the kind; whether it was a Yes.
bool AskAnswer(Console& con, QuestionType type) {
  switch (type) {
    case QuestionType::kYesNo:
      return AskYesOrNo(con);
    case QuestionType::kPhoneNumber:
    case QuestionType::kDate:
      AskMasked(con, KindOf(type).mask);
      return false;
    case QuestionType::kInput:
      AskInput(con);
      return false;
    case QuestionType::kOptional:
      con.ReadLine(" ");
      return false;
    case QuestionType::kNone:
      return false;
  }
  return false;
}

// A blank line, the text in bright white and the answer of the kind (none
// for kNone); whether it was a Yes.
bool AskQuestion(Console& con, std::string_view text, QuestionType type) {
  con.PrintText("", true);
  con.SetColor(color::kBrightWhite);
  con.PrintText(text, true);
  return AskAnswer(con, type);
}

}  // namespace

void TestQuestionnaire(Console& con, const Work& work, int pause_ms) {
  const Questionnaire& q = work.questionnaire;
  const float count = q.QSTN;
  for (int n = 1; static_cast<float>(n) <= count && n <= kMaxQuestions; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    // The answer is shown and dropped; a slot with no kind asks nothing.
    const bool yes = AskQuestion(con, question.text, AskingType(question).value_or(QuestionType::kNone));
    // Its branch questions follow a Yes only.
    if (!yes) continue;
    for (const BranchEntry& entry : question.entries) AskQuestion(con, entry.text, entry.kind);
  }
  // The last answer stays visible for a moment before the menu clears it.
  con.Delay(pause_ms);
}

}  // namespace qx
