/*
 * Turns text into a grid of QR modules and draws that grid as terminal text. QrCodeForTerminal
 * takes its grid from QrModules, so a failed encoding leaves it as the same exception. Both ways
 * of drawing ask one lookup for a module's colour, which also supplies the quiet zone.
 */
#include "web/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace qx::web {

std::vector<std::vector<bool>> QrModules(std::string_view text) {
  // The library reads up to a zero byte, which a string_view need not end in.
  const std::string terminated(text);
  // Version 0 lets the library choose the smallest size that fits.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) throw std::runtime_error("the link is too long for a QR code");
  const auto width = static_cast<std::size_t>(code->width);
  std::vector<std::vector<bool>> modules(width, std::vector<bool>(width));
  for (std::size_t row = 0; row < width; ++row) {
    for (std::size_t column = 0; column < width; ++column) {
      // The lowest bit of each byte is the module's colour.
      modules[row][column] = (code->data[row * width + column] & 1) != 0;
    }
  }
  return modules;
}

std::string QrCodeForTerminal(std::string_view text, bool utf8) {
  const std::vector<std::vector<bool>> modules = QrModules(text);
  const int width = static_cast<int>(modules.size());
  const int side = width + 2 * kQrQuietZone;
  // Takes positions in the drawn square and answers light outside the code: with 21 modules side
  // is 29, and row 3 becomes -1.
  const auto dark = [&](int row, int column) {
    row -= kQrQuietZone;
    column -= kQrQuietZone;
    return row >= 0 && row < width && column >= 0 && column < width &&
           modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  };
  // Black on bright white, and the terminal's own colours again at the
  // end of every line.
  constexpr std::string_view kColours = "\x1b[30;107m";
  constexpr std::string_view kReset = "\x1b[0m\n";
  std::string drawn;
  if (utf8) {
    // An odd side leaves the last line's lower half light: 29 rows make 15 lines.
    for (int row = 0; row < side; row += 2) {
      drawn += kColours;
      for (int column = 0; column < side; ++column) {
        const bool top = dark(row, column);
        const bool bottom = row + 1 < side && dark(row + 1, column);
        drawn += top && bottom ? "\xE2\x96\x88" : top ? "\xE2\x96\x80" : bottom ? "\xE2\x96\x84" : " ";
      }
      drawn += kReset;
    }
    return drawn;
  }
  for (int row = 0; row < side; ++row) {
    // Matches the light background kColours sets, so an escape is written only where the colour
    // changes.
    bool was_dark = false;
    drawn += kColours;
    for (int column = 0; column < side; ++column) {
      const bool is_dark = dark(row, column);
      if (is_dark != was_dark) drawn += is_dark ? "\x1b[40m" : "\x1b[107m";
      was_dark = is_dark;
      drawn += "  ";
    }
    drawn += kReset;
  }
  return drawn;
}

}  // namespace qx::web
