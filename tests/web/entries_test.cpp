// A question's entries on the web: asked after a Yes, passed over after a
// No, each on a page of its own; Back from the first returns to its
// question, and a No in place of the Yes takes their answers out.

#include <gtest/gtest.h>

#include "web_fixture.h"

namespace qx::web::testing {
namespace {

bool Has(const Response& response, std::string_view text) {
  return response.body.find(text) != std::string::npos;
}

using EntryAnswers = std::vector<std::vector<std::optional<std::string>>>;

class EntriesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    survey_ = WithEntries();
    Open({});
  }
};

TEST_F(EntriesTest, AYesGoesThroughTheEntriesEachOnAPageOfItsOwn) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  struct Step {
    std::string place;
    std::string sent;
    std::string progress;
    std::string back;  // the Back link's target, none on the first page
    std::string button;
    std::string next;
  };
  const Step steps[] = {
      {"1", "Y", "Question 1 of 3", "", "Next", "/q/1.1"},
      {"1.1", "Green", "Question 1.1 of 3", "/q/1", "Next", "/q/1.2"},
      {"1.2", "", "Question 1.2 of 3", "/q/1.1", "Next", "/q/1.3"},
      {"1.3", "", "Question 1.3 of 3", "/q/1.2", "Next", "/q/2"},
      {"2", "Ann", "Question 2 of 3", "/q/1.3", "Next", "/q/3"},
      // The last question goes on to its entry after a Yes.
      {"3", "Y", "Question 3 of 3", "/q/2", "Next", "/q/3.1"},
      {"3.1", "12-31-99", "Question 3.1 of 3", "/q/3", "Finish", "/done"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.place);
    const Response page = Get(browser, "/q/" + step.place);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(Has(page, "<p class=\"progress\">" + step.progress + "</p>"));
    EXPECT_TRUE(Has(page, "<form method=\"post\" action=\"/q/" + step.place + "\">"));
    EXPECT_EQ(Has(page, "\">Back</a>"), !step.back.empty());
    if (!step.back.empty()) {
      EXPECT_TRUE(Has(page, "<a href=\"" + step.back + "\">Back</a>"));
    }
    EXPECT_TRUE(Has(page, ">" + step.button + "</button>"));
    EXPECT_EQ(Answer(browser, step.place, step.sent).Header("Location"), step.next);
  }
  EXPECT_EQ(Get(browser, "/q/1.1").Header("Location"), "/done");
  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].complete);
  EXPECT_EQ(records[0].answers, (std::vector<std::optional<std::string>>{"Y", "Ann", "Y"}));
  EXPECT_EQ(records[0].entry_answers, (EntryAnswers{{"Green", std::nullopt, ""}, {}, {"123199"}}));
}

TEST_F(EntriesTest, ANoPassesTheEntriesOverAndTheyAreNeitherShownNorTaken) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "N").Header("Location"), "/q/2");
  // No entry of question 1 is on the way now.
  EXPECT_EQ(Get(browser, "/q/1.1").Header("Location"), "/q/2");
  EXPECT_EQ(Answer(browser, "1.1", "Green").Header("Location"), "/q/2");
  const Response second = Get(browser, "/q/2");
  EXPECT_TRUE(Has(second, "<a href=\"/q/1\">Back</a>"));
  ASSERT_EQ(Answer(browser, 2, "Ann").Header("Location"), "/q/3");
  // A No to the last question finishes.
  ASSERT_EQ(Answer(browser, 3, "N").Header("Location"), "/done");
  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].complete);
  EXPECT_EQ(records[0].answers, (std::vector<std::optional<std::string>>{"N", "Ann", "N"}));
  EXPECT_EQ(records[0].entry_answers, (EntryAnswers{{std::nullopt, std::nullopt, std::nullopt}, {}, {std::nullopt}}));
}

// Back from the first entry is its question; a No sent there in place of
// the Yes takes the entries' answers out with it, and a Yes again asks
// them afresh. The respondent who comes back goes on where they left.
TEST_F(EntriesTest, ANoInPlaceOfTheYesTakesTheEntriesAnswersOut) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "Y").Header("Location"), "/q/1.1");
  ASSERT_EQ(Answer(browser, "1.1", "Green").Header("Location"), "/q/1.2");
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/q/1.2");
  ASSERT_EQ(Answer(browser, "1.2", "").Header("Location"), "/q/1.3");
  ASSERT_EQ(Answer(browser, "1.3", "Oat").Header("Location"), "/q/2");
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/q/2");

  // A Yes sent again keeps them, and shows the one kept.
  ASSERT_EQ(Answer(browser, 1, "Y").Header("Location"), "/q/1.1");
  EXPECT_TRUE(Has(Get(browser, "/q/1.1"), "value=\"Green\">"));
  EXPECT_EQ(Responses().at(0).entry_answers[0], (std::vector<std::optional<std::string>>{"Green", std::nullopt, "Oat"}));

  EXPECT_TRUE(Has(Get(browser, "/q/1.1"), "<a href=\"/q/1\">Back</a>"));
  ASSERT_EQ(Answer(browser, 1, "N").Header("Location"), "/q/2");
  EXPECT_EQ(Responses().at(0).answers[0], "N");
  EXPECT_EQ(Responses().at(0).entry_answers[0],
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/q/2");

  ASSERT_EQ(Answer(browser, 1, "Y").Header("Location"), "/q/1.1");
  const Response again = Get(browser, "/q/1.1");
  EXPECT_TRUE(Has(again, "value=\"\">")) << again.body;
  // The way on waits at the first entry, now unanswered.
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/q/1.1");
  EXPECT_EQ(Get(browser, "/q/2").Header("Location"), "/q/1.1");
}

TEST_F(EntriesTest, AnEntryPathIsItsPlaceByTheGrammar) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "Y").status, 303);
  for (const std::string path : {"/q/1.0", "/q/1.01", "/q/1.", "/q/.1", "/q/1.4", "/q/2.1", "/q/1.1.1",
                                  "/q/1.+1", "/q/1.1x", "/q/3.2", "/q/1,1"}) {
    EXPECT_EQ(Get(browser, path).status, 404) << path;
  }
  EXPECT_EQ(Get(browser, "/q/1.3").Header("Location"), "/q/1.1") << "not before the entries before it";
  EXPECT_EQ(Get(browser, "/q/1.1").status, 200);
}

}  // namespace
}  // namespace qx::web::testing
