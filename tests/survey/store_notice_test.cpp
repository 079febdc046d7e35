#include "survey/store_notice.h"

#include <gtest/gtest.h>

#include "support/scripted_terminal.h"

namespace qx::survey {
namespace {

// Rows and columns count from 1. The result keeps its trailing blanks, so it has kCols characters
// and a comparison also catches leftovers from a longer notice.
std::string Row(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= kCols; ++col) text += static_cast<char>(screen.at(row, col).ch);
  return text;
}

TEST(StoreNoticeLine, ShowsOnTheFootLineAndLeavesTheRestAlone) {
  test::ScriptedTerminal terminal;
  Console con(terminal);
  con.SetColor(color::kBrightWhite);
  con.PrintText("Question 2 of 3", true);
  const int row = con.screen().cursor_row;
  const int col = con.screen().cursor_col;

  StoreNoticeLine notice;
  notice.Set("Kept in /srv/Zo\xC3\xAB.unsent.db\n(\xE2\x96\x88)");
  notice.Draw(con);
  con.Present();
  const Screen& shown = terminal.shown();
  const std::string expected = "Kept in /srv/Zo\x89.unsent.db?(\xDB)";
  EXPECT_EQ(Row(shown, kRows), expected + std::string(kCols - expected.size(), ' '));
  EXPECT_EQ(shown.at(kRows, 1).color, color::kYellow);
  EXPECT_EQ(shown.cursor_row, row);
  EXPECT_EQ(shown.cursor_col, col);
  EXPECT_EQ(con.color(), color::kBrightWhite);
  EXPECT_EQ(Row(shown, 1).substr(0, 15), "Question 2 of 3");

  // A long notice ends at column 79 (nothing waits to wrap); none clears it.
  notice.Set(std::string(200, 'x'));
  notice.Draw(con);
  con.Present();
  EXPECT_EQ(Row(terminal.shown(), kRows), std::string(79, 'x') + ' ');
  // What is not a character shows as '?', byte by byte: an overlong slash
  // is no slash.
  notice.Set("\xE0\x80\xAF|\xED\xA0\x80");
  notice.Draw(con);
  con.Present();
  EXPECT_EQ(Row(terminal.shown(), kRows), "???|???" + std::string(73, ' '));
  notice.Set("");
  notice.Draw(con);
  con.Present();
  EXPECT_EQ(Row(terminal.shown(), kRows), std::string(80, ' '));
}

}  // namespace
}  // namespace qx::survey
