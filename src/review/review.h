#pragma once
// Main-menu commands 4 (the listing) and 5 (the test run).

#include "console/console.h"
#include "model/work.h"

namespace qx {

// The end-of-test pause, in milliseconds.
inline constexpr int kTestPauseMs = 1000;

// Writes each question with its number and one line per answer kind it
// carries, dropping one key after each question.
void ViewQuestionnaire(Console& con, const Work& work);

// Puts each question to the user as a respondent would meet it, shows the
// answers, then pauses for pause_ms.
void TestQuestionnaire(Console& con, const Work& work, int pause_ms = kTestPauseMs);

}  // namespace qx
