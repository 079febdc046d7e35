#include <optional>
#include <string>

#include "console/text_to_number.h"
#include "editing/editing.h"

namespace qx {

namespace {

void ShowNoSuchQuestion(Console& con, float number, float highest) {
  con.ClearScreen();
  con.PrintText("The current questionnaire doesn't have a question #", false);
  con.PrintNumber(number, false);
  con.PrintText(".", true);
  con.PrintText("The highest question is #", false);
  con.PrintNumber(highest, false);
  con.PrintText(".", true);
  con.PrintText("Suggest you view your questionnaire!", true);
  con.WaitKey();
}

}  // namespace

void ModifyQuestion(Console& con, Work& work) {
  Questionnaire& q = work.questionnaire;

  con.ClearScreen();
  con.PrintText("", true);
  con.PrintText("Which question # do you want to change: ", false);
  const std::string line = con.ReadLine("");
  const float number = ToSingle(TextToNumber(line));

  // Numbers above the count are refused unrounded (3.4 of 3); so are numbers
  // that name no slot at all (below -0.5, or rounding past ten).
  const std::optional<int> slot = SlotOf(number);
  if (number > q.QSTN || !slot) {
    ShowNoSuchQuestion(con, number, q.QSTN);
    return;
  }
  Question& question = q.slots[static_cast<std::size_t>(*slot)];

  // The number is shown as typed, not as the slot it rounds to.
  con.PrintNumber(number, false);
  con.PrintText(" ", false);
  con.PrintText(question.text, true);
  con.PrintText("Enter the new question now", true);
  con.PrintNumber(number, false);
  question.text = con.ReadLine(") ", QuestionLineRules());
  if (question.text.empty()) return;
  question.ClearFlags();
  AskAnswerKind(con, q, *slot);
  if (!work.branches) return;
  // The branch prompt's answer gives a Yes or No question its branch
  // questions anew; any other kind has none.
  if (question.yes_no) {
    AskBranchPrompt(con, work, *slot);
  } else {
    question.entries.clear();
  }
}

}  // namespace qx
