#include "review/review.h"

namespace qx {

void ViewQuestionnaire(Console& con, const Work& work) {
  const Questionnaire& q = work.questionnaire;
  // The count is taken once; slots past ten do not exist, whatever it says.
  const float count = q.QSTN;
  for (int n = 1; static_cast<float>(n) <= count && n <= kMaxQuestions; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    con.PrintText("Q: ", false);
    con.PrintNumber(static_cast<float>(n), false);
    con.PrintText(") ", false);
    con.PrintText(question.text, true);
    for (QuestionType type : ListedTypes(question)) con.PrintText(ListingLine(type), true);
    con.WaitKey();
  }
}

}  // namespace qx
