// The QR code that serve draws in a terminal, read back from what it draws
// and decoded by a camera's code reader (zbarimg, Debian's zbar-tools).

#include "web/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace qx::web {
namespace {

using Modules = std::vector<std::vector<bool>>;

// The modules that the terminal shows: each cell's half blocks or, without
// UTF-8, each pair of blanks in its background colour.
Modules ReadBack(const std::string& drawn, bool utf8) {
  // Walks through the drawing line by line. Escape sequences add no modules; they only switch the
  // colour that the following blanks stand for. A line of half blocks yields two rows of modules,
  // a line of blanks one.
  Modules rows;
  std::size_t at = 0;
  while (at < drawn.size()) {
    const std::size_t end = drawn.find('\n', at);
    const std::string line = drawn.substr(at, end - at);
    at = end + 1;
    std::vector<bool> top;
    std::vector<bool> bottom;
    bool dark = false;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b') {
        const std::size_t m = line.find('m', i);
        const std::string sgr = line.substr(i, m + 1 - i);
        // 40 sets a black background and 107 a bright white one. Any other sequence, such as the
        // reset at the end of a line, leaves the colour as it is.
        if (sgr == "\x1b[40m") dark = true;
        if (sgr == "\x1b[107m" || sgr == "\x1b[30;107m") dark = false;
        i = m + 1;
      } else if (!utf8) {
        EXPECT_EQ(line.substr(i, 2), "  ");
        top.push_back(dark);
        i += 2;
      } else if (line[i] == ' ') {
        top.push_back(false);
        bottom.push_back(false);
        i += 1;
      } else {
        // A block character takes three bytes in UTF-8. The full block darkens both rows, the
        // upper half only the top one, the lower half only the bottom one.
        const std::string cell = line.substr(i, 3);
        top.push_back(cell == "\xE2\x96\x88" || cell == "\xE2\x96\x80");
        bottom.push_back(cell == "\xE2\x96\x88" || cell == "\xE2\x96\x84");
        EXPECT_TRUE(top.back() || bottom.back()) << "not a block: " << cell;
        i += 3;
      }
    }
    rows.push_back(top);
    if (utf8) rows.push_back(bottom);
  }
  return rows;
}

// What zbarimg reads in the modules drawn 6 pixels a module, or "".
std::string Decode(const Modules& modules, const test::TempFolder& folder) {
  const std::string image = folder / "code.pbm";
  {
    std::ofstream out(image, std::ios::binary);
    constexpr int kScale = 6;
    const std::size_t side = modules.size();
    // Plain PBM: the width, the height, then a 1 for each black pixel and a 0 for each white one.
    // Every module becomes a square of 6 by 6 pixels, so each row is written 6 times.
    out << "P1\n" << side * kScale << " " << modules.front().size() * kScale << "\n";
    for (const std::vector<bool>& row : modules) {
      for (int y = 0; y < kScale; ++y) {
        for (const bool dark : row) {
          for (int x = 0; x < kScale; ++x) out << (dark ? "1 " : "0 ");
        }
        out << "\n";
      }
    }
  }
  std::string read;
  FILE* pipe = ::popen(("zbarimg --raw -q '" + image + "' 2>/dev/null").c_str(), "r");
  // An empty result matches no link, so the caller's comparison fails.
  if (pipe == nullptr) return read;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) read += buffer;
  ::pclose(pipe);
  while (!read.empty() && read.back() == '\n') read.pop_back();
  return read;
}

TEST(QrCode, WhatTheTerminalShowsDecodesToTheLink) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "zbarimg is not installed (Debian's zbar-tools; ./x test installs it)";
  }
  test::TempFolder folder;
  for (const std::string link : {"http://192.0.2.10:8080/", "https://[2001:db8:1234:5678::abcd]:8443/"}) {
    const Modules modules = QrModules(link);
    for (const bool utf8 : {true, false}) {
      SCOPED_TRACE(link + (utf8 ? " in half blocks" : " in blanks"));
      const std::string drawn = QrCodeForTerminal(link, utf8);
      // The reset sequence is four bytes long, so it has to begin four before the first newline.
      EXPECT_EQ(drawn.find("\x1b[0m\n"), drawn.find('\n') - 4) << "each line gives the colours back";
      Modules shown = ReadBack(drawn, utf8);
      // Half blocks draw an even number of rows: the last is quiet zone.
      const std::size_t side = modules.size() + 2 * kQrQuietZone;
      ASSERT_GE(shown.size(), side);
      shown.resize(side);
      for (std::size_t row = 0; row < side; ++row) {
        ASSERT_EQ(shown[row].size(), side) << row;
        for (std::size_t column = 0; column < side; ++column) {
          const bool inside = row >= kQrQuietZone && row < side - kQrQuietZone && column >= kQrQuietZone &&
                              column < side - kQrQuietZone;
          // Testing inside first keeps the index within modules; everything in the quiet zone must
          // be light.
          const bool want = inside && modules[row - kQrQuietZone][column - kQrQuietZone];
          ASSERT_EQ(shown[row][column], want) << row << "," << column;
        }
      }
      EXPECT_EQ(Decode(shown, folder), link);
    }
  }
}

TEST(QrCode, ATextTooLongForACodeIsRefused) {
  // The largest QR code holds 2953 bytes, far fewer than 8000.
  EXPECT_THROW(QrModules(std::string(8000, 'a')), std::runtime_error);
}

}  // namespace
}  // namespace qx::web
