#pragma once
// The report of a questionnaire's answers: the summary (answers/
// report_queries.h) as text for a terminal or a pipe, and as one
// self-contained web page. Both are pure functions of the summary.

#include <cstdint>
#include <string>
#include <string_view>

#include "answers/report_queries.h"
#include "answers/store.h"

namespace qx::survey {

struct ReportLook {
  int width = 80;       // columns; narrower than kMinReportWidth is taken as that
  bool utf8 = true;     // block characters and UTF-8 texts, else '#' and ASCII
  bool colour = false;  // ECMA-48 colours and bold
};

inline constexpr int kMinReportWidth = 40;

// The report as lines of text, each ending in LF, with no trailing blanks.
std::string RenderReportText(const answers::ReportSummary& summary, const ReportLook& look);

// The report as one HTML page with inline style and SVG charts, no script,
// nothing fetched.
std::string RenderReportHtml(const answers::ReportSummary& summary);

// Colours only for a terminal, and not when NO_COLOR is set to something
// (no_color may be null).
bool WantColour(bool stdout_is_terminal, const char* no_color);

// How the report shows things, the same in both forms:
// "Yes or No", "Phone Number", "Input", "Optional", "Date", "No answer".
std::string_view KindTitle(answers::Kind kind);
// A kept value as a respondent saw it: "###-###-####" for ten phone digits,
// "##-##-##" for six date digits, else the value itself.
std::string ShowAnswer(answers::Kind kind, std::string_view value);
// "2026-12-22T08:15:02Z" as "2026-12-22 08:15:02 UTC"; other texts as they are.
std::string ShowTime(std::string_view iso);
// part of whole with one decimal, rounded half up: "60.0%"; "0.0%" for
// an empty whole.
std::string ShowPercent(std::int64_t part, std::int64_t whole);
// A date bucket's label: its two digits with the rest of the mask, "04-##-##".
std::string ShowDateBucket(std::string_view two_digits);

}  // namespace qx::survey
