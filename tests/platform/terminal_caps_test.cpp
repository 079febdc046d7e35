/*
 * Checks how terminal capabilities are worked out, first from hand-made entries and then from the
 * terminfo database of the machine. The table test feeds CapsFromEntry a terminal name and an
 * optional entry, and compares the resulting flags and byte strings. The colour test pins the
 * names and the reset that the xterm colour sequences use. The last test goes through
 * LookUpTerminal, so its results depend on the installed entries.
 */
#include "platform/terminal_caps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qx::platform {
namespace {

// Sets cursor addressing and nothing else, so a row built on it shows the effect of just the
// fields it adds; a default TerminalEntry yields places_cursor false.
TerminalEntry Entry() {
  TerminalEntry entry;
  entry.cup = "\x1b[%i%p1%d;%p2%dH";
  return entry;
}

TEST(CapsFromEntry, ChoosesTheBytesByWhatTheEntryHolds) {
  TerminalEntry with_ss = Entry();
  with_ss.ss_underline = "<u>";
  with_ss.ss_block = "<b>";
  with_ss.ss_default = "<d>";
  with_ss.bce = true;
  TerminalEntry linux_console = Entry();
  // The part after the show-cursor sequence is what comes back as cursor_default: "\x1b[?0c" in
  // this row.
  linux_console.cnorm = "\x1b[?25h\x1b[?0c";
  linux_console.bce = true;
  TerminalEntry with_cs = Entry();
  with_cs.cs_cr = CursorColors{};
  with_cs.cs_cr->set[11] = "<cs 11>";
  with_cs.cs_cr->reset = "<cr>";
  TerminalEntry no_cup;

  struct Row {
    const char* name;
    const char* term;
    std::optional<TerminalEntry> entry;
    bool places_cursor, bce;
    std::string underline, reset;
    std::string cursor_color_11;  // empty: the cursor colour is not set
  };
  const std::vector<Row> rows = {
      {"Ss in the entry", "xterm-like", with_ss, true, true, "<u>", "<d>", ""},
      {"the Linux console", "linux", linux_console, true, true, "\x1b[?2c", "\x1b[?0c", ""},
      {"no Ss, no bce: the xterm shapes", "screen", Entry(), true, false, "\x1b[4 q", "\x1b[0 q", ""},
      {"Cs and Cr", "xterm-like", with_cs, true, false, "\x1b[4 q", "\x1b[0 q", "<cs 11>"},
      {"rxvt: the xterm colour sequences", "rxvt-unicode-256color", Entry(), true, false, "\x1b[4 q",
       "\x1b[0 q", "\x1b]12;rgb:55/ff/ff\a"},
      {"no entry: no bce, no colour", "no-such", std::nullopt, true, false, "\x1b[4 q", "\x1b[0 q", ""},
      {"no cursor addressing", "dumb", no_cup, false, false, "\x1b[4 q", "\x1b[0 q", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TerminalCaps caps = CapsFromEntry(row.term, row.entry);
    EXPECT_EQ(caps.known, row.entry.has_value());
    EXPECT_EQ(caps.places_cursor, row.places_cursor);
    EXPECT_EQ(caps.bce, row.bce);
    EXPECT_EQ(caps.cursor_underline, row.underline);
    EXPECT_EQ(caps.cursor_default, row.reset);
    // Without colours the expression gives "", which is how the table marks such a row.
    EXPECT_EQ(caps.cursor_colors ? caps.cursor_colors->set[11] : "", row.cursor_color_11);
  }
}

TEST(CursorColorName, IsThePcPaletteAsAnX11Colour) {
  EXPECT_EQ(CursorColorName(0), "rgb:00/00/00");
  EXPECT_EQ(CursorColorName(6), "rgb:aa/55/00");
  EXPECT_EQ(CursorColorName(14), "rgb:ff/ff/55");
  EXPECT_EQ(XtermCursorColors().reset, "\x1b]112\a");
}

// Through the database installed on the machine (its basic entries come
// with every Debian system).
TEST(LookUpTerminal, ReadsTheDatabase) {
  EXPECT_FALSE(LookUpTerminal("dumb").places_cursor);
  EXPECT_EQ(LookUpTerminal("linux").cursor_underline, "\x1b[?2c");
  EXPECT_FALSE(LookUpTerminal("screen").bce);
  EXPECT_FALSE(LookUpTerminal("screen").cursor_colors.has_value());
  const TerminalCaps xterm = LookUpTerminal("xterm-256color");
  EXPECT_TRUE(xterm.known);
  EXPECT_TRUE(xterm.bce);
  EXPECT_EQ(xterm.cursor_underline, "\x1b[4 q");
  EXPECT_EQ(xterm.cursor_default, "\x1b[0 q");
  ASSERT_TRUE(xterm.cursor_colors.has_value());
  EXPECT_EQ(xterm.cursor_colors->set[11], "\x1b]12;rgb:55/ff/ff\a");
  EXPECT_EQ(xterm.cursor_colors->reset, "\x1b]112\a");
  for (const char* unknown : {"no-such-terminal-qx", "", static_cast<const char*>(nullptr)}) {
    const TerminalCaps caps = LookUpTerminal(unknown);
    EXPECT_FALSE(caps.known);
    // An unknown terminal is assumed to place the cursor, unlike "dumb", whose entry exists but
    // has no cursor addressing.
    EXPECT_TRUE(caps.places_cursor);
    EXPECT_FALSE(caps.bce);
  }
}

}  // namespace
}  // namespace qx::platform
