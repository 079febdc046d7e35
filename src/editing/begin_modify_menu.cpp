#include <optional>

#include "editing/editing.h"

namespace qx {

void BeginModifyMenu(Console& con, Work& work) {
  con.ClearScreen();
  con.PrintText("1   Begin New or Add to Existing Questionnaire", true);
  con.PrintText("2   Modify Existing Question in Questionnaire", true);
  for (;;) {
    const std::optional<Key> key = con.PollKey();
    if (key == Key::Char('1')) {
      AddQuestions(con, work);
      return;
    }
    if (key == Key::Char('2')) {
      ModifyQuestion(con, work);
      return;
    }
    // Sleep until the next key instead of polling an empty queue.
    if (!key) con.WaitForKeyInQueue();
  }
}

}  // namespace qx
