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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns of a line of UTF-8 without escape sequences.
int Columns(const std::string& line) {
  return static_cast<int>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

ReportSummary OneQuestion(QuestionSummary q, std::int64_t responses = 1) {
  VersionSummary v;
  v.version = 1;
  v.current = true;
  v.complete = responses;
  v.first = "2026-12-22T08:00:00Z";
  v.last = "2026-12-22T08:00:45Z";
  v.questions = {std::move(q)};
  ReportSummary s;
  s.name = "ONE.QUE";
  s.versions = {v};
  return s;
}

struct GoldenCase {
  const char* file;
  ReportLook look;
};

TEST(ReportText, FixtureAtEightyColumns) {
  const ReportSummary summary = test::FixtureSummary();
  for (const GoldenCase& c : {GoldenCase{"fixture-80.txt", {80, true, false}},
                              GoldenCase{"fixture-80-colour.txt", {80, true, true}},
                              GoldenCase{"fixture-80-ascii.txt", {80, false, false}}}) {
    EXPECT_EQ(RenderReportText(summary, c.look), test::ReadGolden(c.file)) << c.file;
  }
}

TEST(ReportText, BarsFillTheWidth) {
  const ReportSummary summary = test::FixtureSummary();
  for (int width : {20, 40, 80, 132, 300}) {
    const int expected = std::max(width, kMinReportWidth);
    int widest = 0;
    for (const std::string& line : Lines(RenderReportText(summary, {width, true, false}))) {
      if (line.find("\u2588") == std::string::npos) continue;  // not a chart row
      EXPECT_LE(Columns(line), expected) << width << ": " << line;
      widest = std::max(widest, Columns(line));
    }
    // The largest count of a chart reaches the last column.
    EXPECT_EQ(widest, expected) << width;
  }
}

TEST(ReportText, InvitedResponsesFollowTheResponsesChart) {
  for (const ReportLook& look : {ReportLook{80, true, false}, ReportLook{40, false, true}}) {
    const std::vector<std::string> lines =
        Lines(RenderReportText(test::InvitedFixtureSummary(), look));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "15 responses: 12 complete, 3 incomplete");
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
  ReportSummary unanswered = OneQuestion(test::Question(1, QuestionType::kYesNo, "Ready ?"), 0);
  unanswered.versions_not_shown = 2;
  EXPECT_EQ(RenderReportText(unanswered, {}),
            "ONE.QUE: no responses yet.\n\n"
            "2 other versions are stored; --all reports every version.\n");
}

TEST(ReportText, EveryVersionUnderItsOwnHeading) {
  ReportSummary s = OneQuestion(test::Question(1, QuestionType::kNone, "Hello"));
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

// A respondent's text cannot reach the terminal as control characters, and
// a long one is cut to its column.
TEST(ReportText, AnswersAreShownNotObeyed) {
  QuestionSummary q = test::Question(1, QuestionType::kInput, "Say \x1b]0;title\x07 something");
  q.answered = 3;
  q.top = {{"\x1b[2J\x1b[31mred\xc2\x9b" "1m", 1},
           {"bad \xff byte", 1},
           {std::string(100, 'x'), 1}};
  const ReportSummary s = OneQuestion(q, 3);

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
  for (const Case& c : {Case{1, 3, "33.3%"}, Case{2, 3, "66.7%"}, Case{1, 16, "6.3%"},
                        Case{1, 2000, "0.1%"}, Case{1, 2001, "0.0%"}, Case{5, 5, "100.0%"},
                        Case{0, 5, "0.0%"}, Case{1, 0, "0.0%"},
                        Case{999999, 1000000, "100.0%"}}) {
    EXPECT_EQ(ShowPercent(c.part, c.whole), c.shown) << c.part << "/" << c.whole;
  }
}

TEST(ReportText, ColourOnlyForATerminalWithoutNoColor) {
  EXPECT_TRUE(WantColour(true, nullptr));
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
