#include "platform/terminal_caps.h"

// The database's header defines a macro for every capability name: it comes
// last, and nothing below uses those names.
#include <term.h>

namespace qx::platform {
namespace {

// The Linux console's own cursor sequence (CSI ? size c): 2 underline,
// 4 lower half, 0 the console's default. Its database entry shows it in
// cnorm, which is how the console is told apart from its aliases' names.
constexpr std::string_view kLinuxCursorReset = "\x1b[?0c";

std::string StringCap(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

}  // namespace

TerminalCaps CapsFromEntry(const std::optional<TerminalEntry>& entry) {
  TerminalCaps caps;
  if (!entry) return caps;  // unknown: the ECMA-48 and xterm defaults
  caps.known = true;
  caps.places_cursor = !entry->cup.empty();
  if (entry->ss_underline && entry->ss_block && entry->ss_default) {
    caps.cursor_underline = *entry->ss_underline;
    caps.cursor_block = *entry->ss_block;
    caps.cursor_default = *entry->ss_default;
  } else if (entry->cnorm.find(kLinuxCursorReset) != std::string::npos) {
    caps.cursor_underline = "\x1b[?2c";
    caps.cursor_block = "\x1b[?4c";
    caps.cursor_default = std::string(kLinuxCursorReset);
  }
  return caps;
}

std::optional<TerminalEntry> ReadTerminalEntry(const char* term) {
  if (term == nullptr || *term == '\0') return std::nullopt;
  int status = 0;
  // No file descriptor: the entry alone is wanted, not the terminal's modes.
  if (setupterm(term, -1, &status) != 0) return std::nullopt;
  TerminalEntry entry;
  entry.cup = StringCap("cup");
  entry.cnorm = StringCap("cnorm");
  const std::string ss = StringCap("Ss");
  if (!ss.empty()) {
    auto expand = [&ss](int shape) { return std::string(tiparm(ss.c_str(), shape)); };
    entry.ss_underline = expand(4);
    entry.ss_block = expand(2);
    entry.ss_default = expand(0);
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return entry;
}

}  // namespace qx::platform
