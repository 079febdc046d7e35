// The run of the program to its end: each way out and the outcome it gives.

#include "shell/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/program.h"
#include "support/scratch_folder.h"

namespace qx::test {
namespace {

using End = Outcome::End;

ReportTarget Report(bool waits_for_key) {
  return ReportTarget{
      .stdout_is_console = true, .stdin_is_console = waits_for_key, .write_stdout = {}, .pause_ms = 0};
}

TEST(RunToTheEnd, EachWayOutGivesItsOutcome) {
  struct Case {
    const char* name;
    std::string keys;
    bool hang_up;        // the terminal hangs up when the keys are used up
    bool report_waits;   // the report and the break tail wait for a key
    End end;
    int status;
    bool rescue;
    bool rescued;          // the rescue file was written before the report
    std::string last_row;  // the last row with text on the screen
  };
  const Case cases[] = {
      {"quit", "kq", false, false, End::kQuit, 0, false, false, ""},
      // Begin/Modify sets WW, so the work differs from the start-up state.
      {"fatal error", "k32" "1E39\r", false, false, End::kFatalError, 255, false, true,
       "Overflow in module QXGEN    at address"},
      {"Ctrl+C in a line", "k31" "abc\x03", false, false, End::kBreak, 0, false, true, " 1 ) abc*Break*"},
      {"Ctrl+C with nothing unsaved", "k2\x03", false, false, End::kBreak, 0, false, false, "Save as: *Break*"},
      {"hang-up while editing", "k31" "abc", true, false, End::kSignal, 0, true, false, " 1 ) abc"},
      {"hang-up while the report waits", "k32" "1E39\r", true, true, End::kSignal, 0, false, true,
       "Hit any key to return to system"},
      {"hang-up while the break tail waits", "k31" "abc\x03", true, true, End::kSignal, 0, false, true,
       "Hit any key to return to system"},
      {"an unexpected failure", "k31", false, false, End::kFailure, kFailureStatus, true, false, " 1 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    Session s(sys::SystemFileSystem(), {"HOME=" + std::string(kNoFolder), "TMPDIR=" + std::string(kNoFolder)});
    if (c.hang_up) s.term.HangUpWhenExhausted(SIGHUP);
    s.term.Type(c.keys);
    const Outcome outcome = RunToTheEnd(s.app, Report(c.report_waits));
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.signo, c.hang_up ? SIGHUP : 0);
    EXPECT_EQ(outcome.rescue, c.rescue);
    EXPECT_EQ(outcome.rescued.kind,
              c.rescued ? RescueOutcome::Kind::kWritten : RescueOutcome::Kind::kNothingToRescue);
    EXPECT_EQ(FolderNames(folder.path()).size(), c.rescued ? 1u : 0u);
    // The report that went out, also when a stop came while it waited.
    EXPECT_EQ(outcome.fatal.has_value(), c.keys.find("1E39") != std::string::npos);
    EXPECT_EQ(outcome.error, c.end == End::kFailure ? ScriptExhausted().what() : "");
    int last = kRows;
    while (last > 1 && s.Row(last).empty()) --last;
    EXPECT_EQ(s.Row(last).substr(0, c.last_row.size()), c.last_row);
  }
}

}  // namespace
}  // namespace qx::test
