#pragma once
// What differs between terminals, read from the terminal database (terminfo)
// where it has an entry for TERM. Everything else the presenter sends is
// plain ECMA-48, which every terminal that can place its cursor understands.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// The bytes that set the terminal's cursor colour to each colour of the PC
// palette, and the bytes that give the terminal its own cursor colour back.
struct CursorColors {
  std::array<std::string, 16> set;
  std::string reset;
};

struct TerminalCaps {
  // The database has an entry for the terminal (else the defaults below,
  // except bce, which an unknown terminal is not taken to have).
  bool known = false;
  // The terminal can place its cursor anywhere (cup): without that the
  // program cannot draw at all.
  bool places_cursor = true;
  // Background colour erase (bce): erasing and scrolling paint in the
  // current background colour. Without it they paint in the terminal's own
  // background, and black cells must be written as blanks.
  bool bce = true;
  // Cursor shapes: the thin underline (overtype), the half-height block
  // (insert), and the terminal's own shape at the give-back.
  std::string cursor_underline = "\x1b[4 q";
  std::string cursor_block = "\x1b[2 q";
  std::string cursor_default = "\x1b[0 q";
  // Where the terminal can set its cursor colour: the bytes for that.
  std::optional<CursorColors> cursor_colors;
};

// The facts of one database entry that TerminalCaps is made from: the
// capabilities, empty where the entry has none.
struct TerminalEntry {
  std::string cup;    // cursor_address
  std::string cnorm;  // cursor_normal
  bool bce = false;   // back_color_erase
  // Ss, the extended capability for the cursor's shape, already expanded
  // for the shapes 4 (underline), 2 (block) and 0 (the terminal's own).
  std::optional<std::string> ss_underline, ss_block, ss_default;
  // Cs and Cr, the extended capabilities for the cursor's colour, Cs
  // expanded for each colour of the PC palette (CursorColorName).
  std::optional<CursorColors> cs_cr;
};

// The colour of the PC palette (0..15) as an X11 colour name,
// "rgb:RR/GG/BB" with the palette's standard values.
std::string CursorColorName(int color);

// The xterm control sequences for the cursor colour (OSC 12 and OSC 112).
CursorColors XtermCursorColors();

// Chooses the bytes for the terminal named term from its entry (nothing:
// the database has none).
TerminalCaps CapsFromEntry(std::string_view term, const std::optional<TerminalEntry>& entry);

// Looks the terminal up in the database; term may be null or empty.
std::optional<TerminalEntry> ReadTerminalEntry(const char* term);

inline TerminalCaps LookUpTerminal(const char* term) {
  return CapsFromEntry(term == nullptr ? std::string_view() : std::string_view(term), ReadTerminalEntry(term));
}

}  // namespace qx::platform
