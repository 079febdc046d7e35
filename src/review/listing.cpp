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
    // Its branch questions under it, numbered n.k, each with its kind.
    for (std::size_t k = 1; k <= question.entries.size(); ++k) {
      const BranchEntry& entry = question.entries[k - 1];
      con.PrintText("Q:  " + EntryNumber(n, static_cast<int>(k)) + " ) ", false);
      con.PrintText(entry.text, true);
      if (entry.kind != QuestionType::kNone) con.PrintText(ListingLine(entry.kind), true);
    }
    con.WaitKey();
  }
}

}  // namespace qx
