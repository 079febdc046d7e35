#pragma once
// A link as a QR code that a terminal can show, for a phone's camera
// (libqrencode makes the code).

#include <string>
#include <string_view>
#include <vector>

namespace qx::web {

// The text's QR code, error correction M, as rows of modules (true:
// dark), without the quiet zone. Throws std::runtime_error when the text
// is too long for a code.
std::vector<std::vector<bool>> QrModules(std::string_view text);

// The modules per side of the quiet zone drawn around a code.
inline constexpr int kQrQuietZone = 4;

// The code drawn for a terminal, with its quiet zone, dark on light in
// colours of its own whatever the terminal's (a camera wants dark
// modules on light): with UTF-8, half blocks, two rows of modules to a
// line; without, two blanks in the background colour for each module.
// Each line ends in the colours put back and a line feed.
std::string QrCodeForTerminal(std::string_view text, bool utf8);

}  // namespace qx::web
