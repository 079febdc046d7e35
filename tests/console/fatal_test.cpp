/*
 * Checks how the program ends after a fatal error or a break: the text of the report, the
 * exception that carries it, and the closing dialogue on the screen. An error travels as a
 * FatalErrorStop with its code and location, which FinishFatalError turns into a report and exit
 * status 255; FinishBreak ends with status 0. The ReportTest cases script the keys first, then
 * call the finishing function, and last inspect the screen or the captured bytes. A redirected
 * input or output removes the wait for a key.
 */
#include "console/fatal.h"

#include <regex>
#include "console/source_place.h"
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/stop.h"
#include "support/scripted_terminal.h"

namespace qx {
namespace {

using test::RowTrimmed;
using test::ScriptedTerminal;

// The location is copied into the report unchanged, and the run of four blanks after QXGEN is part
// of the expected text. The table is written by hand, so a new Error value is covered only once it
// gets a row.
TEST(ReportLine, HoldsTheMessageTheProgramNameAndTheLocation) {
  struct Case {
    Error error;
    std::string_view message;
  };
  const Case cases[] = {
      {Error::kBadFileName, "Bad file name"},
      {Error::kDeviceUnavailable, "Device unavailable"},
      {Error::kPathNotFound, "Path not found"},
      {Error::kFileNotFound, "File not found"},
      {Error::kPathFileAccessError, "Path/File access error"},
      {Error::kPermissionDenied, "Permission denied"},
      {Error::kTooManyFiles, "Too many files"},
      {Error::kDiskNotReady, "Disk not ready"},
      {Error::kDiskMediaError, "Disk-media error"},
      {Error::kDeviceIoError, "Device I/O error"},
      {Error::kDiskFull, "Disk full"},
      {Error::kInputPastEndOfFile, "Input past end of file"},
      {Error::kOutOfMemory, "Out of memory"},
      {Error::kIllegalFunctionCall, "Illegal function call"},
      {Error::kOverflow, "Overflow"},
      {Error::kTypeMismatch, "Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorText(c.error), c.message);
    EXPECT_EQ(ReportLine(FatalErrorStop{c.error, "1A2B:0042"}),
              std::string(c.message) + " in module QXGEN    at address 1A2B:0042");
  }
}

// The same place must give the same text each time, and two different places must differ. The form
// is four uppercase hex digits, a colon and four more, nine characters in all.
TEST(LocationOf, NamesTheCallSiteInAFixedForm) {
  const SourcePlace here = SourcePlace::current();
  const SourcePlace there = SourcePlace::current();
  const std::regex form("^[0-9A-F]{4}:[0-9A-F]{4}$");
  EXPECT_TRUE(std::regex_match(LocationOf(here), form)) << LocationOf(here);
  EXPECT_EQ(LocationOf(here), LocationOf(here));
  EXPECT_NE(LocationOf(here), LocationOf(there));
}

TEST(FatalError, ThrowsTheErrorWithTheCallersLocation) {
  const SourcePlace here = SourcePlace::current();
  try {
    FatalError(Error::kDiskFull, here);
    // Reached only if FatalError returns; without it a missing throw would let the test pass.
    FAIL() << "FatalError returned";
  } catch (const FatalErrorStop& stop) {
    EXPECT_EQ(stop.error, Error::kDiskFull);
    EXPECT_EQ(stop.location, LocationOf(here));
  }
}

// A console whose cursor stands behind some text on row 6, in yellow.
class ReportTest : public testing::Test {
 protected:
  // The members are already initialized when this body runs. The text fills columns 1 to 11, so
  // the cursor is left at row 6, column 12, and a report has to begin on a new row.
  ReportTest() {
    console.SetColor(color::kYellow);
    console.Locate(6, 1);
    console.PrintText("Load: SAVED", false);
  }

  // The callback writes into this fixture, so the target must not outlive it.
  ReportTarget Redirected() {
    ReportTarget target;
    target.stdout_is_console = false;
    target.write_stdout = [this](std::string_view bytes) { captured += bytes; };
    return target;
  }

  // Must stay declared before console, which is constructed from it.
  ScriptedTerminal terminal;
  Console console{terminal};
  std::string captured;
  const FatalErrorStop stop{Error::kFileNotFound, "1A2B:0042"};
  // Spells out the report for the stop above; change the two together.
  const std::string line = "File not found in module QXGEN    at address 1A2B:0042";
};

TEST_F(ReportTest, OnTheConsoleWaitsForANewKey) {
  terminal.Type("x");       // typed before the report: discarded
  terminal.TypeLater("y");  // ends the wait
  ReportTarget target;
  target.pause_ms = 300;

  // The cursor is in the middle of row 6, so a line end comes first: report on row 7, empty row 8,
  // prompt on row 9, cursor on row 10.
  EXPECT_EQ(FinishFatalError(console, stop, target), 255);

  const Screen& shown = terminal.shown();
  EXPECT_EQ(RowTrimmed(shown, 6), "Load: SAVED");
  EXPECT_EQ(RowTrimmed(shown, 7), line);
  EXPECT_EQ(RowTrimmed(shown, 8), "");
  EXPECT_EQ(RowTrimmed(shown, 9), "Hit any key to return to system");
  EXPECT_EQ(RowTrimmed(shown, 10), "");
  EXPECT_EQ(shown.cursor_row, 10);
  EXPECT_EQ(shown.cursor_col, 1);
  EXPECT_EQ(test::ColorAt(shown, 7, 1), color::kYellow);
  EXPECT_EQ(test::ColorAt(shown, 9, 1), color::kYellow);
  EXPECT_EQ(terminal.keys_left(), 0U);  // "x" was flushed, "y" was read
  EXPECT_EQ(terminal.paused_ms(), 300);
}

// Without scrolling, the report would start on row 24 and the cursor would end on row 27. It ends
// on row 24, the foot of the window, so the text moves up by 27 - 24 = 3 rows and "abc" goes from
// row 23 to row 20.
TEST_F(ReportTest, AtTheFootOfTheWindowScrollsLikeTheSystemsOutput) {
  console.Locate(23, 1);
  console.PrintText("abc", false);
  terminal.TypeLater("y");

  EXPECT_EQ(FinishFatalError(console, stop, ReportTarget{}), 255);

  const Screen& shown = terminal.shown();
  EXPECT_EQ(RowTrimmed(shown, 3), "Load: SAVED");  // three rows up, from row 6
  EXPECT_EQ(RowTrimmed(shown, 20), "abc");
  EXPECT_EQ(RowTrimmed(shown, 21), line);
  EXPECT_EQ(RowTrimmed(shown, 22), "");
  EXPECT_EQ(RowTrimmed(shown, 23), "Hit any key to return to system");
  EXPECT_EQ(RowTrimmed(shown, 24), "");
  EXPECT_EQ(RowTrimmed(shown, 25), "");
  EXPECT_EQ(shown.cursor_row, 24);
  EXPECT_EQ(shown.cursor_col, 1);
}

TEST_F(ReportTest, WithOutputRedirectedWritesTheBytesAndEndsAtOnce) {
  // A copy, so that the later comparison is with the screen as it was before the call.
  const Screen before = console.screen();

  EXPECT_EQ(FinishFatalError(console, stop, Redirected()), 255);  // no key scripted

  EXPECT_EQ(captured, "\r\n" + line + "\r\n");
  EXPECT_EQ(console.screen().cells, before.cells);
}

TEST_F(ReportTest, WithInputRedirectedShowsTheReportAndEndsAtOnce) {
  ReportTarget target;
  target.stdin_is_console = false;

  EXPECT_EQ(FinishFatalError(console, stop, target), 255);  // no key scripted

  const Screen& shown = terminal.shown();
  EXPECT_EQ(RowTrimmed(shown, 7), line);
  EXPECT_EQ(test::ScreenText(shown).find("Hit any key"), std::string::npos);
  EXPECT_EQ(shown.cursor_row, 8);
}

// ReadLine handles the Ctrl+C itself: it writes the break mark, drops the waiting keys and throws.
// FinishBreak then only ends the row and prompts, so the prompt is on row 3 with no empty row
// between, unlike after a fatal error. "z" arrives later and therefore survives the emptying.
TEST_F(ReportTest, BreakInALineInputEndsWithStatusZeroAfterANewKey) {
  console.Locate(2, 1);
  terminal.Type("ab");
  terminal.Type(test::kCtrlC);
  terminal.Type("c");  // behind the Ctrl+C: emptied with the key queue
  terminal.TypeLater("z");
  EXPECT_THROW(console.ReadLine("? "), BreakStop);

  EXPECT_EQ(FinishBreak(console, ReportTarget{}), 0);

  const Screen& shown = terminal.shown();
  EXPECT_EQ(RowTrimmed(shown, 2), "? ab*Break*");
  EXPECT_EQ(RowTrimmed(shown, 3), "Hit any key to return to system");
  EXPECT_EQ(shown.cursor_row, 4);
  EXPECT_EQ(shown.cursor_col, 1);
  EXPECT_EQ(terminal.keys_left(), 0U);
}

TEST_F(ReportTest, BreakWithOutputRedirectedEndsAtOnce) {
  EXPECT_EQ(FinishBreak(console, Redirected()), 0);  // no key scripted
  // A break has no report line, so only the line end is written.
  EXPECT_EQ(captured, "\r\n");
}

}  // namespace
}  // namespace qx
