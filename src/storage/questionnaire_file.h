#pragma once
// The questionnaire file (".QUE"): marker, blank, text, LF CR LF per question.

#include <string>

#include "model/questionnaire.h"

namespace qx {

// Appends one line per question to out, choosing each line's marker into
// the marker register as the save-file writer does.
void WriteQuestionnaireFile(const Questionnaire& q, std::string& marker, std::string& out);

}  // namespace qx
