// Every message of the fatal-error report, reached through the program's own
// paths: from the title screen through the menu into Save, Load or question
// modification, with the failure coming from the disk (injected), from the
// files in the folder or from what the user typed. Each ends with the report,
// one key and exit status 255, and leaves the files as the failing step
// found them (untouched, unless the failure came after a file was complete),
// with the unsaved work, if any, in a rescue file beside them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/fatal.h"
#include "support/program.h"
#include "storage/storage_test_support.h"

namespace qx {
namespace {

using test::Call;

using test::Fault;
using test::FaultyFileSystem;
using test::ReadBytes;
using test::ScratchFolder;
using test::ScreenText;
using test::WriteBytes;

const std::string kOldSave = "1,0,1,0\r\n\"?\",\"Old question ?\"\r\n";
const std::string kOldQue = "? Old question ?\n\r\n";
// What Save writes for the question typed in kSave.
const std::string kNewSave = "1,0,1,0\r\n\":\",\"New question\"\r\n";
const std::string kNewQue = ": New question\n\r\n";

// From the title screen: one question, then Save as "survey" (or name).
std::string SaveAs(const std::string& name) { return "a31New question\r3\r2" + name + "\ry"; }
std::string LoadOf(const std::string& name) { return "a1" + name + "\ry"; }
std::string ModifyWith(const std::string& number) { return "a32" + number + "\r"; }
const std::string kSave = SaveAs("survey");

enum class Prepare { kNothing, kReadOnlySaveFile };
// What the command had written when it failed.
enum class Written { kNothing, kSaveFile, kBothFiles };

struct FatalCase {
  const char* name;
  std::string keys;
  std::vector<Fault> faults;
  Error error;
  // The work the failure left unsaved, as the rescue file holds it (written
  // before the report); empty when nothing was unsaved. Pressing 3 counts as
  // a change (it sets WW), and so does a load that failed halfway.
  std::string rescue;
  Prepare prepare = Prepare::kNothing;
  Written written = Written::kNothing;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

// Names of files in the folder and their bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    contents[name] = entry.is_directory() ? "<folder>" : ReadBytes(entry.path().string()).value_or("?");
  }
  return contents;
}

class FatalPathTest : public ::testing::TestWithParam<FatalCase> {
 protected:
  FatalPathTest() {
    WriteBytes("SURVEY.QE1", kOldSave);
    WriteBytes("SURVEY.QUE", kOldQue);
    WriteBytes("CUT.QE1", "2,0,1,0\r\n\"?\",");
    WriteBytes("HUGE.QE1", "1E39,0,0,0\r\n");
    WriteBytes("TYPED.QE1", "2.5%,0,0,0\r\n");
    std::filesystem::create_directory("FOLDER.QE1");
  }

  ScratchFolder folder_;
  FaultyFileSystem files_;
};

TEST_P(FatalPathTest, ReportsEndsWith255AndKeepsTheFiles) {
  const FatalCase& c = GetParam();
  if (c.prepare == Prepare::kReadOnlySaveFile) chmod("SURVEY.QE1", 0444);
  for (const Fault& fault : c.faults) files_.Inject(fault);
  std::map<std::string, std::string> expected = FolderContents(folder_.path());
  if (c.written != Written::kNothing) expected["SURVEY.QE1"] = kNewSave;
  if (c.written == Written::kBothFiles) expected["SURVEY.QUE"] = kNewQue;
  if (!c.rescue.empty()) expected["RESCUE.QE1"] = c.rescue;

  test::Program<> p(files_, test::kQuietHideStep, files_);
  p.term.Type(c.keys);
  const Outcome ended = p.Run();
  ASSERT_EQ(ended.end, Outcome::End::kFatalError);
  ASSERT_EQ(ErrorText(ended.fatal->error), ErrorText(c.error));
  EXPECT_EQ(files_.open_count(), 0u);
  EXPECT_EQ(FolderContents(folder_.path()), expected);

  // The report on the screen, then one key ends the program.
  p.term.TypeLater(Key::Char(' '));
  const int status = FinishFatalError(
      p.console, *ended.fatal,
      ReportTarget{.stdout_is_console = true, .stdin_is_console = true, .write_stdout = {}, .pause_ms = 0});
  EXPECT_EQ(status, 255);
  const std::string shown = ScreenText(p.term.shown());
  EXPECT_NE(shown.find("\n" + std::string(ErrorText(c.error)) + " in module QXGEN    at address "),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(ReportLine(*ended.fatal) + "\n\nHit any key to return to system"), std::string::npos)
      << shown;
  EXPECT_EQ(p.term.keys_left(), 0u);
}

// Between them the cases reach every message of the report.
INSTANTIATE_TEST_SUITE_P(
    Messages, FatalPathTest,
    ::testing::Values(
        // Save: the name, the folder, the disk, the interpreter.
        FatalCase{"SaveBadFileName", SaveAs("abcdefghi"), {}, Error::kBadFileName, kNewSave},
        FatalCase{"SaveDeviceUnavailable", SaveAs("b:survey"), {}, Error::kDeviceUnavailable, kNewSave},
        FatalCase{"SavePathNotFound", SaveAs("nowhere/survey"), {}, Error::kPathNotFound, kNewSave},
        FatalCase{"SaveReadOnlyFile", kSave, {}, Error::kPathFileAccessError, kNewSave, Prepare::kReadOnlySaveFile},
        FatalCase{"SaveWriteProtectedDisk", kSave, {Fault{Call::kAccess, EROFS}}, Error::kPermissionDenied, kNewSave},
        FatalCase{"SaveNoFileHandle", kSave, {Fault{Call::kOpen, EMFILE}}, Error::kTooManyFiles, kNewSave},
        FatalCase{"SaveDriveNotReady", kSave, {Fault{Call::kOpen, ENOMEDIUM}}, Error::kDiskNotReady, kNewSave},
        FatalCase{"SaveMediaError", kSave, {Fault{Call::kWrite, EUCLEAN}}, Error::kDiskMediaError, kNewSave},
        FatalCase{"SaveDeviceError", kSave, {Fault{Call::kFsync, EIO}}, Error::kDeviceIoError, kNewSave},
        FatalCase{"SaveDiskFull", kSave, {Fault{Call::kWrite, ENOSPC}}, Error::kDiskFull, kNewSave},
        FatalCase{"SaveDiskFullOnTheQuestionnaireFile", kSave, {Fault{Call::kClose, ENOSPC, 1, ".QUE."}},
                  Error::kDiskFull, "", Prepare::kNothing, Written::kSaveFile},
        FatalCase{"HideStepOutOfMemory", kSave, {Fault{Call::kSpawn, ENOMEM}}, Error::kOutOfMemory, "",
                  Prepare::kNothing, Written::kBothFiles},
        FatalCase{"HideStepCannotStart", kSave, {Fault{Call::kSpawn, ENOEXEC}}, Error::kIllegalFunctionCall, "",
                  Prepare::kNothing, Written::kBothFiles},
        // Load: the name, the file, the disk, the data.
        FatalCase{"LoadFileNotFound", LoadOf("nope"), {}, Error::kFileNotFound, ""},
        FatalCase{"LoadFolder", LoadOf("folder"), {}, Error::kPathFileAccessError, ""},
        FatalCase{"LoadLockedFile", LoadOf("survey"), {Fault{Call::kOpen, EAGAIN}}, Error::kPermissionDenied, ""},
        FatalCase{"LoadNoFileHandle", LoadOf("survey"), {Fault{Call::kOpen, EMFILE}}, Error::kTooManyFiles, ""},
        FatalCase{"LoadDriveNotReady", LoadOf("survey"), {Fault{Call::kOpen, ENOMEDIUM}}, Error::kDiskNotReady, ""},
        FatalCase{"LoadUnreadableMedia", LoadOf("survey"), {Fault{Call::kRead, EMEDIUMTYPE}},
                  Error::kDiskMediaError, ""},
        FatalCase{"LoadDeviceError", LoadOf("survey"), {Fault{Call::kRead, EIO}}, Error::kDeviceIoError, ""},
        FatalCase{"LoadCutShort", LoadOf("cut"), {}, Error::kInputPastEndOfFile, "2,0,1,0\r\n\"\",\"\"\r\n\"\",\"\"\r\n"},
        FatalCase{"LoadHeaderOverflow", LoadOf("huge"), {}, Error::kOverflow, ""},
        FatalCase{"LoadHeaderTypeMismatch", LoadOf("typed"), {}, Error::kTypeMismatch, ""},
        // Question modification: the typed number.
        FatalCase{"ModifyOverflow", ModifyWith("1E39"), {}, Error::kOverflow, "0,0,1,0\r\n"},
        FatalCase{"ModifyTypeMismatch", ModifyWith("40000%"), {}, Error::kTypeMismatch, "0,0,1,0\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qx
