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

// What the page adds when a running server shows it: when the answers were
// counted, and links to count them again and to download them.
struct ReportPageLinks {
  std::string counted;  // ISO 8601 UTC
  std::string reload;   // each a link's target
  std::string csv;
  std::string json;
};

// The report as one HTML page with inline style and SVG charts, no script,
// nothing fetched (links: the server's additions, or none).
std::string RenderReportHtml(const answers::ReportSummary& summary,
                             const ReportPageLinks* links = nullptr);

// The Content-Security-Policy that the page carries in its head: its one
// style (by its hash) and nothing else; a server sends it as the header.
std::string ReportPagePolicy();

// Colours only for a terminal, and not when NO_COLOR is set to something
// (no_color may be null).
bool WantColour(bool stdout_is_terminal, const char* no_color);

// How the report shows things, the same in both forms (a kind's title and
// a kept value are shown as the kind's row says: model/answer_kind.h).
// "2026-12-22T08:15:02Z" as "2026-12-22 08:15:02 UTC"; other texts as they are.
std::string ShowTime(std::string_view iso);
// part of whole with one decimal, rounded half up: "60.0%"; "0.0%" for
// an empty whole.
std::string ShowPercent(std::int64_t part, std::int64_t whole);
// A date bucket's label: its two digits with the rest of the date mask,
// "04-##-##".
std::string ShowDateBucket(std::string_view two_digits);
// A count with its noun: "1 response", "2 responses".
std::string ShowCount(std::int64_t n, std::string_view one, std::string_view many);
// "Input, answered by 3 of 5 responses (60.0%)".
std::string ShowAnswered(const answers::QuestionSummary& q, std::int64_t responses);
// What stands before a question's text: "3. ", or "3.2 " for an entry.
std::string ShowQuestionNumber(const answers::QuestionSummary& q);
// An entry's: "Input, asked of 8 (a Yes to question 3), answered by 7".
std::string ShowAsked(const answers::QuestionSummary& q);
// What the chart of most given answers leaves out: "and 4 other answers (2 different)".
std::string ShowOtherAnswers(const answers::QuestionSummary& q);
// "5 responses: 3 complete, 2 incomplete".
std::string ShowResponses(const answers::VersionSummary& v);
// "Invited: 3 (2 complete, 1 incomplete)": the responses begun through an
// invitation, shown only when there is one.
std::string ShowInvited(const answers::VersionSummary& v);
// "Version 2", with " (the file as it is now)" for the current one.
std::string ShowVersionTitle(const answers::VersionSummary& v);
// "1 other version is stored; --all reports every version."
std::string ShowVersionsNotShown(std::int64_t n);

}  // namespace qx::survey
