/*
 * Drives SaveCommand and LoadCommand with scripted keys and checks the screen rows, the bytes on
 * disk and the program that Save runs. Each test queues its keys before calling the command, which
 * then works on the console, questionnaire and host settings held by the fixture's workbench.
 * Files are real ones in a scratch folder, reached through a file system that records opens and
 * spawns and can fail a chosen call. FatalOf turns a command's fatal end into an error code to
 * compare.
 */
#include "storage/commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "model/questionnaire.h"
#include "support/workbench.h"
#include "storage_test_support.h"
#include "support/scripted_terminal.h"

namespace qx::test {
namespace {


// The save file and questionnaire file of the example questionnaire.
const std::string kExampleSave =
    "2,0,1,0\r\n"
    "\"?\",\"Do you operate a BBS ?\"\r\n"
    "\":\",\"What is your first name ?\"\r\n";
// Unlike the save file, this one has no line of counts and no quotes, and each text is followed by
// a line feed before the CR LF. Both constants must agree with SetExample.
const std::string kExampleQue =
    "? Do you operate a BBS ?\n\r\n"
    ": What is your first name ?\n\r\n";

// A program state in a scratch folder, started below the main menu. The hide
// step runs a script that records its arguments and copies the two files as
// it finds them into the folder "rec".
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    std::filesystem::create_directory(Rec());
    // The script writes each argument on its own line, which shows how the command line was split.
    // It copies by relative name, so it finds the files only when run in the scratch folder. Its
    // exit status of 3 would show up if Save treated a non-zero status as a failure.
    WriteBytes(Rec("hide.sh"),
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > " + Rec("args") + "\n"
               "printf '%s\\n' \"$QX_MARK\" > " + Rec("env") + "\n"
               "cp SURVEY.QE1 SURVEY.QUE " + Rec() + " 2>/dev/null\n"
               "exit 3\n");
    // The script is started as a program of its own, so it needs the execute permission.
    chmod(Rec("hide.sh").c_str(), 0755);
    // COMSPEC makes the script stand in for the command interpreter; QX_MARK shows that the host's
    // environment reaches it.
    s_.host.environment = {"QX_MARK=kept", "COMSPEC=" + Rec("hide.sh")};
    s_.console.SetColor(11);
    // The row numbers in the tests follow from this start: Save's first line lands on row 12 and
    // its prompt on row 13.
    s_.console.Locate(12, 1);
  }

  // Without a name this is the folder itself, with a closing slash, as the script's cp needs it.
  std::string Rec(const std::string& name = "") const { return folder_ / ("rec/" + name); }
  // The files the command left in the scratch folder (the recordings aside).
  std::set<std::string> Files() const {
    std::set<std::string> names = FolderNames(folder_.path());
    names.erase("rec");
    return names;
  }
  std::string Row(int row) const { return RowTrimmed(s_.console.screen(), row); }

  // Questions are numbered from 1, so slots 1 and 2 are filled and slot 0 is left alone.
  void SetExample() {
    s_.q.QSTN = 2;
    s_.q.WW = 1;
    s_.q.slots[1].text = "Do you operate a BBS ?";
    s_.q.slots[1].yes_no = true;
    s_.q.slots[2].text = "What is your first name ?";
    s_.q.slots[2].input = true;
  }

  ScratchFolder folder_;
  // Must be declared before s_, which is built from it: members are initialised in the order of
  // their declaration.
  FaultyFileSystem files_;
  Workbench<> s_{files_, {}, files_};
};

// --- Save -------------------------------------------------------------------

TEST_F(CommandTest, SaveWithEmptyNameReturnsAtOnce) {
  s_.term.Type(Keys("\r"));
  SaveCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(Row(12), "Extension is added automatically");
  EXPECT_EQ(Row(13), "Save as:");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(files_.spawned().empty());
  // No key left over, and none missing: the command read just the Enter.
  EXPECT_EQ(s_.term.keys_left(), 0u);
}

TEST_F(CommandTest, SaveAsksAgainBehindThePromptOnAnyKeyButYes) {
  // Shift+F6 carries the number of Y, but it is no Y.
  const Key others[] = {Key::Char('N'), Key::Char('n'), kEnter, kEscape, Key::Char('x'), kF1,
                        Key::Special(keynum::ShiftF(6))};
  for (const Key key : others) {
    SCOPED_TRACE(key.code);
    // Puts the prompts back at the top for each key, so the same rows can be checked every time.
    s_.console.ClearScreen();
    s_.term.Type(Keys("survey\r"));
    s_.term.Type(key);
    // The empty name at the second prompt is what ends the command.
    s_.term.Type(Keys("\r"));
    SaveCommand(s_.console, s_.work, s_.host);
    EXPECT_EQ(Row(2), "Save as: survey");
    // The refused answer does not start a new line, so the restarted text follows the prompt
    // directly.
    EXPECT_EQ(Row(3), "Save as survey.QUE [Y/n]: Extension is added automatically");
    EXPECT_EQ(Row(4), "Save as:");
    EXPECT_EQ(s_.term.keys_left(), 0u);
  }
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(files_.spawned().empty());
}

TEST_F(CommandTest, SaveRestartTextThatDoesNotFitGoesToTheNextLine) {
  // The prompt takes 8 + 40 + 12 = 60 columns with its closing space, and the 32 of the restart
  // text would make 92. With "survey" the two need only 58 and share a row.
  const std::string name(40, 'q');
  s_.term.Type(Keys(name + "\rN\r"));
  SaveCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(Row(14), "Save as " + name + ".QUE [Y/n]:");
  EXPECT_EQ(Row(15), "Extension is added automatically");
  EXPECT_EQ(Row(16), "Save as:");
}

// Runs once for each key that counts as a yes. Ctrl+J, a line feed, is one of them, while Enter is
// not.
class SaveConfirmTest : public CommandTest, public ::testing::WithParamInterface<char> {};

TEST_P(SaveConfirmTest, WritesBothFilesThenRunsTheHideStep) {
  SetExample();
  s_.term.Type(Keys(std::string("survey\r") + GetParam()));
  SaveCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(Row(14), "Save as survey.QUE [Y/n]:");
  // The name is kept as typed; only the names of newly made files are in capitals.
  EXPECT_EQ(s_.work.base_name, "survey");
  EXPECT_EQ(Files(), (std::set<std::string>{"SURVEY.QE1", "SURVEY.QUE"}));
  EXPECT_EQ(ReadBytes("SURVEY.QE1"), kExampleSave);
  EXPECT_EQ(ReadBytes("SURVEY.QUE"), kExampleQue);
  // The hide step ran once, last, with both files complete, and its exit
  // status was not looked at.
  EXPECT_EQ(ReadBytes(Rec("args")), "/C\nattrib +h *.QE1\n");
  EXPECT_EQ(ReadBytes(Rec("env")), "kept\n");
  EXPECT_EQ(ReadBytes(Rec("SURVEY.QE1")), kExampleSave);
  EXPECT_EQ(ReadBytes(Rec("SURVEY.QUE")), kExampleQue);
  // The terminal is handed over for the child program and taken back once, even though the child
  // ends with status 3.
  EXPECT_EQ(s_.term.suspends(), 1);
  EXPECT_EQ(s_.term.resumes(), 1);
  EXPECT_EQ(files_.open_count(), 0u);
}

// gtest allows only letters, digits and underscores in a test's name, so the line feed needs a
// written one.
INSTANTIATE_TEST_SUITE_P(Keys, SaveConfirmTest, ::testing::Values('Y', 'y', '\n'),
                         [](const auto& p) { return p.param == '\n' ? std::string("CtrlJ") : std::string(1, p.param); });

TEST_F(CommandTest, SaveOfAnEmptyQuestionnaireStillWritesAndHides) {
  s_.term.Type(Keys("survey\ry"));
  SaveCommand(s_.console, s_.work, s_.host);
  // With no questions the save file still has its line of counts, while the questionnaire file is
  // created with no bytes.
  EXPECT_EQ(ReadBytes("SURVEY.QE1"), "0,0,0,0\r\n");
  EXPECT_EQ(ReadBytes("SURVEY.QUE"), "");
  EXPECT_EQ(files_.spawned().size(), 1u);
}

TEST_F(CommandTest, SaveReplacesOldFilesAndWritesIntoAFolder) {
  std::filesystem::create_directory("docs");
  // Longer than the new contents, so that a file overwritten without being cut would show its old
  // tail.
  WriteBytes("docs/survey.qe1", "old save file, much longer than the new one\r\n");
  SetExample();
  s_.term.Type(Keys("DOCS/Survey\ry"));
  SaveCommand(s_.console, s_.work, s_.host);
  // An existing file is found without regard to case and keeps its spelling; the one that did not
  // exist gets a name in capitals.
  EXPECT_EQ(FolderNames("docs"), (std::set<std::string>{"survey.qe1", "SURVEY.QUE"}));
  EXPECT_EQ(ReadBytes("docs/survey.qe1"), kExampleSave);
  EXPECT_EQ(ReadBytes("docs/SURVEY.QUE"), kExampleQue);
  // The hide step still works on the current folder.
  EXPECT_EQ(ReadBytes(Rec("args")), "/C\nattrib +h *.QE1\n");
}

TEST_F(CommandTest, SaveWithBadNameTouchesNoFile) {
  // Nine letters, one more than a DOS base name may have, then a dot and a semicolon inside the
  // name.
  for (const std::string name : {"abcdefghi", "sur.vey", "a;b"}) {
    SCOPED_TRACE(name);
    s_.term.Type(Keys(name + "\ry"));
    EXPECT_EQ(FatalOf([&] { SaveCommand(s_.console, s_.work, s_.host); }), Error::kBadFileName);
  }
  EXPECT_TRUE(Files().empty());
  // The name is refused before anything is opened, so a bad name cannot damage an existing file.
  EXPECT_TRUE(files_.opened().empty());
  EXPECT_TRUE(files_.spawned().empty());
}

TEST_F(CommandTest, SaveFailingOnTheQuestionnaireFileKeepsTheSaveFile) {
  SetExample();
  // The second write: the first one was the save file's.
  files_.Inject(Fault{Call::kWrite, ENOSPC, 2});
  s_.term.Type(Keys("survey\ry"));
  EXPECT_EQ(FatalOf([&] { SaveCommand(s_.console, s_.work, s_.host); }), Error::kDiskFull);
  // The questionnaire file whose write failed is not left behind, not even empty.
  EXPECT_EQ(Files(), std::set<std::string>{"SURVEY.QE1"});
  EXPECT_EQ(ReadBytes("SURVEY.QE1"), kExampleSave);
  EXPECT_TRUE(files_.spawned().empty());
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(CommandTest, SaveWithMissingInterpreterEndsAfterBothFiles) {
  SetExample();
  s_.host.environment = {"COMSPEC=" + Rec("no-such-program")};
  s_.term.Type(Keys("survey\ry"));
  // An interpreter that cannot be started is fatal, unlike one that runs and reports a failure.
  // Both files are already written by then.
  EXPECT_EQ(FatalOf([&] { SaveCommand(s_.console, s_.work, s_.host); }), Error::kIllegalFunctionCall);
  EXPECT_EQ(ReadBytes("SURVEY.QE1"), kExampleSave);
  EXPECT_EQ(ReadBytes("SURVEY.QUE"), kExampleQue);
}

// --- Load -------------------------------------------------------------------

TEST_F(CommandTest, LoadWithEmptyNameReturnsAtOnce) {
  SetExample();
  s_.term.Type(Keys("\r"));
  LoadCommand(s_.console, s_.work, s_.host);
  // Load moves to a new line before its first text, so its prompts stand one row lower than
  // Save's.
  EXPECT_EQ(Row(12), "");
  EXPECT_EQ(Row(13), "Extention is automatically added.");
  EXPECT_EQ(Row(14), "Which Questionnaire Do You Wish To Load?");
  EXPECT_EQ(s_.q.QSTN, 2.0f);
  EXPECT_TRUE(files_.opened().empty());
}

TEST_F(CommandTest, LoadPassesOverOtherKeysAndAsksAgainOnNo) {
  s_.term.Type(Keys("survey\r"));
  // Unlike Save, Load waits through keys that are neither yes nor no and prints nothing for them.
  // Special('N') has the number of N but is a special key, so only the last one, the plain n, is
  // the refusal.
  s_.term.Type({kEnter, kEscape, Key::Char('x'), kF1, Key::Special(keynum::ShiftF(6)),
                Key::Special('N'), Key::Char('n')});
  s_.term.Type(Keys("again\rN\r"));
  LoadCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(Row(14), "Which Questionnaire Do You Wish To Load? survey");
  EXPECT_EQ(Row(15), "You wish to load survey.QUE is this correct [Y/n]:");
  // After a no, the question starts on a row of its own, not behind the prompt as in Save.
  EXPECT_EQ(Row(16), "Extention is automatically added.");
  EXPECT_EQ(Row(17), "Which Questionnaire Do You Wish To Load? again");
  EXPECT_EQ(Row(18), "You wish to load again.QUE is this correct [Y/n]:");
  EXPECT_EQ(Row(19), "Extention is automatically added.");
  EXPECT_EQ(Row(20), "Which Questionnaire Do You Wish To Load?");
  EXPECT_EQ(s_.term.keys_left(), 0u);
  EXPECT_TRUE(files_.opened().empty());
}

class LoadConfirmTest : public CommandTest, public ::testing::WithParamInterface<char> {};

TEST_P(LoadConfirmTest, ReadsTheSaveFileOverTheQuestionnaire) {
  // Found without regard to case; slot 3 is beyond what the file holds.
  WriteBytes("survey.qe1", kExampleSave);
  s_.q.QSTN = 3;
  // Set beforehand to show what loading leaves alone: the file marks slot 1 as a yes or no
  // question, and the date flag stays set beside it.
  s_.q.slots[1].date = true;
  s_.q.slots[3].text = "old third";
  s_.term.Type(Keys(std::string("Survey\r") + GetParam()));
  LoadCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(s_.work.base_name, "Survey");
  EXPECT_EQ(s_.q.QSTN, 2.0f);
  EXPECT_EQ(s_.q.WW, 1.0f);
  EXPECT_EQ(s_.q.slots[1].text, "Do you operate a BBS ?");
  EXPECT_TRUE(s_.q.slots[1].yes_no);
  EXPECT_TRUE(s_.q.slots[1].date);
  EXPECT_EQ(s_.q.slots[2].text, "What is your first name ?");
  EXPECT_TRUE(s_.q.slots[2].input);
  EXPECT_EQ(s_.q.slots[3].text, "old third");
  EXPECT_EQ(files_.open_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, LoadConfirmTest, ::testing::Values('Y', 'y', '\n'),
                         [](const auto& p) { return p.param == '\n' ? std::string("CtrlJ") : std::string(1, p.param); });

TEST_F(CommandTest, LoadFailures) {
  WriteBytes("ONLYQUE.QUE", kExampleQue);
  WriteBytes("EMPTY.QE1", "");
  struct Case {
    std::string name;
    Error error;
  };
  // The first name has only a questionnaire file, which Load does not read in place of the save
  // file. The last one has a save file with nothing in it, so the first read already runs past its
  // end.
  const Case cases[] = {
      {"onlyque", Error::kFileNotFound},
      {"abcdefghi", Error::kBadFileName},
      {"sur.vey", Error::kBadFileName},
      {"b:survey", Error::kDeviceUnavailable},
      {"nowhere/survey", Error::kPathNotFound},
      {"empty", Error::kInputPastEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_.term.Type(Keys(c.name + "\ry"));
    EXPECT_EQ(FatalOf([&] { LoadCommand(s_.console, s_.work, s_.host); }), c.error);
    // The empty save file was opened before the error, so this also checks that a fatal end closes
    // it.
    EXPECT_EQ(files_.open_count(), 0u);
  }
  // No failed load creates or removes a file.
  EXPECT_EQ(Files(), (std::set<std::string>{"EMPTY.QE1", "ONLYQUE.QUE"}));
}

TEST_F(CommandTest, SavedQuestionnaireLoadsBack) {
  SetExample();
  s_.term.Type(Keys("round\ry"));
  SaveCommand(s_.console, s_.work, s_.host);
  Questionnaire saved = s_.q;
  // Loading leaves old flags and later slots in place, so the questionnaire is cleared first;
  // otherwise the checks below could pass on what was there before.
  s_.q = Questionnaire{};
  s_.term.Type(Keys("ROUND\ry"));
  LoadCommand(s_.console, s_.work, s_.host);
  EXPECT_EQ(s_.q.QSTN, saved.QSTN);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(s_.q.slots[static_cast<std::size_t>(n)].text, saved.slots[static_cast<std::size_t>(n)].text);
  }
  EXPECT_TRUE(s_.q.slots[1].yes_no);
  EXPECT_TRUE(s_.q.slots[2].input);
}

}  // namespace
}  // namespace qx::test
