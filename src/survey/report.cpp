/*
 * Renders a report summary as lines of text and supplies the phrases that the HTML renderer uses
 * too, so both forms word things alike. RenderReportText makes one TextReport and hands it to
 * RenderVersion, which calls RenderQuestion for each question and entry; they append to its
 * buffer, and Take ends the work. Names, question texts and chart labels pass through ForTerminal
 * before they reach the buffer. Colour is added after that cleaning and after widths are measured.
 */
#include "survey/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "console/control_character.h"
#include "console/cp437.h"
#include "console/utf8.h"

namespace qx::survey {

using answers::QuestionSummary;
using answers::ReportSummary;
using answers::VersionSummary;

namespace {

// A text as the terminal may show it, with its width in columns: valid
// UTF-8 and no control characters (a respondent's text must not move the
// cursor or change colours), or ASCII stand-ins for a terminal without UTF-8.
struct Cells {
  // bytes may be longer than width, since one character can take several bytes; padding therefore
  // goes by width.
  std::string bytes;
  int width = 0;
};

// Each decoded character, and each byte that can't be decoded, counts as one column. Without UTF-8
// each of them also becomes exactly one byte.
Cells ForTerminal(std::string_view text, bool utf8) {
  Cells cells;
  while (!text.empty()) {
    const auto character = DecodeUtf8(text);
    char32_t cp = character ? character->code_point : 0xFFFD;
    const std::size_t length = character ? character->length : 1;
    // This has to come before the ASCII branch, which would otherwise pass ESC and other control
    // bytes straight to the terminal.
    if (IsControl(cp)) cp = 0xFFFD;
    if (cp < 0x80) {
      cells.bytes += static_cast<char>(cp);
    } else if (!utf8) {
      const auto code = UnicodeToCp437(cp);
      cells.bytes += code ? Cp437ToAscii(*code) : '?';
    } else if (cp == 0xFFFD) {
      // The constant is written instead of the source bytes, because those may be the malformed
      // byte or control character being replaced.
      cells.bytes += kUtf8Replacement;
    } else {
      cells.bytes += text.substr(0, length);
    }
    ++cells.width;
    text.remove_prefix(length);
  }
  return cells;
}

// The first columns of cells, marked as cut when it is wider.
Cells Cut(const Cells& cells, int columns, bool utf8) {
  if (cells.width <= columns) return cells;
  const std::string_view mark = utf8 ? "\u2026" : "~";
  // One column is kept for the mark, so columns must be at least 1. Cut to 5 columns, "abcdef"
  // becomes "abcd" and the mark.
  const int keep = columns - 1;
  std::size_t end = 0;
  for (int i = 0; i < keep; ++i) {
    ++end;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves past them and never splits
    // one. This relies on ForTerminal having produced valid UTF-8.
    while (end < cells.bytes.size() &&
           (static_cast<unsigned char>(cells.bytes[end]) & 0xC0u) == 0x80u) {
      ++end;
    }
  }
  return Cells{cells.bytes.substr(0, end) + std::string(mark), columns};
}

std::string Count(std::int64_t n) { return std::to_string(n); }

// The ECMA-48 renditions used.
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kReset = "\x1b[0m";

// label is held as it came; Chart cleans and cuts it. colour is a view and must outlive the row,
// as the constants above do.
struct BarRow {
  std::string label;
  std::int64_t count = 0;
  std::string_view colour;
};

class TextReport {
 public:
  explicit TextReport(const ReportLook& look)
      : width_(std::max(look.width, kMinReportWidth)), utf8_(look.utf8), colour_(look.colour) {}

  // Moves the buffer out, so it is the last call on a report.
  std::string Take() { return std::move(out_); }

  void Line(std::string_view text = {}) {
    out_ += text;
    out_ += '\n';
  }
  // A line of the program's own words holding a text from outside.
  std::string Shown(std::string_view text) const { return ForTerminal(text, utf8_).bytes; }
  // Escape sequences add bytes but no columns, so text is padded or measured before it comes here.
  // Without colour the text comes back unchanged.
  std::string Styled(std::string_view style, std::string_view text) const {
    if (!colour_ || text.empty()) return std::string(text);
    return std::string(style) + std::string(text) + std::string(kReset);
  }

  // Rows of label, count, share of whole and a bar as long as that share of
  // the bars' column (the column's full width is the whole).
  void Chart(const std::vector<BarRow>& rows, std::int64_t whole) {
    if (rows.empty()) return;
    std::vector<Cells> labels;
    int label_width = 10;
    std::int64_t largest = 0;
    for (const BarRow& row : rows) {
      labels.push_back(ForTerminal(row.label, utf8_));
      label_width = std::max(label_width, labels.back().width);
      largest = std::max(largest, row.count);
    }
    // The cap keeps long labels from squeezing out the bars. At the smallest width, 40, it is (40
    // - 2) / 3 = 12, still above the starting 10.
    label_width = std::min(label_width, (width_ - 2) / 3);
    const int count_width = static_cast<int>(Count(largest).size());
    // What remains after the indent, the two-blank gaps and 6 columns for the share, which fits
    // "100.0%". With width 80, labels of 10 and one-digit counts this leaves 55.
    const int bar_width = width_ - 2 - label_width - 2 - count_width - 2 - 6 - 2;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Cells label = Cut(labels[i], label_width, utf8_);
      std::string line = "  " + label.bytes + std::string(static_cast<std::size_t>(label_width - label.width), ' ');
      line += "  " + Pad(Count(rows[i].count), count_width);
      line += "  " + Pad(ShowPercent(rows[i].count, whole), 6);
      const std::string bar = Bar(rows[i].count, whole, bar_width);
      // The gap is added together with the bar, so a row with count 0 ends at its share, without
      // trailing blanks.
      if (!bar.empty()) line += "  " + Styled(rows[i].colour, bar);
      Line(line);
    }
  }

 private:
  static std::string Pad(const std::string& s, int width) {
    // Compares bytes, which equal columns here because the callers pass ASCII numbers. Longer
    // strings are returned whole.
    const auto w = static_cast<std::size_t>(width);
    return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
  }

  // count's share of whole over width columns, rounded half up: in eighths
  // of a column with block characters, in whole columns of '#' otherwise;
  // never nothing for a count above 0.
  std::string Bar(std::int64_t count, std::int64_t whole, int width) const {
    if (count <= 0 || whole <= 0 || width <= 0) return {};
    const std::int64_t steps = utf8_ ? 8 : 1;
    const std::int64_t full = steps * width;
    // Adding whole before dividing by twice whole rounds half up in integers. For 1 of 3 over 55
    // columns in UTF-8, full is 440 and n is (880 + 3) / 6 = 147: 18 full blocks and a
    // three-eighths block. The min keeps the bar within its column when count exceeds whole.
    std::int64_t n = (std::min(count, whole) * full * 2 + whole) / (whole * 2);
    n = std::max<std::int64_t>(n, 1);
    std::string bar;
    if (!utf8_) return std::string(static_cast<std::size_t>(n), '#');
    static constexpr std::string_view kEighths[] = {"", "\u258F", "\u258E", "\u258D",
                                                     "\u258C", "\u258B", "\u258A", "\u2589"};
    for (std::int64_t i = 0; i < n / 8; ++i) bar += "\u2588";
    bar += kEighths[n % 8];
    return bar;
  }

  int width_;
  bool utf8_;
  bool colour_;
  std::string out_;
};

// Writes q alone. Its entries are left to RenderVersion, which puts a blank line before each.
void RenderQuestion(TextReport& r, const QuestionSummary& q, std::int64_t responses) {
  r.Line(r.Styled(kBold, ShowQuestionNumber(q) + r.Shown(q.text)));
  if (q.kind == QuestionType::kNone) {
    r.Line("  No answer asked");
    return;
  }
  r.Line("  " + (q.entry != 0 ? ShowAsked(q) : ShowAnswered(q, responses)));
  // With no answers there is nothing to chart, and the lowest and highest values are not read.
  if (q.answered == 0) return;
  std::vector<BarRow> rows;
  switch (q.kind) {
    case QuestionType::kYesNo:
      rows = {{"Yes", q.yes, kGreen}, {"No", q.no, kRed}};
      r.Chart(rows, q.answered);
      break;
    case QuestionType::kDate:
      for (const answers::AnswerCount& bucket : q.buckets) {
        rows.push_back({ShowDateBucket(bucket.text), bucket.count, kCyan});
      }
      r.Chart(rows, q.answered);
      r.Line("  Lowest " + r.Shown(KindOf(q.kind).show(q.lowest)) + ", highest " +
             r.Shown(KindOf(q.kind).show(q.highest)));
      break;
    case QuestionType::kPhoneNumber:
    case QuestionType::kInput:
    case QuestionType::kOptional:
      for (const answers::AnswerCount& top : q.top) {
        rows.push_back({KindOf(q.kind).show(top.text), top.count, kCyan});
      }
      // Empty answers get their own row after the most given ones and are measured against the
      // same whole, q.answered.
      if (q.empty > 0) rows.push_back({"(left empty)", q.empty, kYellow});
      r.Chart(rows, q.answered);
      if (q.rest_answers > 0) r.Line("  " + ShowOtherAnswers(q));
      break;
    case QuestionType::kNone:
      break;
  }
}

void RenderVersion(TextReport& r, const VersionSummary& v) {
  const std::int64_t responses = v.responses();
  // Returns before the first and last times are used, as there is no response to take them from.
  if (responses == 0) {
    r.Line("No responses yet.");
    return;
  }
  r.Line(ShowResponses(v));
  r.Chart({{"Complete", v.complete, kGreen}, {"Incomplete", v.incomplete, kYellow}}, responses);
  if (v.invited() > 0) r.Line("  " + ShowInvited(v));
  r.Line("  First  " + r.Shown(ShowTime(v.first)));
  r.Line("  Last   " + r.Shown(ShowTime(v.last)));
  for (const QuestionSummary& q : v.questions) {
    r.Line();
    RenderQuestion(r, q, responses);
    for (const QuestionSummary& entry : q.entries) {
      r.Line();
      RenderQuestion(r, entry, responses);
    }
  }
}

}  // namespace

std::string ShowTime(std::string_view iso) {
  // The size is tested first, so both index reads are in range. Only the length, the 'T' and the
  // 'Z' are checked; a time with fractional seconds is longer and comes back unchanged.
  if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') {
    return std::string(iso.substr(0, 10)) + " " + std::string(iso.substr(11, 8)) + " UTC";
  }
  return std::string(iso);
}

std::string ShowPercent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "0.0%";
  // Works in tenths of a percent: 2 of 3 gives (4000 + 3) / 6 = 667, shown as "66.7%", and 1 of 16
  // gives 2016 / 32 = 63, shown as "6.3%". part is not capped at whole.
  const std::int64_t tenths = (part * 2000 + whole) / (whole * 2);
  return Count(tenths / 10) + "." + Count(tenths % 10) + "%";
}

std::string ShowDateBucket(std::string_view two_digits) {
  return FillMask(KindOf(QuestionType::kDate).mask, two_digits);
}

std::string ShowCount(std::int64_t n, std::string_view one, std::string_view many) {
  // Zero takes the plural: "0 responses".
  return Count(n) + " " + std::string(n == 1 ? one : many);
}

std::string ShowAnswered(const QuestionSummary& q, std::int64_t responses) {
  return std::string(KindOf(q.kind).title) + ", answered by " + Count(q.answered) + " of " +
         ShowCount(responses, "response", "responses") + " (" + ShowPercent(q.answered, responses) + ")";
}

std::string ShowQuestionNumber(const QuestionSummary& q) {
  // For an entry, q.number is the question it belongs to and q.entry its place there; entry 0
  // marks a question of its own. Both forms end in a blank, so the text can follow directly.
  if (q.entry != 0) return PlaceLabel({q.number, q.entry}) + " ";
  return Count(q.number) + ". ";
}

std::string ShowAsked(const QuestionSummary& q) {
  return std::string(KindOf(q.kind).title) + ", asked of " + Count(q.asked) + " (a Yes to question " +
         Count(q.number) + "), answered by " + Count(q.answered);
}

std::string ShowOtherAnswers(const QuestionSummary& q) {
  return "and " + ShowCount(q.rest_answers, "other answer", "other answers") + " (" + Count(q.rest_different) +
         " different)";
}

std::string ShowResponses(const VersionSummary& v) {
  return ShowCount(v.responses(), "response", "responses") + ": " + Count(v.complete) + " complete, " +
         Count(v.incomplete) + " incomplete";
}

std::string ShowInvited(const VersionSummary& v) {
  return "Invited: " + Count(v.invited()) + " (" + Count(v.invited_complete) + " complete, " +
         Count(v.invited_incomplete) + " incomplete)";
}

std::string ShowVersionTitle(const VersionSummary& v) {
  return "Version " + Count(v.version) + (v.current ? " (the file as it is now)" : "");
}

std::string ShowVersionsNotShown(std::int64_t n) {
  return ShowCount(n, "other version is", "other versions are") + " stored; --all reports every version.";
}

bool WantColour(bool stdout_is_terminal, const char* no_color) {
  // An empty NO_COLOR counts as not set. The null test must come before the pointer is read.
  return stdout_is_terminal && (no_color == nullptr || *no_color == '\0');
}

std::string RenderReportText(const ReportSummary& summary, const ReportLook& look) {
  TextReport r(look);
  // Cleaned before it is styled: the other way round, ForTerminal would replace the ESC of the
  // style itself.
  const std::string name = r.Shown(summary.name);
  // empty() is tested first because front() needs an element. With all_versions set, a version
  // without responses still gets its title and its own "No responses yet." line.
  if (summary.versions.empty() ||
      (!summary.all_versions && summary.versions.front().responses() == 0)) {
    r.Line(r.Styled(kBold, name) + ": no responses yet.");
  } else if (!summary.all_versions) {
    r.Line(r.Styled(kBold, name) + ", version " + Count(summary.versions.front().version));
    RenderVersion(r, summary.versions.front());
  } else {
    r.Line(r.Styled(kBold, name) + ", " +
           ShowCount(static_cast<std::int64_t>(summary.versions.size()), "version", "versions"));
    for (const VersionSummary& v : summary.versions) {
      r.Line();
      r.Line(r.Styled(kBold, ShowVersionTitle(v)));
      RenderVersion(r, v);
    }
  }
  // Stands outside the branches, so a current version without responses still points to the stored
  // older ones.
  if (summary.versions_not_shown > 0) {
    r.Line();
    r.Line(ShowVersionsNotShown(summary.versions_not_shown));
  }
  return r.Take();
}

}  // namespace qx::survey
