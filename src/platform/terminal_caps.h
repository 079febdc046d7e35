#pragma once
// What differs between terminals, read from the terminal database (terminfo)
// where it has an entry for TERM. Everything else the presenter sends is
// plain ECMA-48, which every terminal that can place its cursor understands.

#include <optional>
#include <string>

namespace qx::platform {

struct TerminalCaps {
  // The database has an entry for the terminal (else the defaults below).
  bool known = false;
  // The terminal can place its cursor anywhere (cup): without that the
  // program cannot draw at all.
  bool places_cursor = true;
  // Cursor shapes: the thin underline (overtype), the half-height block
  // (insert), and the terminal's own shape at the give-back.
  std::string cursor_underline = "\x1b[4 q";
  std::string cursor_block = "\x1b[2 q";
  std::string cursor_default = "\x1b[0 q";
};

// The facts of one database entry that TerminalCaps is made from: the
// string capabilities, empty where the entry has none.
struct TerminalEntry {
  std::string cup;    // cursor_address
  std::string cnorm;  // cursor_normal
  // Ss, the extended capability for the cursor's shape, already expanded
  // for the shapes 4 (underline), 2 (block) and 0 (the terminal's own).
  std::optional<std::string> ss_underline, ss_block, ss_default;
};

// Chooses the bytes from an entry (nothing: the database has none).
TerminalCaps CapsFromEntry(const std::optional<TerminalEntry>& entry);

// Looks the terminal up in the database; term may be null or empty.
std::optional<TerminalEntry> ReadTerminalEntry(const char* term);

inline TerminalCaps LookUpTerminal(const char* term) { return CapsFromEntry(ReadTerminalEntry(term)); }

}  // namespace qx::platform
