#pragma once
// Main-menu commands 4 (the listing) and 5 (the test run).

namespace qx {

struct App;

// Writes each question with its number and one line per answer kind it
// carries, dropping one key after each question.
void ViewQuestionnaire(App& app);

// Puts each question to the user as a respondent would meet it, shows the
// answers, then pauses for app.test_pause_ms.
void TestQuestionnaire(App& app);

}  // namespace qx
