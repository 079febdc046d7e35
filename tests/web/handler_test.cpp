// The web form in-process: the handler over a real SQLite file.

#include <gtest/gtest.h>

#include <filesystem>

#include "answers/web_queries.h"
#include "survey/report.h"
#include "web/form.h"
#include "web/token.h"
#include "web_fixture.h"

namespace qx::web::testing {
namespace {

// Looks for the exact bytes, so the texts passed in must be written as they stand in the HTML,
// with its quotes and escapes.
bool Has(const Response& response, std::string_view text) {
  return response.body.find(text) != std::string::npos;
}

// Follows one respondent from the first page to the thank-you page, then reads the database to
// compare what was kept with what was typed.
TEST_F(WebTest, ARespondentGoesThroughEveryPage) {
  Browser browser;
  const Response start = Get(browser, "/");
  EXPECT_EQ(start.status, 200);
  EXPECT_TRUE(Has(start, "<h1>EVERY</h1>"));
  EXPECT_TRUE(Has(start, "6 questions"));
  EXPECT_TRUE(browser.token.empty()) << "the first page alone begins nothing";
  EXPECT_TRUE(Responses().empty());

  // Beginning hands out the cookie but stores no response yet; one appears only when the first
  // answer is kept.
  const Response begun = Send(browser, "POST", "/start");
  EXPECT_EQ(begun.status, 303);
  EXPECT_EQ(begun.Header("Location"), "/q/1");
  const std::string cookie = begun.Header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos) << cookie;
  // This browser speaks plain http, where a cookie marked Secure would not be sent back and the
  // respondent would lose their place.
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
  EXPECT_TRUE(IsTokenShaped(browser.token));

  // One text for each question, question n at sent[n - 1]. The phone number and the date are typed
  // with separators to show that these are dropped when kept.
  const char* sent[] = {"N", "555 123 4567", "", "Zo\xC3\xAB", "", "12.22.26"};
  for (int n = 1; n <= 6; ++n) {
    const Response page = Get(browser, "/q/" + std::to_string(n));
    ASSERT_EQ(page.status, 200) << n;
    EXPECT_TRUE(Has(page, "Question " + std::to_string(n) + " of 6")) << n;
    // A question page can show a kept answer, so no cache may hold on to it.
    EXPECT_EQ(page.Header("Cache-Control"), "no-store");
    EXPECT_TRUE(Has(page, n == 6 ? ">Finish</button>" : ">Next</button>")) << n;
    const Response answered = Answer(browser, n, sent[n - 1]);
    ASSERT_EQ(answered.status, 303) << n;
    // Each answer is met with a redirect, so reloading the next page sends nothing again: question
    // 5 leads to /q/6, question 6 to /done.
    EXPECT_EQ(answered.Header("Location"), n == 6 ? "/done" : "/q/" + std::to_string(n + 1));
  }
  const Response done = Get(browser, "/done");
  EXPECT_EQ(done.status, 200);
  EXPECT_TRUE(Has(done, "Thank you"));
  EXPECT_TRUE(Has(done, "are kept"));

  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].complete);
  EXPECT_FALSE(records[0].invitation.has_value());
  // "555 123 4567" is kept as 5551234567 and "12.22.26" as 122226. Question 3 has no value at all,
  // while question 5, left empty, has an empty one; the response is complete with both.
  const std::vector<std::optional<std::string>> expected = {
      "N", "5551234567", std::nullopt, "Zo\xC3\xAB", "", "122226"};
  EXPECT_EQ(records[0].answers, expected);
}

TEST_F(WebTest, AWrongAnswerComesBackWithItsTextAndAMessage) {
  struct Case {
    int question;
    std::string sent;
    std::string_view message;
  };
  // The near misses: 555-1234 has 7 digits and 555-123-45678 has 11, where 10 are needed; 13-45-90
  // has the right shape but no such month; 256 characters are one over the limit. Blanks alone
  // count as no answer to question 4.
  const Case cases[] = {
      {1, "", "Please choose Yes or No."},
      {1, "maybe", "Please choose Yes or No."},
      {2, "555-1234", "10 digits, for example 555-123-4567"},
      {2, "555-123-45678", "10 digits, for example 555-123-4567"},
      {6, "12-22", "month-day-year, for example 12-31-99"},
      {6, "13-45-90", "There is no such date."},
      {4, "   ", "Please type an answer."},
      {4, "", "Please type an answer."},
      {4, std::string(256, 'x'), "255 characters"},
      {5, std::string(256, 'y'), "255 characters"},
  };
  Browser browser;
  // This response comes first in the database, so the one under test is records[1] at the end.
  AnswerAll(browser);  // the first one, complete
  Browser second;
  ASSERT_EQ(Send(second, "POST", "/start").status, 303);
  // All cases share the second response. Question 6 is tried before 4 and 5, so by then these hold
  // good answers, and a wrong one sent later must not replace them.
  for (const Case& c : cases) {
    // Answer the questions before c.question so that its page can be sent.
    const char* good[] = {"Y", "5551234567", "", "Ann", "", "122226"};
    for (int n = 1; n < c.question; ++n) {
      Get(second, "/q/" + std::to_string(n));
      ASSERT_EQ(Answer(second, n, good[n - 1]).status, 303);
    }
    Get(second, "/q/" + std::to_string(c.question));
    const Response wrong = Answer(second, c.question, c.sent);
    // A wrong answer gets the page itself and no redirect: the typed text is not kept, so only
    // this reply can show it.
    EXPECT_EQ(wrong.status, 200) << c.sent;
    EXPECT_TRUE(Has(wrong, c.message)) << c.sent;
    EXPECT_TRUE(Has(wrong, "role=\"alert\"")) << c.sent;
    EXPECT_TRUE(Has(wrong, "aria-invalid=\"true\"")) << c.sent;
    // Question 1 is a choice of Yes or No and has no text field that could show what was sent.
    if (c.question != 1) {
      EXPECT_TRUE(Has(wrong, "value=\"" + c.sent + "\"")) << c.sent;
    }
    EXPECT_TRUE(Has(wrong, "Question " + std::to_string(c.question) + " of 6"));
  }
  // Nothing wrong was kept: the second response has only the good answers.
  const auto records = Responses();
  ASSERT_EQ(records.size(), 2u);
  // Question 6 was only ever sent wrong dates, so it has no value and the response stays
  // incomplete.
  const std::vector<std::optional<std::string>> expected = {
      "Y", "5551234567", std::nullopt, "Ann", "", std::nullopt};
  EXPECT_EQ(records[1].answers, expected);
  EXPECT_FALSE(records[1].complete);
}

TEST_F(WebTest, TypedAnswersAreKeptAsTheFormChecksThem) {
  survey_ = TypedKinds();
  // The handler must be opened again after survey_ is replaced, so that it serves the new
  // questions.
  Open({});
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  // The expectations are shared; this function only carries an answer to the handler and the reply
  // back. The browser is captured by reference so that its tokens last from one question to the
  // next.
  ExpectTypedAnswers([&](int question, std::string_view typed) {
    Get(browser, "/q/" + std::to_string(question));
    const Response response = Answer(browser, question, typed);
    return Posted{response.status, response.Header("Location"), response.body};
  });
}

// The form's hints say what each kind expects, the date's order among it.
TEST_F(WebTest, HintsNameWhatIsExpected) {
  // Only these three questions are looked at, but on all six pages: each hint must be on its own
  // page and missing from the five others.
  const std::pair<int, std::string_view> hints[] = {
      {2, "10 digits, for example 555-123-4567"},
      {5, "You may leave this empty."},
      {6, "month-day-year, for example 12-31-99"},
  };
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  // Five answers are enough: the date's page is the last one looked at and is never sent, so n - 1
  // stays below 5.
  const char* good[] = {"Y", "5551234567", "", "Ann", ""};
  for (int n = 1; n <= 6; ++n) {
    const Response page = Get(browser, "/q/" + std::to_string(n));
    for (const auto& [question, hint] : hints) {
      // The id before the hint and the closing tag after it make this a match of the whole hint,
      // not of a part of a longer text.
      EXPECT_EQ(Has(page, std::string("id=\"answer-hint\">") + std::string(hint) + "</p>"), question == n)
          << n << " " << hint;
    }
    if (n < 6) {
      ASSERT_EQ(Answer(browser, n, good[n - 1]).status, 303);
    }
  }
}

TEST_F(WebTest, AnswersAppearOnlyAsText) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "Y").status, 303);
  Get(browser, "/q/2");
  ASSERT_EQ(Answer(browser, 2, "5551234567").status, 303);
  Get(browser, "/q/3");
  ASSERT_EQ(Answer(browser, 3, "").status, 303);
  // Holds what could break out of each place: angle brackets for the text of a page, a double
  // quote and a single quote for an attribute's value.
  const std::string hostile = "<script>alert(\"x\")</script>' onfocus='x";
  Get(browser, "/q/4");
  ASSERT_EQ(Answer(browser, 4, hostile).status, 303);
  // Back on the page, the kept answer is in the field, escaped.
  const Response again = Get(browser, "/q/4");
  EXPECT_TRUE(Has(again, "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;")) << again.body;
  EXPECT_FALSE(Has(again, "<script")) << again.body;
  // The same on a wrong answer shown again.
  const Response wrong = Answer(browser, 5, hostile + std::string(300, 'z'));
  EXPECT_EQ(wrong.status, 200);
  EXPECT_FALSE(Has(wrong, "<script")) << wrong.body;
  EXPECT_FALSE(Has(wrong, "' onfocus")) << wrong.body;
  // Kept exactly as typed: escaping belongs to the making of a page. Stored escaped, the text
  // would be escaped twice on a page.
  EXPECT_EQ(Responses()[0].answers[3], hostile);
}

TEST_F(WebTest, EveryResponseCarriesTheSafetyHeaders) {
  Browser browser;
  // The elements of a braced list are evaluated from left to right, so /start has run when /q/1 is
  // asked for. The list mixes pages, a style sheet, a redirect and refusals, since the headers
  // must not depend on the kind of reply.
  for (const Response& response :
       {Get(browser, "/"), Get(browser, "/style.css"), Get(browser, "/nowhere"),
        Send(browser, "POST", "/start"), Get(browser, "/q/1"),
        Send(browser, "DELETE", "/q/1")}) {
    const std::string csp = response.Header("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << response.status;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << response.status;
    // Without a script-src of its own, a policy falls back to default-src, which is 'none' here;
    // any script-src could only loosen that.
    EXPECT_EQ(csp.find("script-src"), std::string::npos) << "no script is ever allowed";
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.Header("Referrer-Policy"), "no-referrer");
  }
}

TEST_F(WebTest, StatusesForWhatIsNotAPage) {
  Browser browser;
  AnswerAll(browser);
  const std::size_t before = Responses().size();
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    int status;
    // Left out where the reply is not a 405; the comparison then checks that no Allow header is
    // sent.
    std::string allow = {};
  };
  // The last three rows send no form token and belong to a finished response, yet they get 400,
  // not 403 or a redirect to /done: the body's type and encoding are checked first. /q/7 is one
  // past the last question, and /q/01 is refused so that each page has a single spelling.
  const Case cases[] = {
      {"PUT", "/q/1", "", "", 405, "GET, POST"},
      {"DELETE", "/", "", "", 405, "GET, POST"},
      {"HEAD", "/", "", "", 405, "GET, POST"},
      {"POST", "/done", "", "application/x-www-form-urlencoded", 405, "GET"},
      {"POST", "/style.css", "", "application/x-www-form-urlencoded", 405, "GET"},
      {"POST", "/i/abc", "", "application/x-www-form-urlencoded", 405, "GET"},
      {"GET", "/nowhere", "", "", 404},
      {"GET", "/q/0", "", "", 404},
      {"GET", "/q/7", "", "", 404},
      {"GET", "/q/01", "", "", 404},
      {"GET", "/q/1x", "", "", 404},
      {"GET", "/i/", "", "", 404},
      {"POST", "/q/1", "answer=Y", "text/plain", 400},
      {"POST", "/q/1", "answer=Y", "multipart/form-data; boundary=x", 400},
      {"POST", "/q/1", "answer=%zz", "application/x-www-form-urlencoded", 400},
  };
  for (const Case& c : cases) {
    const Response response = Send(browser, c.method, c.path, c.body, c.content_type);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.Header("Allow"), c.allow) << c.method << " " << c.path;
  }
  // The finished response from the start is still the only one: none of the requests began
  // another.
  EXPECT_EQ(Responses().size(), before);
}

TEST_F(WebTest, ARespondentWhoComesBackGoesOnWhereTheyLeft) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "Y").status, 303);
  Get(browser, "/q/2");
  ASSERT_EQ(Answer(browser, 2, "5551234567").status, 303);

  // Questions 1 and 2 are answered, so the first open one is 3, and every way in leads there.
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/q/3");
  EXPECT_EQ(Send(browser, "POST", "/start").Header("Location"), "/q/3") << "no second response";
  // A page further on is not shown, nor taken, before the ones before it.
  EXPECT_EQ(Get(browser, "/q/5").Header("Location"), "/q/3");
  Get(browser, "/q/3");
  // The form token belongs to the response and not to a page, so this form gets past the token
  // check. It is turned back because question 3 is still open.
  EXPECT_EQ(Answer(browser, 5, "later").Header("Location"), "/q/3");
  // An earlier answer may be changed; the kept one is shown.
  const Response first = Get(browser, "/q/1");
  EXPECT_TRUE(Has(first, "value=\"Y\" checked>")) << first.body;
  ASSERT_EQ(Answer(browser, 1, "N").status, 303);
  // Changing question 1 does not make the response any more finished: the thank-you page still
  // leads to the open question.
  EXPECT_EQ(Get(browser, "/done").Header("Location"), "/q/3");

  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].answers[0], "N");
  // This is question 5, whose answer "later" was sent too early and must not have been kept.
  EXPECT_FALSE(records[0].answers[4].has_value());
}

// A form counts only when its token matches the cookie it comes with; each refusal below breaks
// that pair in another way.
TEST_F(WebTest, FormsWithoutTheirResponsesTokenChangeNothing) {
  Browser alice;
  Browser mallory;
  ASSERT_EQ(Send(alice, "POST", "/start").status, 303);
  ASSERT_EQ(Send(mallory, "POST", "/start").status, 303);
  Get(alice, "/q/1");
  Get(mallory, "/q/1");
  ASSERT_NE(alice.form_token, mallory.form_token);

  // Alice's cookie with Mallory's form token (a cross-site post), no form
  // token at all, or a form and no cookie.
  Browser forged = alice;
  forged.form_token = mallory.form_token;
  EXPECT_EQ(Answer(forged, 1, "N").status, 403);
  // Send adds no form token by itself, unlike Answer, so this body carries the answer alone.
  EXPECT_EQ(Send(alice, "POST", "/q/1", "answer=N").status, 403);
  Browser stranger;
  stranger.form_token = alice.form_token;
  EXPECT_EQ(Answer(stranger, 1, "N").status, 403);
  EXPECT_TRUE(Responses().empty()) << "a refused form stores nothing";
  // A token nobody gave out is a respondent of its own, as Begin would
  // make one: it reaches nobody else's response.
  Browser guessed;
  guessed.token = NewToken();
  // The form token is worked out from the cookie's token alone, so a matching pair can be made
  // without asking the server. Such a pair opens a new response and gives no way into another one.
  guessed.form_token = FormToken(guessed.token);
  EXPECT_EQ(Get(guessed, "/").status, 200) << "a cookie without an answer is the first page";
  EXPECT_EQ(Answer(guessed, 1, "N").status, 303);
  ASSERT_EQ(Responses().size(), 1u);
  // The refused attempts have not spoiled Alice's own pair of tokens, which still works.
  EXPECT_EQ(Answer(alice, 1, "Y").status, 303);
}

TEST_F(WebTest, AFinishedResponseTakesNoMoreAnswers) {
  Browser browser;
  AnswerAll(browser);
  const auto before = Responses();
  // A late answer is no error for the respondent: they are led to the thank-you page and the
  // answer is dropped.
  EXPECT_EQ(Answer(browser, 4, "Changed").Header("Location"), "/done");
  EXPECT_EQ(Get(browser, "/q/1").Header("Location"), "/done");
  EXPECT_EQ(Get(browser, "/").Header("Location"), "/done");
  const auto after = Responses();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].answers, before[0].answers);
  // The time of finishing must stay as well, so a late form may not finish the response a second
  // time.
  EXPECT_EQ(after[0].finished, before[0].finished);
}

// Makes n invitations the way `qxsurvey invite` does; returns the tokens.
std::vector<std::string> Invite(const std::string& db_path, const SurveyVersion& version,
                                int n) {
  auto db = answers::OpenDatabase(db_path);
  std::vector<std::string> tokens;
  std::vector<std::string> hashes;
  for (int i = 0; i < n; ++i) {
    tokens.push_back(NewToken());
    // The database is given only the hash. The token itself exists just in the returned list, at
    // the same place as its hash, so a test can build the link from it.
    hashes.push_back(TokenHash(tokens.back()));
  }
  answers::AddInvitations(*db, version, hashes);
  return tokens;
}

TEST_F(WebTest, CookiesAreSecureOverHttps) {
  // One link for each pass, so the https pass does not meet the invitation opened in the http
  // pass.
  const std::vector<std::string> tokens = Invite(db_path_, version_, 2);
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Browser browser;
    browser.https = https;
    // The cookie is set in two places, on beginning and on opening an invitation's link; both must
    // follow the scheme.
    const std::string begun = Send(browser, "POST", "/start").Header("Set-Cookie");
    const std::string invited = Get(browser, "/i/" + tokens[https ? 1 : 0]).Header("Set-Cookie");
    for (const std::string& cookie : {begun, invited}) {
      ASSERT_FALSE(cookie.empty());
      // Compares in both directions: Secure has to be there over https and has to be missing over
      // http.
      EXPECT_EQ(cookie.find("; Secure") != std::string::npos, https) << cookie;
    }
  }
}

TEST_F(WebTest, InvitationsAreSingleUse) {
  // Opens the handler again, now for invited respondents only; the first page and /start then
  // refuse everybody without an invitation.
  Open({.invites_only = true});
  const std::vector<std::string> tokens = Invite(db_path_, version_, 3);

  Browser nobody;
  EXPECT_EQ(Get(nobody, "/").status, 403);
  EXPECT_EQ(Send(nobody, "POST", "/start").status, 403);
  // A well-shaped token that nobody was given and a text that is no token get the same answer, so
  // the reply does not tell them apart.
  EXPECT_EQ(Get(nobody, "/i/" + NewToken()).status, 404);
  EXPECT_EQ(Get(nobody, "/i/not-a-token").status, 404);
  EXPECT_TRUE(Responses().empty());

  Browser invited;
  const Response link = Get(invited, "/i/" + tokens[1]);
  EXPECT_EQ(link.status, 200);
  EXPECT_TRUE(Has(link, "6 questions"));
  // The token from the link becomes the cookie itself, which ties the response to its invitation.
  EXPECT_EQ(invited.token, tokens[1]);
  // The begin form needs its form token too.
  EXPECT_EQ(Send(invited, "POST", "/start").status, 403);
  EXPECT_EQ(Send(invited, "POST", "/start", "form=" + invited.form_token).Header("Location"), "/q/1");
  const char* good[] = {"Y", "5551234567", "", "Ann", "", "122226"};
  for (int n = 1; n <= 6; ++n) {
    Get(invited, "/q/" + std::to_string(n));
    ASSERT_EQ(Answer(invited, n, good[n - 1]).status, 303);
  }

  // The used link, in this browser or another: "already answered".
  Browser again;
  const Response used = Get(again, "/i/" + tokens[1]);
  EXPECT_EQ(used.status, 200);
  EXPECT_TRUE(Has(used, "already answered"));
  // Even with the right form token, a used invitation begins nothing new: it leads to the end of
  // its finished response.
  EXPECT_EQ(Send(again, "POST", "/start", "form=" + FormToken(tokens[1])).Header("Location"),
            "/done");

  const auto records = Responses();
  ASSERT_EQ(records.size(), 1u);
  // Invitations are numbered from 1 in the order they were added, so tokens[1] is number 2.
  EXPECT_EQ(records[0].invitation, 2);
  EXPECT_TRUE(records[0].complete);
}

TEST_F(WebTest, AnInvitationLinkOpenedTwiceGoesOn) {
  Open({.invites_only = true});
  const std::vector<std::string> tokens = Invite(db_path_, version_, 1);
  Browser phone;
  Get(phone, "/i/" + tokens[0]);
  Send(phone, "POST", "/start", "form=" + phone.form_token);
  Get(phone, "/q/1");
  ASSERT_EQ(Answer(phone, 1, "Y").status, 303);
  // The same link on a laptop goes on at question 2 of the same response.
  Browser laptop;
  // The laptop has no cookie yet; the link's token alone finds the response, and its first open
  // question is 2.
  EXPECT_EQ(Get(laptop, "/i/" + tokens[0]).Header("Location"), "/q/2");
  EXPECT_EQ(Send(laptop, "POST", "/start", "form=" + FormToken(tokens[0])).Header("Location"),
            "/q/2");
  EXPECT_EQ(Responses().size(), 1u);
}

TEST_F(WebTest, ADatabaseFailureIsA500AndTheServerGoesOn) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  Get(browser, "/q/1");
  ASSERT_EQ(Answer(browser, 1, "Y").status, 303);
  {
    auto other = answers::OpenDatabase(db_path_);
    other->Run("ALTER TABLE answers RENAME TO answers_away", {});
  }
  Get(browser, "/q/2");
  const Response failed = Answer(browser, 2, "5551234567");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(Has(failed, "Please try again"));
  // The cause is meant for the log: it has to name the database as the trouble without repeating
  // what the respondent typed.
  EXPECT_NE(failed.cause.find("database"), std::string::npos);
  EXPECT_EQ(failed.cause.find("5551234567"), std::string::npos) << "no answer in the log";
  {
    auto other = answers::OpenDatabase(db_path_);
    other->Run("ALTER TABLE answers_away RENAME TO answers", {});
  }
  Get(browser, "/q/2");
  // The same browser and the same handler go on once the table is back, with nothing opened again;
  // the answer from before the failure is still there.
  EXPECT_EQ(Answer(browser, 2, "5551234567").status, 303);
  const auto records = Responses();
  EXPECT_EQ(records[0].answers[0], "Y");
  EXPECT_EQ(records[0].answers[1], "5551234567");
}

// Every page after the first leads back to the one before, which shows the
// answer given; a changed answer is kept, and the thank-you page shows none.
TEST_F(WebTest, BackLeadsToThePageBeforeWithItsAnswer) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  const char* sent[] = {"Y", "5551234567", "", "Ann", "tea, please", "122226"};
  for (int n = 1; n <= 6; ++n) {
    const Response page = Get(browser, "/q/" + std::to_string(n));
    const std::string back = "<a href=\"/q/" + std::to_string(n - 1) + "\">Back</a>";
    // Checked both ways: page 1 has no page before it and must not show the link.
    EXPECT_EQ(Has(page, "\">Back</a>"), n > 1) << n;
    if (n > 1) {
      EXPECT_TRUE(Has(page, back)) << page.body;
    }
    // The last page is looked at but not sent: that would finish the response, and every page
    // would then redirect to /done.
    if (n < 6) {
      ASSERT_EQ(Answer(browser, n, sent[n - 1]).status, 303) << n;
    }
  }
  // From the date's page back: each page before shows its answer.
  const struct {
    int question;
    std::string shown;
  } filled[] = {
      {5, "value=\"tea, please\">"}, {4, "value=\"Ann\">"}, {2, "value=\"555-123-4567\">"},
      {1, "value=\"Y\" checked>"},
  };
  for (const auto& f : filled) {
    EXPECT_TRUE(Has(Get(browser, "/q/" + std::to_string(f.question)), f.shown)) << f.question;
  }
  // After a change the respondent goes on to the next page, 5, and not straight to 6, the first
  // one still open.
  ASSERT_EQ(Answer(browser, 4, "Bea").Header("Location"), "/q/5");
  EXPECT_TRUE(Has(Get(browser, "/q/4"), "value=\"Bea\">"));
  ASSERT_EQ(Answer(browser, 6, "122226").Header("Location"), "/done");
  const Response done = Get(browser, "/done");
  for (const std::string_view answer : {"Bea", "tea, please", "555", "Back</a>"}) {
    EXPECT_FALSE(Has(done, answer)) << answer;
  }
  EXPECT_EQ(Responses().at(0).answers[3], "Bea");
}

// The question is each page's heading and, with its place, its title; a
// page that says what was wrong says so first in its title. A Yes or No
// group is not marked wrong before anything was chosen, and a phone number
// may be filled in by the phone.
TEST_F(WebTest, EachQuestionHeadsAndTitlesItsPage) {
  Browser browser;
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  const Response yes_no = Get(browser, "/q/1");
  EXPECT_TRUE(Has(yes_no, "<title>Question 1 of 6: Do you drink tea ? \xE2\x80\x93 EVERY</title>"))
      << yes_no.body;
  EXPECT_TRUE(Has(yes_no, "<legend><h1 class=\"question\">Do you drink tea ?</h1></legend>"));
  // With a required attribute the browser would hold back an empty form itself, and the page with
  // the server's message would never be seen.
  EXPECT_FALSE(Has(yes_no, "required"));
  EXPECT_FALSE(Has(yes_no, "aria-invalid"));
  const Response unchosen = Answer(browser, 1, "");
  EXPECT_TRUE(Has(unchosen, "<title>Error: Question 1 of 6: Do you drink tea ?")) << unchosen.body;
  // The whole group is marked, not a single choice, and aria-describedby ties the message to it
  // for screen readers.
  EXPECT_TRUE(Has(unchosen, "<fieldset aria-invalid=\"true\" aria-describedby=\"answer-message\">"));
  ASSERT_EQ(Answer(browser, 1, "Y").status, 303);

  const Response phone = Get(browser, "/q/2");
  EXPECT_TRUE(Has(phone, "<h1 class=\"question\"><label for=\"answer\">Your phone number ?</label></h1>"));
  EXPECT_TRUE(Has(phone, "autocomplete=\"tel-national\""));
  // Question 1 is answered by now, so "/" replies with a redirect to question 2; its body too must
  // have exactly one heading. The search is for "<h1" without the bracket, since some headings
  // carry a class.
  for (const Response& page : {yes_no, phone, Get(browser, "/")}) {
    std::size_t headings = 0;
    for (std::size_t at = page.body.find("<h1"); at != std::string::npos; at = page.body.find("<h1", at + 1)) {
      ++headings;
    }
    EXPECT_EQ(headings, 1u) << page.body;
  }
}

// Makes the questionnaire's results link the way serve does; the secret.
std::string ResultsSecret(const std::string& db_path, const Survey& survey, bool replace = false) {
  auto db = answers::OpenDatabase(db_path);
  const std::string secret = NewToken();
  // Replacing drops the old link, while adding works only when there is none and says whether it
  // did. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  if (replace) {
    answers::ReplaceResultsLink(*db, survey.name, TokenHash(secret));
  } else {
    EXPECT_TRUE(answers::AddResultsLinkIfNone(*db, survey.name, TokenHash(secret)));
  }
  return secret;
}

// The organiser's link shows the report page, counted at each load, and
// downloads the export; any other secret, or the one before a new one, is
// not found.
TEST_F(WebTest, TheResultsLinkShowsTheAnswersAndDownloadsThem) {
  const std::string secret = ResultsSecret(db_path_, survey_);
  {
    // The refused secret is thrown away; that the first one still opens the page below shows that
    // the link was not touched.
    auto db = answers::OpenDatabase(db_path_);
    EXPECT_FALSE(answers::AddResultsLinkIfNone(*db, survey_.name, TokenHash(NewToken())))
        << "a second start keeps the first link";
  }
  Browser organiser;
  const Response empty = Get(organiser, "/r/" + secret);
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_TRUE(Has(empty, "No responses yet."));
  Browser respondent;
  AnswerAll(respondent);

  const Response page = Get(organiser, "/r/" + secret);
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(Has(page, "1 response: 1 complete, 0 incomplete")) << page.body;
  EXPECT_TRUE(Has(page, "<a href=\"/r/" + secret + "/answers.csv\">CSV</a>"));
  EXPECT_TRUE(Has(page, "<a href=\"/r/" + secret + "/answers.json\">JSON</a>"));
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  // The report brings its own policy in place of the form's, and the server adds only the ban on
  // framing.
  EXPECT_EQ(page.Header("Content-Security-Policy"), survey::ReportPagePolicy() + "; frame-ancestors 'none'");
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer") << "the secret goes nowhere else";

  const Response csv = Get(organiser, "/r/" + secret + "/answers.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.Header("Content-Disposition"), "attachment; filename=\"EVERY.csv\"");
  // Export shows the readable form, not the kept one: Y as Yes, 5551234567 and 122226 with dashes.
  // The two empty fields are questions 3 and 5.
  EXPECT_TRUE(Has(csv, ",1,Yes,555-123-4567,,Ann,,12-22-26")) << csv.body;
  const Response json = Get(organiser, "/r/" + secret + "/answers.json");
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  // Either spacing after the colon will do, so the test does not depend on how the JSON is laid
  // out.
  EXPECT_TRUE(Has(json, "\"value\": \"Ann\"") || Has(json, "\"value\":\"Ann\"")) << json.body;

  const std::string other = NewToken();
  // From here on the first secret is dead, for the page and for its downloads alike.
  const std::string renewed = ResultsSecret(db_path_, survey_, true);
  // The paths with the renewed secret show that a valid one does not help a path that is not quite
  // right, be it an extra part or a slash at the end.
  for (const std::string& path : std::vector<std::string>{"/r/" + other, "/r/" + other + "/answers.csv", "/r/" + secret,
                                 "/r/" + secret + "/answers.json", "/r/short", "/r/" + renewed + "/x",
                                 "/r/" + renewed + "/answers.csv/"}) {
    EXPECT_EQ(Get(organiser, path).status, 404) << path;
  }
  EXPECT_EQ(Get(organiser, "/r/" + renewed).status, 200);
  EXPECT_EQ(Send(organiser, "POST", "/r/" + renewed).status, 405);
}

TEST(PathForLog, MasksInvitationTokensAndResultsSecrets) {
  EXPECT_EQ(PathForLog("/i/abcdefabcdefabcdefabcdefabcdefab"), "/i/-");
  EXPECT_EQ(PathForLog("/r/abcdefabcdefabcdefabcdefabcdefab"), "/r/-");
  EXPECT_EQ(PathForLog("/r/abcdefabcdefabcdefabcdefabcdefab/answers.csv"), "/r/-/answers.csv");
  // Just the part after /r/ is masked, whatever its length; the rest stays, so the log still tells
  // a download from the page.
  EXPECT_EQ(PathForLog("/r/abc/def/ghi"), "/r/-/def/ghi");
  EXPECT_EQ(PathForLog("/q/3"), "/q/3");
  // Blanks and control characters become question marks, so a requested path cannot split a log
  // line or add one.
  EXPECT_EQ(PathForLog("/a b\n"), "/a?b?");
}

}  // namespace
}  // namespace qx::web::testing
