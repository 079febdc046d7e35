/*
 * Paints a fixed table of coloured lines on a cleared screen, then holds it until a key comes.
 */
#include <array>
#include <string_view>

#include "shell/shell.h"

namespace qx {

namespace {

struct CreditLine {
  int color;
  std::string_view text;
};

constexpr std::array<CreditLine, 12> kCreditLines = {{
    {color::kLightCyan, "Main Programmer:"},
    {color::kYellow, ""},
    {color::kYellow, kMainProgrammer},
    {color::kYellow, ""},
    {color::kLightCyan, "Side Programmer:"},
    {color::kYellow, ""},
    {color::kYellow, kSideProgrammer},
    {color::kYellow, ""},
    {color::kLightCyan, "Debuggers:"},
    {color::kYellow, ""},
    {color::kYellow, kMainProgrammer},
    {color::kYellow, kSideProgrammer},
}};

}  // namespace

void ShowCredits(Console& con) {
  con.ClearScreen();
  for (const CreditLine& line : kCreditLines) {
    // Entered from the menu in light cyan, the twelve lines need just five colour changes.
    if (con.color() != line.color) con.SetColor(line.color);
    con.PrintText(line.text, true);
  }
  // The last name leaves yellow set, so the colour is put back here.
  con.SetColor(color::kLightCyan);
  con.WaitKey();
}

}  // namespace qx
