#pragma once
// A whole program for the tests that run commands or the program itself: a
// scripted terminal, the console, the work and the App over them.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "model/work.h"
#include "shell/app.h"
#include "shell/run.h"
#include "storage/file_system.h"
#include "support/scripted_terminal.h"

namespace qx::test {

// Keeps a copy of every screen presented (the console presents before each
// wait for a key, so frames[i] is the screen at the i-th wait). Fails a test
// that polls an empty queue over and over instead of waiting for a key.
class RecordingTerminal : public ScriptedTerminal {
 public:
  void Present(const Screen& screen) override {
    ScriptedTerminal::Present(screen);
    frames.push_back(screen);
  }

  std::optional<Key> ReadKey(int timeout_ms) override {
    std::optional<Key> key = ScriptedTerminal::ReadKey(timeout_ms);
    if (timeout_ms == 0 && !key) {
      if (++empty_polls_ > kMaxEmptyPolls) throw std::logic_error("polled an empty key queue in a loop");
    } else {
      empty_polls_ = 0;
    }
    return key;
  }

  std::vector<Screen> frames;

 private:
  static constexpr int kMaxEmptyPolls = 50;
  int empty_polls_ = 0;
};

// A folder that does not exist: the home and temporary folders of a test
// program, so that no rescue goes anywhere but the current folder unless a
// test says so.
inline constexpr std::string_view kNoFolder = "/nonexistent/qx-test";

// The environment of a program whose hide step starts a child that does
// nothing, and whose rescue file can go nowhere but the current folder.
inline const std::vector<std::string> kQuietHideStep = {
    "COMSPEC=/bin/true", "HOME=" + std::string(kNoFolder), "TMPDIR=" + std::string(kNoFolder)};

// One program: its terminal, console, work and App, with the end-of-test
// pause at 0, over the file system and with the environment given (by
// default the real file system and an empty environment).
template <typename TerminalType = ScriptedTerminal>
struct Program {
  explicit Program(FileSystem& files = SystemFileSystem(), std::vector<std::string> environment = {})
      : app{.console = console,
            .work = work,
            .files = files,
            .environment = std::move(environment),
            .test_pause_ms = 0} {}

  // The run from the title screen to its end, as the program makes it; the
  // fatal-error report and the break tail are written on the console and
  // wait for no key.
  Outcome Run() {
    return RunToTheEnd(app, ReportTarget{.stdout_is_console = true,
                                         .stdin_is_console = false,
                                         .write_stdout = {},
                                         .pause_ms = 0});
  }

  // Where and how the main menu leaves the console for the commands that do
  // not clear the screen: row 12, column 1, light cyan.
  void StartBelowMenu() {
    console.SetColor(color::kLightCyan);
    console.Locate(12, 1);
  }

  const Screen& screen() const { return console.screen(); }
  std::string Row(int row) const { return RowTrimmed(console.screen(), row); }
  int ColorOf(int row, int col) const { return ColorAt(console.screen(), row, col); }

  // Slot n gets the text and the flags named by their markers ("?#:;@").
  void SetQuestion(int n, std::string text, std::string_view markers = "") {
    Question& question = q.slots[static_cast<std::size_t>(n)];
    question.text = std::move(text);
    question.ClearFlags();
    for (char m : markers) question.Flag(*TypeOfMarker(std::string(1, m))) = true;
  }

  TerminalType term;
  Console console{term};
  Work work;
  Questionnaire& q = work.questionnaire;
  App app;
};

// The program of the command tests, whose frames are kept.
using Session = Program<RecordingTerminal>;

// Whether a run ended because the key script ran out (the scripted
// terminal's way of saying that the program waited for a key past its end).
inline bool RanOutOfKeys(const Outcome& outcome) {
  return outcome.end == Outcome::End::kFailure && outcome.error == ScriptExhausted().what();
}

// The flags of a question as their markers, in the order YN, PN, I, O, D.
inline std::string FlagMarkers(const Question& question) {
  std::string out;
  for (QuestionType type : kAllQuestionTypes) {
    if (question.Flag(type)) out.push_back(MarkerOf(type));
  }
  return out;
}

// The four counters and slots from first to 10, each as its number, its
// flags as markers and its text.
inline std::string DescribeSlots(const Questionnaire& q, std::size_t first) {
  std::string out = "QSTN=" + std::to_string(q.QSTN) + " WX=" + std::to_string(q.WX) +
                    " WW=" + std::to_string(q.WW) + " QTN=" + std::to_string(q.QTN) + "\n";
  for (std::size_t n = first; n < q.slots.size(); ++n) {
    out += std::to_string(n) + ":" + FlagMarkers(q.slots[n]) + ":" + q.slots[n].text + "\n";
  }
  return out;
}

// Everything the commands may change, for before/after comparisons.
inline std::string Describe(const Questionnaire& q) { return DescribeSlots(q, 0); }

// What a save file can carry: slot 0 and the marker register left out.
inline std::string SavedView(const Questionnaire& q) { return DescribeSlots(q, 1); }

// Rows first..last of a screen, trimmed and joined by '\n'.
inline std::string Rows(const Screen& screen, int first, int last) {
  std::string out;
  for (int row = first; row <= last; ++row) {
    out += RowTrimmed(screen, row);
    if (row < last) out.push_back('\n');
  }
  return out;
}

}  // namespace qx::test
