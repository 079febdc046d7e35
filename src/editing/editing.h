#pragma once
// Main-menu command 3: the Begin/Modify menu, question entry and question
// modification.

#include "console/console.h"
#include "model/work.h"

namespace qx {

// Clears the screen, shows the two choices and polls until "1" (question
// entry) or "2" (question modification); every other key is dropped. Returns
// when the chosen command is done.
void BeginModifyMenu(Console& con, Work& work);

// Appends questions one pass at a time until a question's text is left
// empty. Never begins a question that would have no slot (past ten).
void AddQuestions(Console& con, Work& work);

// Shows the answer-kind menu, reads one key and sets the flag of the chosen
// kind in the slot; clears no flag. Any other key sets nothing.
void AskAnswerKind(Console& con, Questionnaire& q, int slot);

// Asks whether a Yes-or-No question should branch, until Y, y, N or n;
// changes nothing in the questionnaire.
void AskBranchPrompt(Console& con);

// Replaces the text of one question named by number and, unless the new text
// is empty, gives it a new answer kind.
void ModifyQuestion(Console& con, Work& work);

}  // namespace qx
