#pragma once
// Helpers of the reliability tests: a whole program on a scripted terminal
// over a chosen file system, and a view of the work a save file carries.

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <variant>

#include "console/console.h"
#include "console/fatal.h"
#include "console/stop.h"
#include "model/questionnaire.h"
#include "shell/app.h"
#include "shell/run.h"
#include "storage/file_system.h"
#include "support/scripted_terminal.h"

namespace qx::test {

// The four counters and slots 1..10 (flags as markers, then the text): what a
// save file can carry, slot 0 and the marker register left out.
inline std::string SavedView(const Questionnaire& q) {
  std::string out = "QSTN=" + std::to_string(q.QSTN) + " WX=" + std::to_string(q.WX) +
                    " WW=" + std::to_string(q.WW) + " QTN=" + std::to_string(q.QTN) + "\n";
  for (std::size_t n = 1; n <= static_cast<std::size_t>(kMaxQuestions); ++n) {
    const Question& question = q.slots[n];
    out += std::to_string(n) + ":";
    for (QuestionType type : kAllQuestionTypes) {
      if (question.Flag(type)) out.push_back(MarkerOf(type));
    }
    out += ":" + question.text + "\n";
  }
  return out;
}

// One run of the program: its terminal, console, questionnaire and App, with
// the end-of-test pause at 0 and the hide step given to a program that does
// nothing.
template <typename TerminalType = ScriptedTerminal>
struct Program {
  explicit Program(FileSystem& files)
      : app{.console = console,
            .work = work,
            .files = files,
            .environment = {"COMSPEC=/bin/true"},
            .own_interpreter = {},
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

  TerminalType term;
  Console console{term};
  Work work;
  Questionnaire& q = work.questionnaire;
  App app;
};

// Whether a run ended because the key script ran out (the scripted
// terminal's way of saying that the program waited for a key past its end).
inline bool RanOutOfKeys(const Outcome& outcome) {
  return outcome.end == Outcome::End::kFailure && outcome.error == ScriptExhausted().what();
}

}  // namespace qx::test
