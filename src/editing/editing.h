#pragma once
// Main-menu command 3: the Begin/Modify menu, question entry and question
// modification.

namespace qx {

struct App;

// Clears the screen, shows the two choices and polls until "1" (question
// entry) or "2" (question modification); every other key is dropped. Returns
// when the chosen command is done.
void BeginModifyMenu(App& app);

// Appends questions one pass at a time until a question's text is left
// empty. Never begins a question that would have no slot (past ten).
void AddQuestions(App& app);

// Shows the answer-kind menu, reads one key and sets the flag of the chosen
// kind in the slot; clears no flag. Any other key sets nothing.
void AskAnswerKind(App& app, int slot);

// Asks whether a Yes-or-No question should branch, until Y, y, N or n;
// changes nothing in the questionnaire.
void AskBranchPrompt(App& app);

// Replaces the text of one question named by number and, unless the new text
// is empty, gives it a new answer kind.
void ModifyQuestion(App& app);

}  // namespace qx
