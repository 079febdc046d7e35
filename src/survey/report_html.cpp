// The report as one self-contained page: inline style, an SVG bar per row,
// no script and nothing fetched (the page's own policy forbids both). Every
// text from outside goes through EscapeHtml. The markup is also well-formed
// XML, so that a strict parser reads it as a browser does.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "answers/digest.h"
#include "survey/base64.h"
#include "survey/html.h"
#include "survey/report.h"

namespace qx::survey {

using answers::QuestionSummary;
using answers::ReportSummary;
using answers::VersionSummary;

namespace {

// label is plain text, not markup; Chart escapes it when it writes the row.
struct HtmlRow {
  std::string label;
  std::int64_t count = 0;
  bool alt = false;  // drawn in the second colour
};

std::string Count(std::int64_t n) { return std::to_string(n); }

// The page's policy allows its one style element by the SHA-256 of its
// text, in base64, and nothing else at all.
std::string StyleSource(std::string_view style) {
  // The hash must be taken over exactly the bytes between the style tags. A browser drops the
  // style sheet if even a blank differs.
  return "'sha256-" + Base64(answers::Sha256(style), Base64Alphabet::kStandard) + "'";
}

// The text of the page's style element.
std::string PageStyleElement() { return "\n" + std::string(PageStyle()); }

// Collects the page in one buffer. Raw appends markup unescaped and is for the program's own
// strings; anything from outside goes through Text, or through Element and Chart, which call it.
class HtmlReport {
 public:
  std::string Take() { return std::move(out_); }
  void Raw(std::string_view markup) { out_ += markup; }
  void Text(std::string_view text) { AppendEscapedHtml(out_, text); }
  // Only text is escaped; tag and cls are written as they are and must be literals of the program.
  // An empty cls leaves the attribute out.
  void Element(std::string_view tag, std::string_view cls, std::string_view text) {
    out_ += "<";
    out_ += tag;
    if (!cls.empty()) {
      out_ += " class=\"";
      out_ += cls;
      out_ += "\"";
    }
    out_ += ">";
    Text(text);
    out_ += "</";
    out_ += tag;
    out_ += ">\n";
  }

  void Chart(std::string_view heading, const std::vector<HtmlRow>& rows, std::int64_t whole) {
    if (rows.empty()) return;
    Raw("<table>\n<thead><tr><th>");
    Text(heading);
    Raw("</th><th class=\"num\">Count</th><th class=\"num\">Share</th>"
        "<th><span class=\"unseen\">Bar</span></th></tr></thead>\n<tbody>\n");
    for (const HtmlRow& row : rows) {
      const std::string share = ShowPercent(row.count, whole);
      Raw("<tr><td class=\"label\">");
      Text(row.label);
      Raw("</td><td class=\"num\">" + Count(row.count) + "</td><td class=\"num\">" + share +
          "</td><td class=\"bar\">");
      // The row's share of whole, in tenths of a percent of the track's
      // width: the full track is the whole.
      const std::int64_t part = std::min(row.count, whole);
      // The same rounding as ShowPercent, so bar and label agree: 2 of 3 gives 667 and a width of
      // "66.7" in a viewBox 100 wide. The test of whole avoids dividing by zero.
      const std::int64_t tenths = whole > 0 ? (part * 2000 + whole) / (whole * 2) : 0;
      // share can go in unescaped, since ShowPercent builds it from digits, a point and a percent
      // sign. preserveAspectRatio "none" lets the drawing stretch to the width of its cell.
      Raw("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"bar\" viewBox=\"0 0 100 10\" "
          "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + share + "\">"
          "<rect class=\"track\" width=\"100\" height=\"10\"/>"
          "<rect" + std::string(row.alt ? " class=\"alt\"" : "") + " width=\"" +
          Count(tenths / 10) + "." + Count(tenths % 10) + "\" height=\"10\"/></svg></td></tr>\n");
    }
    Raw("</tbody>\n</table>\n");
  }

 private:
  std::string out_;
};

// A question's section, with its entries' sections inside it, each headed
// one level below.
void RenderQuestion(HtmlReport& h, const QuestionSummary& q, std::int64_t responses) {
  // Each path out of this function must close the section opened here, or the nesting of the page
  // breaks.
  h.Raw("<section>\n");
  h.Element(q.entry != 0 ? "h3" : "h2", "", ShowQuestionNumber(q) + q.text);
  if (q.kind == QuestionType::kNone) {
    h.Element("p", "muted", "No answer asked");
    // A question that asks for no answer can still have entries, so they are rendered before the
    // early return.
    for (const QuestionSummary& entry : q.entries) RenderQuestion(h, entry, responses);
    h.Raw("</section>\n");
    return;
  }
  h.Element("p", "muted", q.entry != 0 ? ShowAsked(q) : ShowAnswered(q, responses));
  // Guards the charts only; the entries below are rendered even when nobody answered q.
  if (q.answered > 0) {
    std::vector<HtmlRow> rows;
    switch (q.kind) {
      case QuestionType::kYesNo:
        h.Chart("Answer", {{"Yes", q.yes, false}, {"No", q.no, true}}, q.answered);
        break;
      case QuestionType::kDate:
        for (const answers::AnswerCount& bucket : q.buckets) {
          rows.push_back({ShowDateBucket(bucket.text), bucket.count, false});
        }
        h.Chart("First two digits", rows, q.answered);
        h.Element("p", "note", "Lowest " + KindOf(q.kind).show(q.lowest) + ", highest " +
                                   KindOf(q.kind).show(q.highest));
        break;
      case QuestionType::kPhoneNumber:
      case QuestionType::kInput:
      case QuestionType::kOptional:
        for (const answers::AnswerCount& top : q.top) {
          // show's result is still unescaped text; Chart escapes it, so escaping it here would
          // show the references to the reader.
          rows.push_back({KindOf(q.kind).show(top.text), top.count, false});
        }
        if (q.empty > 0) rows.push_back({"(left empty)", q.empty, true});
        h.Chart("Answer", rows, q.answered);
        if (q.rest_answers > 0) h.Element("p", "note", ShowOtherAnswers(q));
        break;
      case QuestionType::kNone:
        break;
    }
  }
  for (const QuestionSummary& entry : q.entries) RenderQuestion(h, entry, responses);
  h.Raw("</section>\n");
}

void RenderVersion(HtmlReport& h, const VersionSummary& v) {
  const std::int64_t responses = v.responses();
  h.Raw("<section>\n");
  if (responses == 0) {
    h.Element("p", "", "No responses yet.");
    h.Raw("</section>\n");
    return;
  }
  h.Element("p", "", ShowResponses(v));
  h.Chart("Responses", {{"Complete", v.complete, false}, {"Incomplete", v.incomplete, true}},
          responses);
  if (v.invited() > 0) h.Element("p", "note", ShowInvited(v));
  h.Element("p", "note", "First " + ShowTime(v.first) + ", last " + ShowTime(v.last));
  // Closed before the questions, which makes their sections siblings of this one. The style sheet
  // indents a section inside a section, and that look is thus left to the entries.
  h.Raw("</section>\n");
  for (const QuestionSummary& q : v.questions) RenderQuestion(h, q, responses);
}

}  // namespace

std::string ReportPagePolicy() {
  // base-uri and form-action are named because default-src does not cover them. The string holds
  // single quotes but no double ones, so it fits unescaped into the content attribute of the
  // page's meta element.
  return "default-src 'none'; style-src " + StyleSource(PageStyleElement()) +
         "; base-uri 'none'; form-action 'none'";
}

std::string RenderReportHtml(const ReportSummary& summary, const ReportPageLinks* links) {
  HtmlReport h;
  const std::string style = PageStyleElement();
  // The policy's meta element stands ahead of the style element, because a policy given this way
  // governs only what follows it.
  h.Raw("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        "<meta charset=\"utf-8\"/>\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + ReportPagePolicy() +
        "\"/>\n<title>");
  h.Text("Answers to " + summary.name);
  h.Raw("</title>\n<style>");
  // Written raw: browsers don't decode character references inside a style element, so escaping
  // the quotes around font names would spoil the CSS and no longer match the hash.
  h.Raw(style);
  h.Raw("</style>\n</head>\n<body>\n<main>\n");
  h.Element("h1", "", "Answers to " + summary.name);
  if (links != nullptr) {
    h.Raw("<p class=\"note\">Counted at ");
    h.Text(ShowTime(links->counted));
    h.Raw(". <a href=\"");
    // Link targets are escaped as well, so that an ampersand or a quote in one can't end the
    // attribute or be read as a reference.
    h.Text(links->reload);
    h.Raw("\">Count again</a> for the answers given since.</p>\n<p>Download the answers: <a href=\"");
    h.Text(links->csv);
    h.Raw("\">CSV</a>, <a href=\"");
    h.Text(links->json);
    h.Raw("\">JSON</a></p>\n");
  }
  // The same three cases as in RenderReportText, with empty() again guarding front(). A change to
  // one should be made in the other, or the two forms will disagree.
  if (summary.versions.empty() ||
      (!summary.all_versions && summary.versions.front().responses() == 0)) {
    h.Element("p", "", "No responses yet.");
  } else if (!summary.all_versions) {
    h.Element("p", "muted", "Version " + Count(summary.versions.front().version));
    RenderVersion(h, summary.versions.front());
  } else {
    h.Element("p", "muted",
              ShowCount(static_cast<std::int64_t>(summary.versions.size()), "version", "versions"));
    for (const VersionSummary& v : summary.versions) {
      h.Element("h2", "version", ShowVersionTitle(v));
      RenderVersion(h, v);
    }
  }
  if (summary.versions_not_shown > 0) {
    h.Element("p", "note", ShowVersionsNotShown(summary.versions_not_shown));
  }
  h.Raw("</main>\n</body>\n</html>\n");
  return h.Take();
}

}  // namespace qx::survey
