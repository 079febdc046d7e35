#include "storage/commands.h"

#include <string>

#include "shell/app.h"
#include "storage/file_names.h"
#include "storage/questionnaire_file.h"
#include "storage/safe_file.h"
#include "storage/save_file.h"
#include "storage/shell_command.h"

namespace qx {

namespace {

constexpr std::string_view kSaveFileExtension = ".QE1";
constexpr std::string_view kQuestionnaireFileExtension = ".QUE";

bool IsYes(const std::string& key) { return key == "Y" || key == "y" || key == "\n"; }
bool IsNo(const std::string& key) { return key == "N" || key == "n"; }

void WriteNamedFile(App& app, const std::string& name, const std::string& bytes) {
  WriteFileSafely(app.files, ResolveFileName(app.files, name), bytes);
}

}  // namespace

void SaveCommand(App& app) {
  Console& con = app.console;
  for (;;) {
    con.PrintText("Extension is added automatically", true);
    app.work.base_name = con.ReadLine("Save as: ");
    if (app.work.base_name.empty()) return;
    con.PrintText("Save as ", false);
    con.PrintText(app.work.base_name, false);
    con.PrintText(".QUE [Y/n]: ", false);
    // Any key but a yes asks for the name again, behind the prompt.
    if (IsYes(con.ReadKey())) break;
  }

  std::string bytes;
  WriteSaveFile(app.work.questionnaire, app.work.marker, bytes);
  WriteNamedFile(app, app.work.base_name + std::string(kSaveFileExtension), bytes);
  // The work is on disk now, whatever becomes of the questionnaire file.
  app.work.saved_content = app.work.questionnaire;
  bytes.clear();
  WriteQuestionnaireFile(app.work.questionnaire, app.work.marker, bytes);
  WriteNamedFile(app, app.work.base_name + std::string(kQuestionnaireFileExtension), bytes);
  RunShellCommand(app, kHideCommand);
}

void LoadCommand(App& app) {
  Console& con = app.console;
  for (bool confirmed = false; !confirmed;) {
    con.PrintText("", true);
    con.PrintText("Extention is automatically added.", true);
    app.work.base_name = con.ReadLine("Which Questionnaire Do You Wish To Load? ");
    if (app.work.base_name.empty()) return;
    con.PrintText("You wish to load ", false);
    con.PrintText(app.work.base_name, false);
    con.PrintText(".QUE is this correct [Y/n]: ", false);
    // Keys other than yes and no are passed over.
    for (;;) {
      const std::string key = con.ReadKey();
      if (IsNo(key)) break;
      if (IsYes(key)) {
        confirmed = true;
        break;
      }
    }
  }

  FileReader file(app.files, ResolveFileName(app.files, app.work.base_name + std::string(kSaveFileExtension)), &app.stop);
  ReadSaveFile(file, app.work.questionnaire, app.work.branch, con);
  file.Close();
  app.work.saved_content = app.work.questionnaire;
}

}  // namespace qx
