#include "storage/questionnaire_file.h"

namespace qx {

void WriteQuestionnaireFile(const Questionnaire& q, std::string& marker, std::string& out) {
  for (int n = 1; n <= kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    ChooseMarker(marker, question);
    out += marker;
    out += ' ';
    out += question.text;
    // The LF is part of the line's content; CR LF ends the line.
    out += "\n\r\n";
  }
}

}  // namespace qx
