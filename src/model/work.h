#pragma once
// The state of the work the program edits: the questionnaire, what was last
// saved or loaded, and what the commands remember between them.

#include <string>

#include "model/questionnaire.h"

namespace qx {

// The five branch flags that a save file's branch block sets, one per answer
// kind by the marker of its entry (Y, P, IN, NO and DN in the format's terms);
// only the reader sets them, nothing clears them. They are numbers because
// the reader shows them as numbers.
struct BranchFlags {
  float yes_no = 0;        // Y: "?"
  float phone_number = 0;  // P: "#"
  float input = 0;         // IN: ":"
  float optional = 0;      // NO: ";"
  float date = 0;          // DN: "@"
};

struct Work {
  Questionnaire questionnaire;
  // The branch questions mode (qxgen --branches, or QXGEN_BRANCHES=1): a Yes
  // at the branch prompt takes the question's branch questions, and Load
  // keeps them with their question. Set once at start-up.
  bool branches = false;
  // The questionnaire as the last save wrote it or the last load left it;
  // the start-up state until then. What differs from it is unsaved work.
  Questionnaire saved_content{};
  // Question entry is reading the text of question QSTN, which the count
  // already includes; were the line ended empty, the count would drop back.
  bool question_in_entry = false;
  // The base name typed last in the Save or Load dialog (QUE$).
  std::string base_name;
  BranchFlags branch;
  // The marker register: the type marker a writer chose last. A question
  // without a flag is written with it, so each save starts from what the
  // one before left.
  std::string marker;
};

}  // namespace qx
