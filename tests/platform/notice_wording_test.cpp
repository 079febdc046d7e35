// The small-terminal notice of a program that no key may stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/presenter.h"

namespace qx::platform {
namespace {

TEST(SizeNotice, NamesTheProgramAndOffersCtrlCOnlyWhenItLeaves) {
  const NoticeWording respondent{"qxsurvey", false};
  EXPECT_EQ(SizeNotice(80, 24, respondent),
            (std::vector<std::string>{
                "qxsurvey needs a terminal of at least 80 columns and 25 rows; this one is 80x24.",
                "Enlarge the window to go on."}));
  for (int cols : {79, 40, 12}) {
    for (const std::string& line : SizeNotice(cols, 25, respondent)) {
      EXPECT_EQ(line.find("Ctrl+C"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace qx::platform
