#include "platform/terminal_caps.h"

#include <cstdio>

// The database's header defines a macro for every capability name: it comes
// last, and nothing below uses those names.
#include <term.h>

namespace qx::platform {
namespace {

// The Linux console's own cursor sequence (CSI ? size c): 2 underline,
// 4 lower half, 0 the console's default. Its database entry shows it in
// cnorm, which is how the console is told apart from its aliases' names.
constexpr std::string_view kLinuxCursorReset = "\x1b[?0c";

// rxvt-unicode understands the xterm sequences for the cursor colour, but
// its entry does not list them.
constexpr std::string_view kRxvtPrefix = "rxvt";

std::string StringCap(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

}  // namespace

std::string CursorColorName(int color) {
  // The standard VGA text palette.
  static constexpr std::array<unsigned, 16> kRgb = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  const unsigned rgb = kRgb[static_cast<std::size_t>(color & 15)];
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "rgb:%02x/%02x/%02x", (rgb >> 16) & 0xFFU, (rgb >> 8) & 0xFFU,
                rgb & 0xFFU);
  return text.data();
}

CursorColors XtermCursorColors() {
  CursorColors colors;
  for (int color = 0; color < 16; ++color) {
    colors.set[static_cast<std::size_t>(color)] = "\x1b]12;" + CursorColorName(color) + "\a";
  }
  colors.reset = "\x1b]112\a";
  return colors;
}

TerminalCaps CapsFromEntry(std::string_view term, const std::optional<TerminalEntry>& entry) {
  TerminalCaps caps;
  if (!entry) {
    // Unknown: the ECMA-48 and xterm defaults, and blanks written rather
    // than erased, which shows right whether the terminal has bce or not.
    caps.bce = false;
    return caps;
  }
  caps.known = true;
  caps.places_cursor = !entry->cup.empty();
  caps.bce = entry->bce;
  if (entry->ss_underline && entry->ss_block && entry->ss_default) {
    caps.cursor_underline = *entry->ss_underline;
    caps.cursor_block = *entry->ss_block;
    caps.cursor_default = *entry->ss_default;
  } else if (entry->cnorm.find(kLinuxCursorReset) != std::string::npos) {
    caps.cursor_underline = "\x1b[?2c";
    caps.cursor_block = "\x1b[?4c";
    caps.cursor_default = std::string(kLinuxCursorReset);
  }
  if (entry->cs_cr) {
    caps.cursor_colors = entry->cs_cr;
  } else if (term.starts_with(kRxvtPrefix)) {
    caps.cursor_colors = XtermCursorColors();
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
  entry.bce = tigetflag("bce") > 0;
  const std::string ss = StringCap("Ss");
  if (!ss.empty()) {
    auto expand = [&ss](int shape) { return std::string(tiparm(ss.c_str(), shape)); };
    entry.ss_underline = expand(4);
    entry.ss_block = expand(2);
    entry.ss_default = expand(0);
  }
  const std::string cs = StringCap("Cs");
  const std::string cr = StringCap("Cr");
  if (!cs.empty() && !cr.empty()) {
    CursorColors colors;
    for (int color = 0; color < 16; ++color) {
      const std::string name = CursorColorName(color);
      colors.set[static_cast<std::size_t>(color)] = tiparm(cs.c_str(), name.c_str());
    }
    colors.reset = cr;
    entry.cs_cr = std::move(colors);
  }
  del_curterm(cur_term);
  cur_term = nullptr;
  return entry;
}

}  // namespace qx::platform
