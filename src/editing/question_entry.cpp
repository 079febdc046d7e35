#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "editing/editing.h"

namespace qx {

namespace {

constexpr std::array<std::string_view, 6> kAnswerKindMenu = {
    "What does this question require for an answer:",
    " (1) Yes or No     (eg. Do you operate a BBS ?)",
    " (2) Phone Number  (eg. What is your HOME phone number ?)",
    " (3) Input         (eg. What is your first name ?)",
    " (4) Optional      (eg. Hit <ENTER> to Continue)",
    " (5) Date          (eg. When were you born ?)",
};

// The slot the next question would take, when it lies in 1..10.
std::optional<int> NextQuestionSlot(const Questionnaire& q) {
  const std::optional<int> slot = SlotOf(q.QSTN + 1.0f);
  if (!slot || *slot < 1) return std::nullopt;
  return slot;
}

// The branch questions of the question in the slot, replacing those it had:
// each typed at its number n.k and given a kind from the answer-kind menu
// (a Yes or No one gets no branch prompt), until an empty line or the last
// one the format holds.
void TypeBranchEntries(Console& con, Question& question, int slot) {
  con.PrintText("Type in the branch questions below (an empty line ends them).", true);
  question.entries.clear();
  for (int k = 1; k <= kMaxBranchEntries; ++k) {
    con.PrintText(" " + EntryNumber(slot, k) + " ", false);
    std::string text = con.ReadLine(") ", QuestionLineRules());
    if (text.empty()) return;
    // The text is kept before the kind is asked, as a question's is.
    question.entries.push_back(BranchEntry{.text = std::move(text), .kind = QuestionType::kNone});
    question.entries.back().kind = ReadAnswerKind(con).value_or(QuestionType::kNone);
  }
}

}  // namespace

std::optional<QuestionType> ReadAnswerKind(Console& con) {
  for (std::string_view line : kAnswerKindMenu) con.PrintText(line, true);
  return TypeOfMenuKey(con.ReadKey());
}

void AskAnswerKind(Console& con, Questionnaire& q, int slot) {
  if (const std::optional<QuestionType> type = ReadAnswerKind(con)) {
    q.slots[static_cast<std::size_t>(slot)].Flag(*type) = true;
  }
}

void AskBranchPrompt(Console& con, Work& work, int slot) {
  Question& question = work.questionnaire.slots[static_cast<std::size_t>(slot)];
  for (;;) {
    con.PrintText("Have it branch off to other questions if the answer to this question is Yes ?", true);
    const Key key = con.ReadKey();
    if (IsLetterKey(key, 'N')) {
      question.entries.clear();
      return;
    }
    if (!IsLetterKey(key, 'Y')) continue;
    if (work.branches) {
      TypeBranchEntries(con, question, slot);
      return;
    }
    con.PrintText("In the Next Version of QXGEN you may enter BRANCH QUESTIONS", true);
    con.PrintText("In this version NO Branching is allowed, sorry.", true);
    con.PrintText("", true);
    con.PrintText("", true);
    con.PrintText("press enter to continue with the next question.", true);
    con.WaitKey();
    return;
  }
}

void AddQuestions(Console& con, Work& work) {
  Questionnaire& q = work.questionnaire;
  for (;;) {
    // Ten questions already (or a loaded count that picks no further slot):
    // back to the main menu before this pass writes anything.
    const std::optional<int> slot = NextQuestionSlot(q);
    if (!slot) return;
    Question& question = q.slots[static_cast<std::size_t>(*slot)];

    con.PrintText("", true);
    con.PrintText("Type in the question below.", true);
    q.QSTN += 1.0f;
    con.PrintNumber(q.QSTN, false);
    // The count holds the new question while its text is typed; a stop from
    // outside meanwhile must not take the slot's old text for it.
    work.question_in_entry = true;
    question.text = con.ReadLine(") ", QuestionLineRules());
    work.question_in_entry = false;
    if (question.text.empty()) {
      q.QSTN -= 1.0f;
      return;
    }
    // A new question has only the branch questions its own prompt gives it,
    // whatever the slot held before.
    question.entries.clear();
    AskAnswerKind(con, q, *slot);
    // The slot's flag decides, not the key: a slot may hold YN from a load.
    if (question.yes_no) AskBranchPrompt(con, work, *slot);
  }
}

}  // namespace qx
