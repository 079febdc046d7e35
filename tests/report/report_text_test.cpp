#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "survey/report.h"

namespace qx::survey {
namespace {

using answers::QuestionSummary;
using answers::ReportSummary;
using answers::VersionSummary;

// Drops the newlines and keeps empty lines; a newline at the very end adds no extra line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns of a line of UTF-8 without escape sequences.
int Columns(const std::string& line) {
  // Continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of a full block
  // count as one column.
  return static_cast<int>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

struct GoldenCase {
  const char* file;
  ReportLook look;
};

TEST(ReportText, FixtureAtEightyColumns) {
  // One summary serves all three looks, so the golden files can differ only through the look.
  const ReportSummary summary = test::FixtureSummary();
  for (const GoldenCase& c : {GoldenCase{"fixture-80.txt", {80, true, false}},
                              GoldenCase{"fixture-80-colour.txt", {80, true, true}},
                              GoldenCase{"fixture-80-ascii.txt", {80, false, false}}}) {
    EXPECT_EQ(RenderReportText(summary, c.look), test::ReadGolden(c.file)) << c.file;
  }
}

// A chart row read back: the share it prints and how much of the bars'
// column its bar fills.
struct ReadBar {
  double percent = 0;  // as printed
  double filled = 0;   // of the column from the bar's first cell to the width
  int steps = 0;       // steps in the whole column: eighths of its cells, or cells
  int columns = 0;     // of the whole row
};

// Every chart row of a report whose bars are block characters (or '#'), in
// a report width columns wide.
std::vector<ReadBar> ReadBars(const std::string& report, int width, bool utf8) {
  static const std::vector<std::string> kEighths = {"\u258F", "\u258E", "\u258D", "\u258C",
                                                    "\u258B", "\u258A", "\u2589"};
  std::vector<ReadBar> bars;
  for (const std::string& line : Lines(report)) {
    const std::size_t percent_end = line.find("%  ");
    const std::size_t start = percent_end == std::string::npos ? percent_end : percent_end + 3;
    if (start == std::string::npos) continue;  // not a chart row with a bar
    const std::size_t percent_start = line.rfind(' ', percent_end) + 1;
    ReadBar bar;
    bar.percent = std::stod(line.substr(percent_start, percent_end - percent_start));
    const int per_cell = utf8 ? 8 : 1;
    std::string rest = line.substr(start);
    int steps = 0;
    const std::string full = utf8 ? "\u2588" : "#";
    while (rest.starts_with(full)) {
      steps += per_cell;
      rest.erase(0, full.size());
    }
    for (std::size_t i = 0; utf8 && i < kEighths.size(); ++i) {
      if (rest == kEighths[i]) {
        steps += static_cast<int>(i) + 1;
        rest.clear();
      }
    }
    EXPECT_EQ(rest, "") << "not a bar: " << line;
    bar.steps = (width - Columns(line.substr(0, start))) * per_cell;
    bar.filled = static_cast<double>(steps) / bar.steps;
    bar.columns = Columns(line);
    bars.push_back(bar);
  }
  return bars;
}

// A bar is as long as the share it prints: the whole column is 100 %.
TEST(ReportText, BarsAreShares) {
  const ReportSummary summary = test::FixtureSummary();
  for (int width : {20, 40, 80, 132, 300}) {
    for (bool utf8 : {true, false}) {
      SCOPED_TRACE(std::to_string(width) + (utf8 ? " utf8" : " ascii"));
      const int columns = std::max(width, kMinReportWidth);
      const std::string report = RenderReportText(summary, {width, utf8, false});
      const std::vector<ReadBar> bars = ReadBars(report, columns, utf8);
      EXPECT_EQ(bars.size(), 24u);  // the fixture's charts: 2 + 2 + 5 + 5 + 5 + 5 rows
      for (const ReadBar& bar : bars) {
        // Both are rounded: the share to a tenth of a percent, the bar to
        // half a step.
        EXPECT_NEAR(bar.filled * 100, bar.percent, 0.05 + 50.0 / bar.steps) << bar.percent;
        EXPECT_LE(bar.columns, columns);
      }
    }
  }

  // Yes 5 of 8: five eighths of the column, not the whole of it.
  QuestionSummary q = test::Question(1, QuestionType::kYesNo, "Tea ?");
  q.answered = 8;
  q.yes = 5;
  q.no = 3;
  const std::vector<ReadBar> bars =
      ReadBars(RenderReportText(test::OneQuestion(q, 8), {80, true, false}), 80, true);
  ASSERT_EQ(bars.size(), 3u);  // Complete, Yes, No
  EXPECT_DOUBLE_EQ(bars[0].filled, 1.0);
  EXPECT_EQ(bars[1].percent, 62.5);
  EXPECT_NEAR(bars[1].filled, 0.625, 0.5 / bars[1].steps);
  EXPECT_NEAR(bars[2].filled, 0.375, 0.5 / bars[2].steps);
}

TEST(ReportText, InvitedResponsesFollowTheResponsesChart) {
  for (const ReportLook& look : {ReportLook{80, true, false}, ReportLook{40, false, true}}) {
    const std::vector<std::string> lines =
        Lines(RenderReportText(test::InvitedFixtureSummary(), look));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "15 responses: 12 complete, 3 incomplete");
    // Only the label is looked for, since the rest of the row depends on the look.
    EXPECT_NE(lines[3].find("Incomplete"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "  Invited: 3 (2 complete, 1 incomplete)");
    EXPECT_EQ(lines[5].rfind("  First  ", 0), 0u) << lines[5];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[4]), 1);
  }
}

TEST(ReportText, NoResponsesIsSaidPlainly) {
  ReportSummary never;
  never.name = "NEW.QUE";
  EXPECT_EQ(RenderReportText(never, {}), "NEW.QUE: no responses yet.\n");

  // Nobody answered this version, and two others are in the database.
  ReportSummary unanswered = test::OneQuestion(test::Question(1, QuestionType::kYesNo, "Ready ?"), 0);
  unanswered.versions_not_shown = 2;
  EXPECT_EQ(RenderReportText(unanswered, {}),
            "ONE.QUE: no responses yet.\n\n"
            "2 other versions are stored; --all reports every version.\n");
}

TEST(ReportText, EveryVersionUnderItsOwnHeading) {
  ReportSummary s = test::OneQuestion(test::Question(1, QuestionType::kNone, "Hello"));
  VersionSummary later = s.versions[0];
  later.version = 2;
  s.versions[0].current = false;
  later.complete = 0;
  s.versions.push_back(later);
  s.all_versions = true;
  EXPECT_EQ(RenderReportText(s, {}),
            "ONE.QUE, 2 versions\n"
            "\n"
            "Version 1\n"
            "1 response: 1 complete, 0 incomplete\n"
            "  Complete    1  100.0%  "
            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\n"
            "  Incomplete  0    0.0%\n"
            "  First  2026-12-22 08:00:00 UTC\n"
            "  Last   2026-12-22 08:00:45 UTC\n"
            "\n"
            "1. Hello\n"
            "  No answer asked\n"
            "\n"
            "Version 2 (the file as it is now)\n"
            "No responses yet.\n");
}

// Each entry after its question, numbered by its place, asked of the Yes
// answers; its shares are of those who answered it.
TEST(ReportText, EntriesFollowTheirQuestion) {
  const std::vector<std::string> lines = Lines(RenderReportText(test::EntriesSummary(), {80, false, false}));
  const auto at = std::find(lines.begin(), lines.end(), "1.1 Which tea ?");
  ASSERT_NE(at, lines.end());
  ASSERT_GE(lines.end() - at, 7);
  EXPECT_EQ((at - 2)->rfind("  No          3   37.5%  #", 0), 0u) << *(at - 2);
  EXPECT_EQ(at[1], "  Input, asked of 5 (a Yes to question 1), answered by 4");
  EXPECT_EQ(at[2].rfind("  Green       3   75.0%  #", 0), 0u) << at[2];
  EXPECT_EQ(at[3].rfind("  Black       1   25.0%  #", 0), 0u) << at[3];
  EXPECT_EQ(at[4], "");
  EXPECT_EQ(at[5], "1.2 A note");
  EXPECT_EQ(at[6], "  No answer asked");
}

// A respondent's text cannot reach the terminal as control characters, and
// a long one is cut to its column.
TEST(ReportText, AnswersAreShownNotObeyed) {
  QuestionSummary q = test::Question(1, QuestionType::kInput, "Say \x1b]0;title\x07 something");
  q.answered = 3;
  q.top = {{"\x1b[2J\x1b[31mred\xc2\x9b" "1m", 1},
           {"bad \xff byte", 1},
           {std::string(100, 'x'), 1}};
  const ReportSummary s = test::OneQuestion(q, 3);

  const std::string utf8 = RenderReportText(s, {80, true, true});
  const std::string plain = RenderReportText(s, {80, true, false});
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.find('\x07'), std::string::npos);
  EXPECT_EQ(plain.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(plain.find("1. Say \uFFFD]0;title\uFFFD something\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("  \uFFFD[2J\uFFFD[31mred\uFFFD1m"), std::string::npos) << plain;
  EXPECT_NE(plain.find("  bad \uFFFD byte "), std::string::npos) << plain;
  // The label column is a third of the width less the indent: 25 x's and the mark.
  EXPECT_NE(plain.find("  " + std::string(25, 'x') + "\u2026  1"), std::string::npos) << plain;
  // With colour, only the program's own renditions are escape sequences.
  std::string rest = utf8;
  for (const char* own : {"\x1b[1m", "\x1b[0m", "\x1b[32m", "\x1b[33m", "\x1b[36m"}) {
    for (std::size_t at; (at = rest.find(own)) != std::string::npos;) rest.erase(at, std::string(own).size());
  }
  EXPECT_EQ(rest, plain);

  const std::string ascii = RenderReportText(s, {80, false, false});
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(),
                          [](char c) { return c == '\n' || (c >= ' ' && c < 0x7f); }));
  EXPECT_NE(ascii.find("  " + std::string(25, 'x') + "~  1"), std::string::npos) << ascii;
}

TEST(ReportText, Percentages) {
  struct Case {
    std::int64_t part, whole;
    const char* shown;
  };
  // Halves round up at one decimal: 1/16 is 6.25% and shows as 6.3%, 1/2000 is 0.05% and shows as
  // 0.1%, while 1/2001 falls just below. Near the top, 99.9999% rounds to 100.0%. A whole of 0
  // gives 0.0% instead of a division by zero.
  for (const Case& c : {Case{1, 3, "33.3%"}, Case{2, 3, "66.7%"}, Case{1, 16, "6.3%"},
                        Case{1, 2000, "0.1%"}, Case{1, 2001, "0.0%"}, Case{5, 5, "100.0%"},
                        Case{0, 5, "0.0%"}, Case{1, 0, "0.0%"},
                        Case{999999, 1000000, "100.0%"}}) {
    EXPECT_EQ(ShowPercent(c.part, c.whole), c.shown) << c.part << "/" << c.whole;
  }
}

TEST(ReportText, ColourOnlyForATerminalWithoutNoColor) {
  EXPECT_TRUE(WantColour(true, nullptr));
  // An empty value counts as not set.
  EXPECT_TRUE(WantColour(true, ""));
  EXPECT_FALSE(WantColour(true, "1"));
  EXPECT_FALSE(WantColour(false, nullptr));
}

TEST(ReportText, TimesInUtc) {
  EXPECT_EQ(ShowTime("2026-12-22T08:15:02Z"), "2026-12-22 08:15:02 UTC");
  EXPECT_EQ(ShowTime("yesterday"), "yesterday");
}

}  // namespace
}  // namespace qx::survey
