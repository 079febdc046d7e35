#include "survey/store_notice.h"

#include <cstdint>
#include <optional>

#include "console/cp437.h"
#include "console/screen.h"

namespace qx::survey {
namespace {

// The code point of well-formed UTF-8 at i (advanced past it), or nothing
// (i advanced by one).
std::optional<char32_t> Decode(std::string_view utf8, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(utf8[i++]);
  if (lead < 0x80) return lead;
  std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
  if (more == 0 || lead > 0xF4 || i + more > utf8.size()) return std::nullopt;
  char32_t cp = lead & (0x3Fu >> more);
  for (std::size_t k = 0; k < more; ++k) {
    const auto next = static_cast<std::uint8_t>(utf8[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3Fu);
  }
  i += more;
  return cp;
}

}  // namespace

void StoreNoticeLine::Set(std::string_view utf8) {
  cp437_.clear();
  std::size_t i = 0;
  while (i < utf8.size() && cp437_.size() < static_cast<std::size_t>(kCols - 1)) {
    const std::optional<char32_t> cp = Decode(utf8, i);
    // Control codes would act on the screen instead of showing.
    const std::optional<std::uint8_t> code =
        cp && *cp >= 0x20 && *cp != 0x7F ? UnicodeToCp437(*cp) : std::nullopt;
    cp437_ += code ? static_cast<char>(*code) : '?';
  }
}

void StoreNoticeLine::Draw(Console& con) const {
  const Screen& screen = con.screen();
  const int row = screen.cursor_row;
  const int col = screen.cursor_col;
  const int color = con.color();
  // Up to column 79: a glyph in the last cell would leave a pending wrap.
  std::string line = cp437_;
  line.resize(static_cast<std::size_t>(kCols - 1), ' ');
  con.Locate(kRows, 1);
  con.SetColor(color::kYellow);
  con.PrintText(line, false);
  con.SetColor(color);
  con.Locate(row, col);
}

}  // namespace qx::survey
