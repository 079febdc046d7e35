#pragma once
// The fixture of the tests that run commands: a scripted terminal, the
// console, the work and the host. (support/program.h adds the App and the
// run of the whole program.)

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "model/work.h"
#include "storage/child_processes.h"
#include "system/file_system.h"
#include "storage/host.h"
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

// What the commands work on: a scripted terminal, the console, the work and
// the host (the file system, the child processes and the environment given).
template <typename TerminalType = ScriptedTerminal>
struct Workbench {
  explicit Workbench(sys::FileSystem& files = sys::SystemFileSystem(), std::vector<std::string> environment = {},
                 ChildProcesses& processes = SystemChildProcesses())
      : host{.files = files, .processes = processes, .environment = std::move(environment), .stop = {}} {}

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
  Host host;
};

}  // namespace qx::test
