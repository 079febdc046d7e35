#include "survey/store_notice.h"

#include "console/cp437.h"
#include "console/screen.h"

namespace qx::survey {

void StoreNoticeLine::Set(std::string_view utf8) {
  // Control characters come out as '?': they would act on the screen
  // instead of showing.
  cp437_ = Utf8TextToCp437(utf8);
  const auto longest = static_cast<std::size_t>(kCols - 1);
  if (cp437_.size() > longest) cp437_.resize(longest);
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
