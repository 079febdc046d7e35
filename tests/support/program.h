#pragma once
// The one fixture of the tests that run commands or the program itself: a
// scripted terminal, the console, the work and the host (Workbench, in
// support/workbench.h), and the App over them with the run of the program
// (Program).

#include <string>
#include <vector>

#include "console/fatal.h"
#include "shell/app.h"
#include "shell/run.h"
#include "support/flag_markers.h"
#include "support/workbench.h"

namespace qx::test {

// A whole program: the same and the App over it, with the end-of-test pause
// at 0.
template <typename TerminalType = ScriptedTerminal>
struct Program : Workbench<TerminalType> {
  using Workbench<TerminalType>::Workbench;

  // The run from the title screen to its end, as the program makes it; the
  // fatal-error report and the break tail are written on the console and
  // wait for no key.
  Outcome Run() {
    return RunToTheEnd(app, ReportTarget{.stdout_is_console = true,
                                         .stdin_is_console = false,
                                         .write_stdout = {},
                                         .pause_ms = 0});
  }

  App app{.console = this->console, .work = this->work, .host = this->host, .test_pause_ms = 0};
};

// The program of the command tests, whose frames are kept.
using Session = Program<RecordingTerminal>;

// Whether a run ended because the key script ran out (the scripted
// terminal's way of saying that the program waited for a key past its end).
inline bool RanOutOfKeys(const Outcome& outcome) {
  return outcome.end == Outcome::End::kFailure && outcome.error == ScriptExhausted().what();
}

// The four counters and slots from first to 10, each as its number, its
// flags as markers and its text, and under it its branch questions, each as
// its number n.k, its marker and its text.
inline std::string DescribeSlots(const Questionnaire& q, std::size_t first) {
  std::string out = "QSTN=" + std::to_string(q.QSTN) + " WX=" + std::to_string(q.WX) +
                    " WW=" + std::to_string(q.WW) + " QTN=" + std::to_string(q.QTN) + "\n";
  for (std::size_t n = first; n < q.slots.size(); ++n) {
    out += std::to_string(n) + ":" + FlagMarkers(q.slots[n]) + ":" + q.slots[n].text + "\n";
    const std::vector<BranchEntry>& entries = q.slots[n].entries;
    for (std::size_t k = 1; k <= entries.size(); ++k) {
      out += "  " + EntryNumber(static_cast<int>(n), static_cast<int>(k)) + ":" +
             std::string(WrittenMarker(entries[k - 1].kind)) + ":" + entries[k - 1].text + "\n";
    }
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
