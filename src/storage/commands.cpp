/*
 * Saves the questionnaire under a typed base name as two files, and loads it back from the first
 * of them, the .QE1 file. Both commands talk through the console, keep the name in the shared work
 * record and return to the caller early when the name is empty. Saving passes one marker value
 * through both writers in turn, so their order matters. After a save or a load, saved_content
 * holds a copy of the questionnaire as it stands on disk.
 */
#include "storage/commands.h"

#include <string>

#include "format/questionnaire_file.h"
#include "storage/file_names.h"
#include "storage/safe_file.h"
#include "storage/save_file.h"
#include "storage/shell_command.h"

namespace qx {

namespace {

constexpr std::string_view kSaveFileExtension = ".QE1";
constexpr std::string_view kQuestionnaireFileExtension = ".QUE";

// A line feed counts as yes too, in line with the capital Y in the prompts.
bool IsYes(Key key) { return IsLetterKey(key, 'Y') || key == Key::Char(keychar::kLineFeed); }
bool IsNo(Key key) { return IsLetterKey(key, 'N'); }

void WriteNamedFile(sys::FileSystem& files, const std::string& name, const std::string& bytes) {
  WriteFileSafely(files, ResolveFileName(files, name), bytes);
}

}  // namespace

void SaveCommand(Console& con, Work& work, Host& host) {
  for (;;) {
    con.PrintText("Extension is added automatically", true);
    work.base_name = con.ReadLine("Save as: ");
    if (work.base_name.empty()) return;
    con.PrintText("Save as ", false);
    con.PrintText(work.base_name, false);
    con.PrintText(".QUE [Y/n]: ", false);
    // Any key but a yes asks for the name again, behind the prompt.
    if (IsYes(con.ReadKey())) break;
  }

  // Each writer moves the marker register, before its file is written.
  const WrittenFile save = WriteSaveFile(work.questionnaire, work.marker);
  work.marker = save.marker;
  WriteNamedFile(host.files, work.base_name + std::string(kSaveFileExtension), save.bytes);
  // The work is on disk now, whatever becomes of the questionnaire file.
  work.saved_content = work.questionnaire;
  // Starts from the marker the save-file writer left, so swapping the two writers would hand each
  // a different starting value.
  const WrittenFile questionnaire = WriteQuestionnaireFile(work.questionnaire, work.marker);
  work.marker = questionnaire.marker;
  WriteNamedFile(host.files, work.base_name + std::string(kQuestionnaireFileExtension),
                 questionnaire.bytes);
  RunShellCommand(con, host, kHideCommand);
}

void LoadCommand(Console& con, Work& work, Host& host) {
  for (bool confirmed = false; !confirmed;) {
    con.PrintText("", true);
    con.PrintText("Extention is automatically added.", true);
    work.base_name = con.ReadLine("Which Questionnaire Do You Wish To Load? ");
    if (work.base_name.empty()) return;
    con.PrintText("You wish to load ", false);
    con.PrintText(work.base_name, false);
    con.PrintText(".QUE is this correct [Y/n]: ", false);
    // Keys other than yes and no are passed over.
    for (;;) {
      const Key key = con.ReadKey();
      // Leaves only the key loop; confirmed is still false, so the outer loop asks for a name
      // again.
      if (IsNo(key)) break;
      if (IsYes(key)) {
        confirmed = true;
        break;
      }
    }
  }

  // The prompt shows .QUE, but the .QE1 file is read: "TEST" opens TEST.QE1.
  FileReader file(host.files, ResolveFileName(host.files, work.base_name + std::string(kSaveFileExtension)), &host.stop);
  ReadSaveFile(file, work.questionnaire, work.branch, con,
               work.branches ? BranchBlocks::kKept : BranchBlocks::kShown);
  file.Close();
  // Copied only once reading and closing are done, so a load that throws leaves the earlier copy
  // in place.
  work.saved_content = work.questionnaire;
}

}  // namespace qx
