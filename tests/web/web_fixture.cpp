/*
 * Drives the web handler directly, without a socket, over a real database in a scratch folder.
 * Open builds the store, the survey version and the handler in that order; Send turns a Browser's
 * state into a request and feeds the response back into it, so cookie and form token travel from
 * one call to the next. The answering helpers build on Send, while Responses reads the results
 * back through a separate database connection.
 */
#include "web_fixture.h"

#include <cstdlib>

#include "support/typed_answers.h"
#include "web/form.h"
#include "web/token.h"

namespace qx::web::testing {

// The order matters to AnswerAll, whose list of answers is matched to these questions by position.
Survey EveryKind() {
  Survey survey;
  survey.name = "EVERY.QUE";
  survey.questions = {
      {1, QuestionType::kYesNo, "Do you drink tea ?"},
      {2, QuestionType::kPhoneNumber, "Your phone number ?"},
      {3, QuestionType::kNone, "Now a few words about you."},
      {4, QuestionType::kInput, "Your first name ?"},
      {5, QuestionType::kOptional, "Anything else ?"},
      {6, QuestionType::kDate, "Today's date ?"},
  };
  return survey;
}

// The text-only question stands last so that an answer to question 5 still leads on to /q/6.
// Numbers run from 1 without gaps, which ExpectTypedAnswers needs to find an answer by number - 1.
Survey TypedKinds() {
  Survey survey;
  survey.name = "TYPED.QUE";
  survey.questions = {
      {1, QuestionType::kYesNo, "Do you drink tea ?"},
      {2, QuestionType::kPhoneNumber, "Your phone number ?"},
      {3, QuestionType::kInput, "Your first name ?"},
      {4, QuestionType::kOptional, "Anything else ?"},
      {5, QuestionType::kDate, "Today's date ?"},
      {6, QuestionType::kNone, "That is all."},
  };
  return survey;
}

// Entries are numbered anew within their question, so the place "1.2" means the second entry of
// question 1.
Survey WithEntries() {
  Survey survey;
  survey.name = "TEA.QUE";
  survey.questions = {
      {1,
       QuestionType::kYesNo,
       "Do you drink tea ?",
       {{1, QuestionType::kInput, "Which tea ?"},
        {2, QuestionType::kNone, "Now about milk."},
        {3, QuestionType::kOptional, "Milk in it ?"}}},
      {2, QuestionType::kInput, "Your first name ?"},
      {3, QuestionType::kYesNo, "Coffee too ?", {{1, QuestionType::kDate, "Since when ?"}}},
  };
  return survey;
}

void Browser::See(const Response& response) {
  for (const auto& [name, value] : response.headers) {
    if (name != "Set-Cookie") continue;
    const std::string prefix = std::string(kCookieName) + "=";
    // For a prefix of 4 characters and the value "abc=xyz; Path=/", the semicolon is at 7 and 7 -
    // 4 = 3 characters are taken: "xyz". Without a semicolon the count is huge and substr stops at
    // the end.
    if (value.starts_with(prefix)) token = value.substr(prefix.size(), value.find(';') - prefix.size());
  }
  const std::string marker = "name=\"form\" value=\"";
  const std::size_t at = response.body.find(marker);
  // A page without a form leaves the earlier token in place, so a redirect does not lose it.
  if (at != std::string::npos) {
    const std::size_t start = at + marker.size();
    form_token = response.body.substr(start, response.body.find('"', start) - start);
  }
}

std::map<std::string, std::string, std::less<>> Browser::Cookies() const {
  std::map<std::string, std::string, std::less<>> cookies;
  if (!token.empty()) cookies.emplace(std::string(kCookieName), token);
  return cookies;
}

void WebTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qx-web-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in the string itself, hence the writable buffer
  // and the later use of pattern as the path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  db_path_ = (folder_ / "EVERY.db").string();
  Open({});
}

// The handler was built on the store's connections, so it goes first; the store goes before its
// files are deleted.
void WebTest::TearDown() {
  handler_.reset();
  store_.reset();
  std::filesystem::remove_all(folder_);
}

// The old handler and store are let go before the same file is opened again. survey_ is read here,
// so a test that assigns another survey must call Open afterwards.
void WebTest::Open(HandlerOptions options, answers::StoreOptions store) {
  handler_.reset();
  store_.reset();
  store_ = answers::OpenStore(db_path_, answers::StoreUse::kServe, std::move(store));
  version_ = store_->answers().EnsureVersion(survey_);
  handler_ = std::make_unique<Handler>(survey_, version_, store_->connections(), options);
}

Response WebTest::Send(Browser& browser, std::string method, std::string path, std::string body,
                       std::string content_type) {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.cookies = browser.Cookies();
  request.body = std::move(body);
  request.https = browser.https;
  if (request.method == "POST") request.content_type = std::move(content_type);
  Response response = handler_->Handle(request);
  // The browser learns the new cookie and form token before the caller sees the response, so the
  // next Send already carries them.
  browser.See(response);
  return response;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    // Bytes above 127 may be negative as plain char, which would spoil the shift and the table
    // index below. As unsigned, 0xC3 becomes "%C3"; "a b&c" becomes "a+b%26c".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '_' || byte == '.') {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

Response WebTest::Answer(Browser& browser, int question, std::string_view answer) {
  return Answer(browser, std::to_string(question), answer);
}

// Needs a form token from an earlier page. Both values are encoded, since a bare & or = in an
// answer would break up the form body.
Response WebTest::Answer(Browser& browser, std::string_view place, std::string_view answer) {
  return Send(browser, "POST", "/q/" + std::string(place),
              "form=" + UrlEncode(browser.form_token) + "&answer=" + UrlEncode(answer));
}

void WebTest::AnswerAll(Browser& browser) {
  ASSERT_EQ(Send(browser, "POST", "/start").status, 303);
  const char* answers[] = {"Y", "555-123-4567", "", "Ann", "", "12-22-26"};
  for (int n = 1; n <= 6; ++n) {
    // Fetching the page first lets the browser pick up the form token that the post then sends.
    Get(browser, "/q/" + std::to_string(n));
    ASSERT_EQ(Answer(browser, n, answers[n - 1]).status, 303) << "question " << n;
  }
}

// The caller supplies post, so the same table can be run over different ways of sending an answer.
void WebTest::ExpectTypedAnswers(const std::function<Posted(int, std::string_view)>& post) {
  ASSERT_EQ(survey_.name, TypedKinds().name);
  const auto question_of = [&](QuestionType kind) {
    for (const SurveyQuestion& question : survey_.questions) {
      if (question.kind == kind) return question.number;
    }
    // With no question of the kind, 0 makes the index below wrap to a huge value, and at() throws
    // instead of reading a wrong answer.
    return 0;
  };
  const char* first[] = {"Y", "5551234567", "Ann", "", "122226"};
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(post(n, first[n - 1]).status, 303) << "question " << n;

  for (const test::TypedAnswer& c : test::TypedAnswers()) {
    SCOPED_TRACE(std::string(KindOf(c.kind).name) + " '" + std::string(c.typed) + "'");
    const int number = question_of(c.kind);
    const auto index = static_cast<std::size_t>(number - 1);
    // Takes the first stored response, so the one under test must come first in the database. The
    // answer is copied, as the vector it comes from is gone after this statement.
    const std::optional<std::string> before = Responses().at(0).answers.at(index);
    const Posted posted = post(number, c.typed);
    const std::optional<std::string> after = Responses().at(0).answers.at(index);
    if (c.kept) {
      EXPECT_EQ(posted.status, 303);
      // An answer kept for question 2 must redirect to /q/3.
      EXPECT_EQ(posted.location, "/q/" + std::to_string(number + 1));
      EXPECT_EQ(after, std::string(*c.kept));
      continue;
    }
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(after, before) << "a refused answer changed what was kept";
    const std::string message = CheckAnswer(c.kind, c.typed).message;
    // An empty message would reduce the search below to an empty alert and hide that the reason is
    // missing.
    ASSERT_FALSE(message.empty());
    EXPECT_NE(posted.body.find("role=\"alert\">" + message + "</p>"), std::string::npos) << posted.body;
  }
}

// Opens the database anew on each call, so it sees what the handler has committed, not what its
// connections still hold.
std::vector<ResponseRecord> WebTest::Responses() {
  auto db = answers::OpenDatabase(db_path_);
  std::vector<ResponseRecord> records;
  answers::AnswerStore(*db).ForEachResponse(survey_.name, std::nullopt,
                                            [&](const ResponseRecord& r) { records.push_back(r); });
  return records;
}

}  // namespace qx::web::testing
