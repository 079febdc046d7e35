/*
 * Renders report summaries as HTML pages and checks what a strict XML parser reads back from them.
 * A page goes through Parse, and then either Collect flattens it into lists of names and texts or
 * CollectBars pairs each chart bar with its label. Both walkers copy what they need, so the parsed
 * tree is freed before a test looks at the result. Some checks search the raw page instead, where
 * the exact bytes or the nesting matter. The last two tests take the escaping function and the
 * style sheet by themselves.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "survey/html.h"
#include "survey/report.h"

namespace qx::survey {
namespace {

// Lets unique_ptr release the whole tree through libxml2. Nodes belong to the document, so no node
// pointer may outlive its Doc.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The page read by a strict XML parser: no recovery, nothing fetched.
Doc Parse(const std::string& page) {
  // The NOERROR and NOWARNING flags only silence libxml2's messages; a page that is not
  // well-formed still gives a null Doc, which the callers test for.
  return Doc(xmlReadMemory(page.data(), static_cast<int>(page.size()), "report.html", "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// The text of the node and all its descendants, with entities resolved: a cell written as
// &lt;b&gt; comes back as <b>. libxml2 allocates the result, so it is copied into s before being
// freed.
std::string Content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string s = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return s;
}

// What a page holds, in document order and with repeats kept, so that elements can be counted.
// Nesting is lost here.
struct PageFacts {
  std::vector<std::string> elements;
  std::vector<std::string> attributes;
  std::vector<std::string> cells;  // the text of each td
  std::vector<std::string> paragraphs;  // the text of each p
  std::vector<std::string> headings;    // "h2 Text" for each heading below the first level
  std::string title;
};

// Takes the node and its later siblings in the loop and their children by recursion, so a call
// with the root covers the page. Text and comment nodes are passed over; their text is reached
// through Content.
void Collect(const xmlNode* node, PageFacts& facts) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    facts.elements.push_back(Name(node));
    // libxml2 keeps xmlns declarations apart from the properties, so they do not turn up among the
    // attributes.
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      facts.attributes.push_back(reinterpret_cast<const char*>(a->name));
    }
    if (Name(node) == "td") facts.cells.push_back(Content(node));
    if (Name(node) == "p") facts.paragraphs.push_back(Content(node));
    if (Name(node) == "title") facts.title = Content(node);
    if (Name(node) == "h2" || Name(node) == "h3") facts.headings.push_back(Name(node) + " " + Content(node));
    Collect(node->children, facts);
  }
}

// A page that does not parse fails the test here but returns empty facts instead of stopping it,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
PageFacts Facts(const std::string& page) {
  Doc doc = Parse(page);
  PageFacts facts;
  if (doc == nullptr) {
    ADD_FAILURE() << "not well-formed: " << page;
    return facts;
  }
  Collect(xmlDocGetRootElement(doc.get()), facts);
  return facts;
}

// Matches a whole item, not a part of one.
bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ReportHtml, FixturePageIsWellFormedAndInert) {
  const std::string page = RenderReportHtml(test::FixtureSummary());
  const PageFacts facts = Facts(page);

  EXPECT_EQ(facts.title, "Answers to FIXTURE.QUE");
  // The respondent's markup is a cell's text, never an element.
  EXPECT_TRUE(Has(facts.cells, "<script>alert(1)</script>"));
  EXPECT_TRUE(Has(facts.cells, "CAF\u00c9 AU LAIT"));
  EXPECT_FALSE(Has(facts.elements, "script"));
  // The raw search also covers places the element list cannot show, such as a comment.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Nothing to fetch or run: no links, sources, handlers or frames.
  for (const std::string& attribute : facts.attributes) {
    EXPECT_NE(attribute, "href");
    EXPECT_NE(attribute, "src");
    // rfind with position 0 can only match at the start, so this catches names such as onclick but
    // not one with "on" further in.
    EXPECT_NE(attribute.rfind("on", 0), 0u) << attribute;
  }
  // The search stops before the hash itself, so a change to the style sheet does not break this
  // line.
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'sha256-"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  // A bar per row: the fixture's charts have 2 + 2 + 5 + 5 + 5 + 5 rows.
  EXPECT_EQ(std::count(facts.elements.begin(), facts.elements.end(), "svg"), 24);
  EXPECT_TRUE(Has(facts.cells, "83.3%"));
}

// Each chart's bar read back from the page: the share it is labelled with,
// the track's width and the bar's.
struct PageBar {
  std::string label;
  double track = 0;
  double bar = 0;
};

// Adds one PageBar for each svg, in document order, and does not look for further charts inside
// it. A drawing without a bar rect is still listed, with a width of 0, so the row indexes in the
// tests hold.
void CollectBars(const xmlNode* node, std::vector<PageBar>& bars) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (Name(node) != "svg") {
      CollectBars(node->children, bars);
      continue;
    }
    PageBar bar;
    xmlChar* label = xmlGetProp(node, reinterpret_cast<const xmlChar*>("aria-label"));
    bar.label = label != nullptr ? reinterpret_cast<const char*>(label) : "";
    xmlFree(label);
    for (const xmlNode* rect = node->children; rect != nullptr; rect = rect->next) {
      if (rect->type != XML_ELEMENT_NODE || Name(rect) != "rect") continue;
      xmlChar* width = xmlGetProp(rect, reinterpret_cast<const xmlChar*>("width"));
      xmlChar* cls = xmlGetProp(rect, reinterpret_cast<const xmlChar*>("class"));
      const double value = std::stod(reinterpret_cast<const char*>(width));
      // A rect whose class is exactly "track" is the background; one with another class, or none,
      // is taken as the bar.
      const bool track = cls != nullptr && std::string(reinterpret_cast<const char*>(cls)) == "track";
      (track ? bar.track : bar.bar) = value;
      xmlFree(width);
      xmlFree(cls);
    }
    bars.push_back(bar);
  }
}

std::vector<PageBar> Bars(const std::string& page) {
  std::vector<PageBar> bars;
  Doc doc = Parse(page);
  if (doc == nullptr) {
    ADD_FAILURE() << "not well-formed";
    return bars;
  }
  CollectBars(xmlDocGetRootElement(doc.get()), bars);
  return bars;
}

// A bar is as long as its share of the full track, which is 100 %.
TEST(ReportHtml, BarsAreSharesOfTheTrack) {
  const std::vector<PageBar> fixture = Bars(RenderReportHtml(test::FixtureSummary()));
  // Stops the test on a wrong count, because fixture[0] is read below.
  ASSERT_EQ(fixture.size(), 24u);
  for (const PageBar& bar : fixture) {
    EXPECT_EQ(bar.track, 100.0) << bar.label;
    ASSERT_TRUE(bar.label.ends_with("%")) << bar.label;
    // stod reads the number and ignores the percent sign. The bar must have the rounded share: for
    // 10 of 12 that is 83.3, and a width of 83.3333 would fail.
    EXPECT_DOUBLE_EQ(bar.bar, std::stod(bar.label)) << bar.label;
  }
  EXPECT_EQ(fixture[0].label, "83.3%");  // Complete, 10 of 12

  answers::QuestionSummary q = test::Question(1, QuestionType::kYesNo, "Tea ?");
  q.answered = 8;
  q.yes = 5;
  q.no = 3;
  // All 8 responses are complete, giving 100 and 0; 5 / 8 is 62.5 and 3 / 8 is 37.5. The
  // Incomplete row keeps its svg although its share is zero.
  const std::vector<PageBar> tea = Bars(RenderReportHtml(test::OneQuestion(q, 8)));
  ASSERT_EQ(tea.size(), 4u);  // Complete, Incomplete, Yes, No
  EXPECT_EQ(tea[0].bar, 100.0);
  EXPECT_EQ(tea[1].bar, 0.0);
  EXPECT_EQ(tea[2].bar, 62.5);
  EXPECT_EQ(tea[3].bar, 37.5);
}

TEST(ReportHtml, InvitedResponsesAreShownOnlyWhenThereAreSome) {
  const auto invited_note = [](const PageFacts& facts) {
    return std::count_if(facts.paragraphs.begin(), facts.paragraphs.end(),
                         [](const std::string& p) { return p.rfind("Invited", 0) == 0; });
  };
  const PageFacts invited = Facts(RenderReportHtml(test::InvitedFixtureSummary()));
  // The fixture's 12 responses, 10 of them complete, and the 3 invited ones, 2 of them complete,
  // add up to 15 and 12.
  EXPECT_TRUE(Has(invited.paragraphs, "15 responses: 12 complete, 3 incomplete"));
  EXPECT_TRUE(Has(invited.paragraphs, "Invited: 3 (2 complete, 1 incomplete)"));
  EXPECT_EQ(invited_note(invited), 1);
  EXPECT_EQ(invited_note(Facts(RenderReportHtml(test::FixtureSummary()))), 0);
}

// An entry's section stands inside its question's, headed one level below.
TEST(ReportHtml, EntriesAreSectionsOfTheirQuestion) {
  const std::string page = RenderReportHtml(test::EntriesSummary());
  const PageFacts facts = Facts(page);
  EXPECT_EQ(facts.headings, (std::vector<std::string>{"h2 1. Tea ?", "h3 1.1 Which tea ?", "h3 1.2 A note"}));
  EXPECT_TRUE(Has(facts.paragraphs, "Input, asked of 5 (a Yes to question 1), answered by 4"));
  // Green has 3 of the 4 answers. Shares are of those who answered, not of the 5 who were asked,
  // which would give 60.0%.
  EXPECT_TRUE(Has(facts.cells, "75.0%"));
  const std::size_t entry = page.find("<h3>1.1 Which tea ?</h3>");
  ASSERT_NE(entry, std::string::npos);
  // The first double closing after entry 1.1 ends the last entry and the question together. Had
  // the question ended before entry 1.2, that pair would come before its heading.
  EXPECT_LT(page.find("<h3>1.2 A note</h3>"), page.find("</section>\n</section>", entry));
  EXPECT_EQ(std::count(facts.elements.begin(), facts.elements.end(), "svg"), 6);  // 2 + 2 + 2
}

TEST(ReportHtml, HostileTextsKeepThePageWellFormed) {
  answers::QuestionSummary q = test::Question(1, QuestionType::kOptional, "Q \"1\" & 'two' </h2><b>");
  q.answered = 4;
  q.empty = 1;
  // Control characters, bytes that are not UTF-8, an encoded surrogate and U+FFFE are all
  // forbidden in XML, so one of them left in the page would make Facts fail.
  q.top = {{"\x1b[31m\x01 bad \xff\xfe \xed\xa0\x80 end", 1},
           {"]]> <!-- --> <![CDATA[ x ]]>", 1},
           {"\xef\xbf\xbe", 1}};
  answers::VersionSummary v;
  v.complete = 4;
  v.questions = {q};
  answers::ReportSummary s;
  s.name = "<EVIL>&.QUE";
  s.versions = {v};
  const std::string page = RenderReportHtml(s);
  const PageFacts facts = Facts(page);
  // The parser undoes the escaping, so the name must come back exactly as it was given.
  EXPECT_EQ(facts.title, "Answers to <EVIL>&.QUE");
  EXPECT_TRUE(Has(facts.cells, "]]> <!-- --> <![CDATA[ x ]]>"));
  EXPECT_FALSE(Has(facts.elements, "b"));
  EXPECT_FALSE(Has(facts.elements, "EVIL"));
}

TEST(Html, EscapeHtml) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Each byte that is not part of valid UTF-8 gets its own replacement mark, so the three-byte
  // surrogate gives three. A well-formed but unwanted character gets one mark however long it is:
  // \xc2\x85 gives one. Tab and line feed stay, and an ampersand is escaped even where the text
  // already looks like an entity.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"<a href='x'>&amp;\"</a>", "&lt;a href=&#39;x&#39;&gt;&amp;amp;&quot;&lt;/a&gt;"},
      {"caf\u00e9 \u2588 \U0001F600", "caf\u00e9 \u2588 \U0001F600"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b[31m\r\x7f\xc2\x85", "\uFFFD[31m\uFFFD\uFFFD\uFFFD"},  // controls
      {"\xff\xc3", "\uFFFD\uFFFD"},                                 // not UTF-8, cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},                                 // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},                       // a surrogate
      {"\xef\xbf\xbe\xef\xbf\xbf", "\uFFFD\uFFFD"},                 // noncharacters
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
}

TEST(Html, StyleStandsInsideAStyleElement) {
  // The style is put into the page unescaped, so an end tag inside it would close the element
  // early.
  EXPECT_EQ(PageStyle().find("</"), std::string_view::npos);
  EXPECT_NE(PageStyle().find("@media print"), std::string_view::npos);
}

}  // namespace
}  // namespace qx::survey
