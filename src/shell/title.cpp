#include "shell/shell.h"

namespace qx {

void ShowTitleScreen(Console& con) {
  // Cleared in the start-up colour, so the whole screen is blank.
  con.ClearScreen();
  con.SetColor(color::kRed);
  con.Locate(9, 19);
  con.PrintText("QUILLBEX Questionnaire Generator V1.01", true);
  con.Locate(11, 40);
  con.PrintText("by", true);
  con.Locate(13, 35);
  con.PrintText(kMainProgrammer, true);
  con.SetColor(color::kRed);
  con.Locate(23, 1);
  con.PrintText("[PAUSED]", true);
  con.WaitKey();
}

}  // namespace qx
