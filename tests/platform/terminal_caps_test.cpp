#include "platform/terminal_caps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qx::platform {
namespace {

TEST(CapsFromEntry, ChoosesTheCursorBytesByWhatTheEntryHolds) {
  TerminalEntry with_ss;
  with_ss.cup = "\x1b[%i%p1%d;%p2%dH";
  with_ss.ss_underline = "<u>";
  with_ss.ss_block = "<b>";
  with_ss.ss_default = "<d>";
  TerminalEntry linux_console;
  linux_console.cup = "\x1b[%i%p1%d;%p2%dH";
  linux_console.cnorm = "\x1b[?25h\x1b[?0c";
  TerminalEntry plain;
  plain.cup = "\x1b[%i%p1%d;%p2%dH";
  const TerminalEntry no_cup;

  struct Row {
    const char* name;
    std::optional<TerminalEntry> entry;
    bool places_cursor;
    std::string underline, block, reset;
  };
  const std::vector<Row> rows = {
      {"Ss in the entry", with_ss, true, "<u>", "<b>", "<d>"},
      {"the Linux console", linux_console, true, "\x1b[?2c", "\x1b[?4c", "\x1b[?0c"},
      {"neither: the xterm sequence", plain, true, "\x1b[4 q", "\x1b[2 q", "\x1b[0 q"},
      {"no entry: the defaults", std::nullopt, true, "\x1b[4 q", "\x1b[2 q", "\x1b[0 q"},
      {"no cursor addressing", no_cup, false, "\x1b[4 q", "\x1b[2 q", "\x1b[0 q"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TerminalCaps caps = CapsFromEntry(row.entry);
    EXPECT_EQ(caps.known, row.entry.has_value());
    EXPECT_EQ(caps.places_cursor, row.places_cursor);
    EXPECT_EQ(caps.cursor_underline, row.underline);
    EXPECT_EQ(caps.cursor_block, row.block);
    EXPECT_EQ(caps.cursor_default, row.reset);
  }
}

// Through the database installed on the machine (its basic entries come
// with every Debian system).
TEST(LookUpTerminal, ReadsTheDatabase) {
  EXPECT_FALSE(LookUpTerminal("dumb").places_cursor);
  EXPECT_EQ(LookUpTerminal("linux").cursor_underline, "\x1b[?2c");
  const TerminalCaps xterm = LookUpTerminal("xterm-256color");
  EXPECT_TRUE(xterm.known);
  EXPECT_EQ(xterm.cursor_underline, "\x1b[4 q");
  EXPECT_EQ(xterm.cursor_default, "\x1b[0 q");
  for (const char* unknown : {"no-such-terminal-qx", "", static_cast<const char*>(nullptr)}) {
    const TerminalCaps caps = LookUpTerminal(unknown);
    EXPECT_FALSE(caps.known);
    EXPECT_TRUE(caps.places_cursor);
  }
}

}  // namespace
}  // namespace qx::platform
