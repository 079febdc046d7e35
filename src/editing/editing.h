#pragma once
// Main-menu command 3: the Begin/Modify menu, question entry and question
// modification.

#include <optional>

#include "console/console.h"
#include "console/line_editor.h"
#include "model/work.h"

namespace qx {

// Clears the screen, shows the two choices and polls until "1" (question
// entry) or "2" (question modification); every other key is dropped. Returns
// when the chosen command is done.
void BeginModifyMenu(Console& con, Work& work);

// Appends questions one pass at a time until a question's text is left
// empty. Never begins a question that would have no slot (past ten).
void AddQuestions(Console& con, Work& work);

// How a question or a branch question is typed: the bytes a save file cannot
// carry are refused.
inline LineRules QuestionLineRules() { return LineRules{.refuse_ctrl_z = true, .refuse_double_quote = true}; }

// Shows the answer-kind menu and reads one key: the kind it names, or
// nothing for any other key.
std::optional<QuestionType> ReadAnswerKind(Console& con);

// Shows the answer-kind menu, reads one key and sets the flag of the chosen
// kind in the slot; clears no flag. Any other key sets nothing.
void AskAnswerKind(Console& con, Questionnaire& q, int slot);

// Asks whether the Yes-or-No question in the slot should branch, until Y,
// y, N or n. Without the branch questions mode it changes nothing (a Y
// shows that this version takes none); with it, a Y takes the question's
// branch questions and an N leaves it none.
void AskBranchPrompt(Console& con, Work& work, int slot);

// Replaces the text of one question named by number and, unless the new text
// is empty, gives it a new answer kind.
void ModifyQuestion(Console& con, Work& work);

}  // namespace qx
