#include <array>
#include <string_view>

#include "editing/editing.h"
#include "review/review.h"
#include "shell/app.h"
#include "shell/shell.h"
#include "storage/commands.h"

namespace qx {

namespace {

struct MenuLine {
  std::string_view key;
  std::string_view rest;
};

constexpr std::array<MenuLine, 7> kMenuLines = {{
    {"1", ") Load A Questionnaire"},
    {"2", ") Save A Questionnaire"},
    {"3", ") Begin/Modify Questionnaire"},
    {"4", ") View A Questionnaire"},
    {"5", ") Test A Questionnaire"},
    {"6", ") Credits"},
    {"Q", ") Quit QUILLBEX Questionnaire Generator"},
}};

}  // namespace

void DrawMainMenu(Console& con) {
  con.ClearScreen();
  con.SetColor(color::kYellow);
  con.Locate(1, 1);
  con.PrintText("VERSION 1.01", true);
  con.SetColor(color::kLightCyan);
  con.Locate(3, 1);
  con.PrintText("Menu:", true);
  for (const MenuLine& line : kMenuLines) {
    con.SetColor(color::kBrightWhite);
    con.PrintText(line.key, false);
    con.SetColor(color::kLightCyan);
    con.PrintText(line.rest, true);
  }
  // The commands that do not clear the screen start below this line, in
  // this colour.
  con.SetColor(color::kLightCyan);
  con.PrintText("Command:", true);
}

void RunMenuCommand(App& app, Key key) {
  if (IsLetterKey(key, 'Q')) {
    app.console.ClearScreen();
    app.console.EndProgram();
  }
  if (key == Key::Char('1')) {
    LoadCommand(app.console, app.work, app.host);
  } else if (key == Key::Char('2')) {
    SaveCommand(app.console, app.work, app.host);
  } else if (key == Key::Char('3')) {
    app.work.questionnaire.WW = 1;
    BeginModifyMenu(app.console, app.work);
  } else if (key == Key::Char('4')) {
    ViewQuestionnaire(app.console, app.work);
  } else if (key == Key::Char('5')) {
    TestQuestionnaire(app.console, app.work, app.test_pause_ms);
  } else if (key == Key::Char('6')) {
    ShowCredits(app.console);
  }
}

void RunMainMenu(App& app) {
  // Every command returns here, so each one is followed by a cleared screen
  // and a fresh menu, and the stack stays flat however long the session.
  for (;;) {
    DrawMainMenu(app.console);
    RunMenuCommand(app, app.console.ReadKey());
  }
}

}  // namespace qx
