/*
 * Checks how a shell command is run: through the interpreter named by COMSPEC, or by the program
 * itself when there is no such entry. The fixture joins a scratch folder, a file system that can
 * fail on request and records what is opened or started, and a workbench with the console,
 * terminal and host settings. Most tests write a small script, name it in the host's environment
 * and call RunShellCommand. They then look at the files the script left, the error raised, and
 * whether each hand-over of the terminal was followed by taking it back.
 */
#include "storage/shell_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "console/stop.h"
#include "support/workbench.h"
#include "storage_test_support.h"
#include "support/scripted_terminal.h"

namespace qx::test {
namespace {


// The name must match in full and in upper case, and the first match wins. "COMSPEC=" gives an
// empty path, which is not the same as no entry: an empty path is a failed start, a missing entry
// makes the program do the work itself.
TEST(InterpreterPath, TakesTheFirstExactComspecEntry) {
  struct Case {
    std::vector<std::string> env;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {{"PATH=/bin", "COMSPEC=/a/cmd", "COMSPEC=/b/cmd"}, "/a/cmd"},
      {{"comspec=/low", "COMSPECX=/x", " COMSPEC=/blank", "COMSPEC=/right"}, "/right"},
      {{"COMSPEC="}, ""},
      {{"PATH=/bin", "COMSPE=/short"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("(none)"));
    EXPECT_EQ(InterpreterPath(c.env), c.path);
  }
}

class RunShellCommandTest : public ::testing::Test {
 protected:
  // Puts the cursor on row 20, where the first test later looks for its text.
  RunShellCommandTest() { s_.console.Locate(20, 1); }

  // The mode is set with chmod after writing, so the umask has no say in it. Passing 0644 gives a
  // script that exists but cannot be executed.
  std::string MakeScript(const std::string& name, const std::string& body, unsigned mode = 0755) {
    const std::string path = folder_ / name;
    WriteBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), mode);
    return path;
  }

  ScratchFolder folder_;
  // Declared before s_, which is constructed from it.
  FaultyFileSystem files_;
  Workbench<> s_{files_, {}, files_};
};

TEST_F(RunShellCommandTest, StartsTheInterpreterWithSlashCAndTheEnvironment) {
  // The script records its name, the argument count and each argument in brackets, so the command
  // is seen to arrive as one argument with its blanks intact. It writes to relative names that the
  // test reads back the same way, so the child must run in the test's current folder. Its exit
  // status of 1 must not be reported as an error.
  const std::string script = MakeScript("rec.sh",
                                        "printf '[%s]\\n' \"$0\" \"$#\" \"$@\" > args\n"
                                        "printf '%s|%s\\n' \"$FIRST\" \"$SECOND\" > env\n"
                                        "exit 1\n");
  // COMSPEC stands between the two variables to show that entries on both sides of it reach the
  // child.
  s_.host.environment = {"FIRST=one", "COMSPEC=" + script, "SECOND=two words"};
  s_.console.PrintText("before", false);
  RunShellCommand(s_.console, s_.host, kHideCommand);
  EXPECT_EQ(ReadBytes("args"), "[" + script + "]\n[2]\n[/C]\n[attrib +h *.QE1]\n");
  EXPECT_EQ(ReadBytes("env"), "one|two words\n");
  // The screen was shown up to date before the terminal went to the child.
  EXPECT_EQ(RowTrimmed(s_.term.shown(), 20), "before");
  EXPECT_EQ(s_.term.suspends(), 1);
  EXPECT_EQ(s_.term.resumes(), 1);
}

TEST_F(RunShellCommandTest, InterpreterThatCannotStartIsIllegalFunctionCall) {
  std::filesystem::create_directory(folder_ / "dir");
  const std::string cases[] = {
      folder_ / "no-such-program",
      MakeScript("not-executable.sh", "exit 0\n", 0644),
      folder_ / "dir",
      "",
  };
  for (const std::string& program : cases) {
    SCOPED_TRACE(program);
    s_.host.environment = {"COMSPEC=" + program};
    EXPECT_EQ(FatalOf([&] { RunShellCommand(s_.console, s_.host, kHideCommand); }), Error::kIllegalFunctionCall);
  }
  // An executable file the system cannot run gets past the checks and fails
  // in the start itself.
  WriteBytes(folder_ / "garbage", std::string("\x7F" "ELF\x01\x02 not really", 16));
  chmod((folder_ / "garbage").c_str(), 0755);
  s_.host.environment = {"COMSPEC=" + folder_ / "garbage"};
  EXPECT_EQ(FatalOf([&] { RunShellCommand(s_.console, s_.host, kHideCommand); }), Error::kIllegalFunctionCall);
  // Compares the two counts with each other, not with a fixed number: however a start fails, a
  // terminal that was given away has to be taken back.
  EXPECT_EQ(s_.term.suspends(), s_.term.resumes());
}

// The script itself is runnable, so the injected error alone decides the outcome. Lack of memory
// or processes becomes kOutOfMemory, the other two kIllegalFunctionCall.
TEST_F(RunShellCommandTest, StartFailureMessages) {
  const std::string script = MakeScript("ok.sh", "exit 0\n");
  s_.host.environment = {"COMSPEC=" + script};
  struct Case {
    int err;
    Error error;
  };
  const Case cases[] = {
      {ENOMEM, Error::kOutOfMemory},
      {EAGAIN, Error::kOutOfMemory},
      {E2BIG, Error::kIllegalFunctionCall},
      {ENOEXEC, Error::kIllegalFunctionCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    files_.Inject(Fault{Call::kSpawn, c.err});
    EXPECT_EQ(FatalOf([&] { RunShellCommand(s_.console, s_.host, kHideCommand); }), c.error);
  }
  // Here the failure comes at the start itself, after the terminal was handed over, so each of the
  // four cases counts once on both sides.
  EXPECT_EQ(s_.term.suspends(), 4);
  EXPECT_EQ(s_.term.resumes(), 4);
}

TEST_F(RunShellCommandTest, WithoutComspecTheProgramHidesTheFilesItself) {
  // The lower-case entry must not be taken for COMSPEC.
  s_.host.environment = {"PATH=/usr/bin:/bin", "comspec=/lower/case/is/not/it"};
  WriteBytes("SURVEY.QE1", "2,0,1,0\r\n");
  // Does not match the *.QE1 pattern of the command, so it must not appear among the opened files.
  WriteBytes("OTHER.QUE", "");
  RunShellCommand(s_.console, s_.host, kHideCommand);
  // No child, no hand-over of the terminal: the matching file is opened here.
  EXPECT_TRUE(files_.spawned().empty());
  EXPECT_EQ(s_.term.suspends(), 0);
  EXPECT_EQ(files_.opened(), (std::vector<std::string>{"./SURVEY.QE1"}));
  EXPECT_EQ(files_.open_count(), 0u);
  // Where the file system keeps no hidden attribute the file stays as it was.
  EXPECT_EQ(ReadBytes("SURVEY.QE1"), "2,0,1,0\r\n");
}

// A stop signal while the child runs: the child and what it started end
// (even one that ignores SIGTERM), and the program stops with that signal.
TEST_F(RunShellCommandTest, StopSignalEndsTheChildAndItsGroup) {
  // Ignored signals stay ignored in programs a shell starts, so the sleep also ignores SIGTERM and
  // the group cannot be ended by that signal alone. The grandchild's number is written first, so
  // once the file "child" exists both processes have been started.
  const std::string script = MakeScript("slow.sh",
                                        "trap '' TERM HUP\n"
                                        "sleep 60 & echo $! > grandchild\n"
                                        "echo $$ > child\n"
                                        "while :; do sleep 1; done\n");
  s_.host.environment = {"COMSPEC=" + script};
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  std::atomic<int> stop{0};
  // The signal callback tells which signal arrived; the read end of the pipe wakes a wait that
  // would otherwise not notice it.
  s_.host.stop = StopWatch{.signal = [&] { return stop.load(); }, .wake_fd = pipe_fds[0]};
  std::thread outside([&] {
    // The child is running once it has written its number.
    for (int i = 0; i < 500 && !std::filesystem::exists(folder_ / "child"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The shell creates the file before echo fills it, so a short pause lets the number get
    // written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the byte is written, so that whoever the pipe wakes already finds the signal.
    stop = SIGTERM;
    ASSERT_EQ(write(pipe_fds[1], "", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  // Stays 0 if RunShellCommand returns without throwing, which the check below then reports.
  int signo = 0;
  try {
    RunShellCommand(s_.console, s_.host, kHideCommand);
  } catch (const SignalStop& s) {
    signo = s.signo;
  }
  // The thread uses local variables of this test and must be joined before they go away.
  outside.join();
  EXPECT_EQ(signo, SIGTERM);
  // Far less than the 60 seconds of the sleep, so waiting for the processes to finish by
  // themselves would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(s_.term.suspends(), 1);
  EXPECT_EQ(s_.term.resumes(), 1);
  for (const char* name : {"child", "grandchild"}) {
    SCOPED_TRACE(name);
    const std::optional<std::string> pid = ReadBytes(folder_ / name);
    ASSERT_TRUE(pid.has_value());
    // Reaped (the child) or gone with its group (the grandchild, which init
    // reaps): no signal can reach either any more, a zombie aside.
    bool gone = false;
    // The grandchild may take a moment to disappear, so its state is polled for about a second.
    for (int i = 0; i < 100 && !gone; ++i) {
      const std::optional<std::string> stat = ReadBytes("/proc/" + std::to_string(std::stoi(*pid)) + "/stat");
      // In /proc/<pid>/stat the state letter follows the name in parentheses, so ") Z" marks a
      // zombie. No such file means the process is gone.
      gone = !stat || stat->find(") Z") != std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace qx::test
