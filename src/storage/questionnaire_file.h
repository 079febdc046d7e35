#pragma once
// The questionnaire file (".QUE"): marker, blank, text, LF CR LF per question.

#include <string>

#include "model/questionnaire.h"

namespace qx {

// Appends one line per question to out; updates the marker register.
void WriteQuestionnaireFile(Questionnaire& q, std::string& out);

}  // namespace qx
