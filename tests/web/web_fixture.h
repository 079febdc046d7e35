#pragma once
// A questionnaire of every kind in a real SQLite file in a scratch folder,
// the handler over it, and a small browser that keeps the cookie and the
// form token the way a real one does.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "answers/open_store.h"
#include "answers/store.h"
#include "web/handler.h"

namespace qx::web::testing {

// 1 Yes or No, 2 Phone Number, 3 no kind (text only), 4 Input,
// 5 Optional, 6 Date.
Survey EveryKind();

// 1 Yes or No, 2 Phone Number, 3 Input, 4 Optional, 5 Date, 6 no kind:
// each question that asks something may be answered again and again
// without the response being finished.
Survey TypedKinds();

// 1 Yes or No with entries 1.1 Input, 1.2 no kind (text only), 1.3
// Optional; 2 Input; 3 Yes or No, the last, with entry 3.1 Date.
Survey WithEntries();

// What a post of an answer came back with.
struct Posted {
  int status = 0;
  std::string location;
  std::string body;
};

struct Browser {
  std::string token;       // the cookie's value
  std::string form_token;  // from the last page that had a form
  bool https = false;      // its requests come over HTTPS

  // Takes the cookie and the form token from a response.
  void See(const Response& response);
  std::map<std::string, std::string, std::less<>> Cookies() const;
};

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)makes the handler with these options over the same database.
  void Open(HandlerOptions options, answers::StoreOptions store = {});

  Response Send(Browser& browser, std::string method, std::string path, std::string body = {},
                std::string content_type = "application/x-www-form-urlencoded");
  Response Get(Browser& browser, std::string path) { return Send(browser, "GET", std::move(path)); }
  // Posts answer (url-encoded here) with the browser's form token.
  Response Answer(Browser& browser, int question, std::string_view answer);
  // The same to the page of a place: "1.2".
  Response Answer(Browser& browser, std::string_view place, std::string_view answer);
  // Begins in open mode and answers every question with good answers.
  void AnswerAll(Browser& browser);

  // With survey_ TypedKinds() and a response begun, sends every answer of
  // the table of typed answers (support/typed_answers.h) through post to
  // the question of its kind, after a good first answer to each; expects
  // each to be kept as the table says, or refused with the page again and
  // the kind's message, the answer kept before staying as it was.
  void ExpectTypedAnswers(const std::function<Posted(int question, std::string_view typed)>& post);

  // Every response as export reads it, through a connection of its own.
  std::vector<ResponseRecord> Responses();

  std::filesystem::path folder_;
  std::string db_path_;
  Survey survey_ = EveryKind();
  SurveyVersion version_;
  std::unique_ptr<answers::Store> store_;  // opened as serve opens it
  std::unique_ptr<Handler> handler_;
};

std::string UrlEncode(std::string_view text);

}  // namespace qx::web::testing
