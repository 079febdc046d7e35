#pragma once
// What the answer store has to say while its server is away (resilient_store.h),
// shown to the respondent on the foot line of the screen: row 25, which
// never scrolls, so that the questions above go on as before.

#include <string>
#include <string_view>

#include "console/console.h"

namespace qx::survey {

class StoreNoticeLine {
 public:
  // The notice (UTF-8); an empty one clears the line.
  void Set(std::string_view utf8);
  const std::string& shown() const { return cp437_; }

  // Draws the line on con (the terminal shows it with the next update);
  // the cursor and the colour stay as they were. Call it also after
  // anything that clears the screen.
  void Draw(Console& con) const;

 private:
  std::string cp437_;  // at most 80 codes
};

}  // namespace qx::survey
