// The rescue file: a program stopped from outside with unsaved work leaves it
// in RESCUE.QE1 (or the next free name), and Load brings it back.

#include "storage/rescue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "support/program.h"
#include "storage/storage_test_support.h"

namespace qx {
namespace {

using test::Call;

using test::Fault;
using test::FaultyFileSystem;
using test::FolderNames;
using test::ReadBytes;
using test::SavedView;
using test::ScratchFolder;
using test::WriteBytes;

using Kind = RescueOutcome::Kind;

// Two questions typed from the title screen on; the program then waits at
// the third question's prompt.
constexpr std::string_view kTwoQuestions =
    "a31Do you operate a BBS ?\r1N"
    "What is your first name ?\r3";
const std::string kTwoQuestionsSave =
    "2,0,1,0\r\n"
    "\"?\",\"Do you operate a BBS ?\"\r\n"
    "\":\",\"What is your first name ?\"\r\n";

class RescueTest : public ::testing::Test {
 protected:
  using Program = test::Program<>;

  // Runs keys through a program until the script runs out, which hangs the
  // terminal up with signo.
  static void RunUntilHangUp(Program& p, std::string_view keys, int signo = SIGHUP) {
    p.term.HangUpWhenExhausted(signo);
    p.term.Type(keys);
    const Outcome ended = p.Run();
    ASSERT_EQ(ended.end, Outcome::End::kSignal);
    EXPECT_EQ(ended.signo, signo);
  }

  // The questionnaire a fresh program has once it has loaded base_name.
  Questionnaire LoadedInAFreshProgram(const std::string& base_name) {
    Program fresh(files_, test::kQuietHideStep, files_);
    fresh.term.Type("a1" + base_name + "\ryq");
    const Outcome ended = fresh.Run();
    EXPECT_EQ(ended.end, Outcome::End::kQuit) << (ended.fatal ? ErrorText(ended.fatal->error) : "");
    return fresh.q;
  }

  std::set<std::string> Files() const { return FolderNames(folder_.path()); }

  ScratchFolder folder_;
  FaultyFileSystem files_;
};

TEST_F(RescueTest, HungUpWorkComesBackFromTheRescueFile) {
  Program p(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, kTwoQuestions));
  const Questionnaire before = p.q;
  const std::string marker_before = p.work.marker;

  const RescueOutcome outcome = RescueUnsavedWork(p.work, p.host);
  ASSERT_EQ(outcome.kind, Kind::kWritten);
  EXPECT_EQ(outcome.path, folder_ / "RESCUE.QE1");
  EXPECT_EQ(Files(), std::set<std::string>{"RESCUE.QE1"});
  // The third question's prompt was open: its slot is not part of the work.
  EXPECT_EQ(ReadBytes("RESCUE.QE1"), kTwoQuestionsSave);
  EXPECT_EQ(files_.open_count(), 0u);
  // The program's own record, the marker register included, is untouched.
  EXPECT_EQ(SavedView(p.q), SavedView(before));
  EXPECT_EQ(p.work.marker, marker_before);

  Questionnaire expected = before;
  expected.QSTN = 2;
  EXPECT_EQ(SavedView(LoadedInAFreshProgram("rescue")), SavedView(expected));
}

TEST_F(RescueTest, EachRescueTakesTheFirstFreeName) {
  Program first(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(first, kTwoQuestions));
  ASSERT_EQ(RescueUnsavedWork(first.work, first.host).path, folder_ / "RESCUE.QE1");

  Program second(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(second, "a31Another survey\r5\r", SIGTERM));
  ASSERT_EQ(RescueUnsavedWork(second.work, second.host).path, folder_ / "RESCUE1.QE1");
  EXPECT_EQ(ReadBytes("RESCUE.QE1"), kTwoQuestionsSave);
  EXPECT_EQ(SavedView(LoadedInAFreshProgram("RESCUE1")), SavedView(second.q));

  // Taken also means: in another case, a folder, a link to nowhere.
  WriteBytes("rescue2.qe1", "someone else's\r\n");
  std::filesystem::create_directory("Rescue3.QE1");
  ASSERT_EQ(symlink("nowhere", "RESCUE4.QE1"), 0);
  ASSERT_EQ(RescueUnsavedWork(second.work, second.host).path, folder_ / "RESCUE5.QE1");
  EXPECT_EQ(ReadBytes("rescue2.qe1"), "someone else's\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));

  for (int n = 6; n < kRescueNames; ++n) WriteBytes(RescueBaseName(n) + ".QE1", "");
  const std::set<std::string> all_taken = Files();
  EXPECT_EQ(RescueUnsavedWork(second.work, second.host).kind, Kind::kNoFreeName);
  EXPECT_EQ(Files(), all_taken);
}

struct WhenCase {
  const char* name;
  std::string keys;  // from the title screen on
  bool rescued;
};

void PrintTo(const WhenCase& c, std::ostream* os) { *os << c.name; }

class RescueWhenTest : public RescueTest, public ::testing::WithParamInterface<WhenCase> {};

// The survey on disk beforehand; the program hangs up where the keys end.
TEST_P(RescueWhenTest, OnlyUnsavedWorkIsRescued) {
  WriteBytes("SURVEY.QE1", kTwoQuestionsSave);
  Program p(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, GetParam().keys));
  const std::set<std::string> files_before = Files();
  const RescueOutcome outcome = RescueUnsavedWork(p.work, p.host);
  if (GetParam().rescued) {
    ASSERT_EQ(outcome.kind, Kind::kWritten);
    Questionnaire expected = p.q;
    if (p.work.question_in_entry) expected.QSTN -= 1.0f;
    EXPECT_EQ(SavedView(LoadedInAFreshProgram("RESCUE")), SavedView(expected));
  } else {
    EXPECT_EQ(outcome.kind, Kind::kNothingToRescue);
    EXPECT_EQ(Files(), files_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RescueWhenTest,
    ::testing::Values(
        WhenCase{"Untouched", "a", false},
        WhenCase{"OnlyLookedAround", "a6x4x5", false},
        WhenCase{"AfterASave", "a31Q one\r1n\r2mine\ry", false},
        WhenCase{"AfterALoad", "a1survey\ry4xx", false},
        WhenCase{"NewQuestionStillBeingTyped", "a1survey\ry31Half a ques", false},
        WhenCase{"ModifiedTextStillBeingTyped", "a1survey\ry32 2\rNew te", false},
        WhenCase{"AddedAfterALoad", "a1survey\ry31Third ?\r4", true},
        WhenCase{"ModifiedAfterASave", "a31Q one\r1n\r2mine\ry32 1\rQ uno\r5", true},
        WhenCase{"LoadedOverUnsavedWork", "a31Q one\r1n\r\r1survey\ry31", false},
        WhenCase{"KindChosenButTextKept", "a1survey\ry32 1\rNew text\r", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct FailCase {
  const char* name;
  Fault fault;
  Error error;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class RescueFailureTest : public RescueTest, public ::testing::WithParamInterface<FailCase> {};

// A rescue that cannot be written says why and leaves nothing behind.
TEST_P(RescueFailureTest, IsReportedAndLeavesNoFile) {
  Program p(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, kTwoQuestions));
  files_.Inject(GetParam().fault);
  const RescueOutcome outcome = RescueUnsavedWork(p.work, p.host);
  EXPECT_EQ(outcome.kind, Kind::kFailed);
  EXPECT_EQ(outcome.error, GetParam().error);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(files_.open_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RescueFailureTest,
    ::testing::Values(FailCase{"DiskFull", {Call::kWrite, ENOSPC}, Error::kDiskFull},
                      FailCase{"QuotaOnClose", {Call::kClose, EDQUOT}, Error::kDiskFull},
                      FailCase{"NoFileHandle", {Call::kOpen, EMFILE}, Error::kTooManyFiles},
                      FailCase{"ReadOnlyFolder", {Call::kOpen, EROFS}, Error::kPermissionDenied},
                      FailCase{"FlushFails", {Call::kFsync, EIO}, Error::kDeviceIoError},
                      FailCase{"NamingFails", {Call::kLink, EIO}, Error::kDeviceIoError}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A folder of its own for the home or temporary folder of a test.
class OtherFolder {
 public:
  OtherFolder() {
    std::string pattern = "/tmp/qxrf-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OtherFolder(const OtherFolder&) = delete;
  OtherFolder& operator=(const OtherFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The current folder, then $HOME, then $TMPDIR; the report says where the
// work went, or why it went nowhere (the current folder's reason).
TEST_F(RescueTest, FallsBackToHomeThenTemporaryFolder) {
  OtherFolder home;
  OtherFolder temp;
  ASSERT_FALSE(home.path().empty());
  ASSERT_FALSE(temp.path().empty());
  struct Case {
    int failing_folders;
    std::string folder;  // empty: written nowhere
  };
  const Case cases[] = {{0, folder_.path()}, {1, home.path()}, {2, temp.path()}, {3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_folders);
    FaultyFileSystem files;
    // Each folder refuses the new file, in turn.
    for (int n = 0; n < c.failing_folders; ++n) files.Inject(Fault{Call::kOpen, EROFS});
    Program p(files, test::kQuietHideStep, files);
    p.host.environment = {"COMSPEC=/bin/true", "HOME=" + home.path(), "TMPDIR=" + temp.path()};
    ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, kTwoQuestions));
    const RescueOutcome outcome = RescueUnsavedWork(p.work, p.host);
    if (c.folder.empty()) {
      EXPECT_EQ(outcome.kind, Kind::kFailed);
      EXPECT_EQ(RescueReport(outcome), "qxgen: unsaved work could not be written: Permission denied");
      continue;
    }
    ASSERT_EQ(outcome.kind, Kind::kWritten);
    EXPECT_EQ(outcome.path, c.folder + "/RESCUE.QE1");
    EXPECT_EQ(RescueReport(outcome), "qxgen: unsaved work written to " + c.folder + "/RESCUE.QE1");
    EXPECT_EQ(ReadBytes(outcome.path), kTwoQuestionsSave);
    // Private wherever it lands.
    EXPECT_EQ(test::ModeOf(outcome.path), 0600u);
    std::filesystem::remove(outcome.path);
  }
  EXPECT_TRUE(Files().empty());
}

// A current folder deeper than any save name may be: the rescue goes there.
TEST_F(RescueTest, DeepCurrentFolderTakesTheRescue) {
  const std::string deep = folder_ / std::string(150, 'd');
  std::filesystem::create_directory(deep);
  std::filesystem::current_path(deep);
  Program p(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, kTwoQuestions));
  const RescueOutcome outcome = RescueUnsavedWork(p.work, p.host);
  std::filesystem::current_path(folder_.path());
  ASSERT_EQ(outcome.kind, Kind::kWritten);
  EXPECT_EQ(outcome.path, deep + "/RESCUE.QE1");
}

// A name that appears between the look at the folder and the naming of the
// file (a link planted there, say) is passed over, never written through.
TEST_F(RescueTest, NameTakenMeanwhileIsPassedOver) {
  Program p(files_, test::kQuietHideStep, files_);
  ASSERT_NO_FATAL_FAILURE(RunUntilHangUp(p, kTwoQuestions));
  files_.Inject(Fault{Call::kLink, EEXIST});
  EXPECT_EQ(RescueUnsavedWork(p.work, p.host).path, folder_ / "RESCUE1.QE1");
  EXPECT_EQ(Files(), std::set<std::string>{"RESCUE1.QE1"});
  // Where the file system has no unnamed files: made with O_EXCL, so that
  // the name taken meanwhile is passed over the same way.
  files_.Inject(Fault{Call::kOpen, EOPNOTSUPP, 1, "", O_TMPFILE});
  files_.Inject(Fault{Call::kOpen, EOPNOTSUPP, 1, "", O_TMPFILE});
  files_.Inject(Fault{Call::kOpen, EEXIST, 1, "", O_EXCL});
  EXPECT_EQ(RescueUnsavedWork(p.work, p.host).path, folder_ / "RESCUE2.QE1");
  EXPECT_EQ(Files(), (std::set<std::string>{"RESCUE1.QE1", "RESCUE2.QE1"}));
  // An unnamed file the system will not name (no /proc): written the other way.
  files_.Inject(Fault{Call::kLink, ENOENT});
  EXPECT_EQ(RescueUnsavedWork(p.work, p.host).path, folder_ / "RESCUE.QE1");
  EXPECT_EQ(ReadBytes("RESCUE.QE1"), kTwoQuestionsSave);
  EXPECT_EQ(files_.open_count(), 0u);
}

}  // namespace
}  // namespace qx
