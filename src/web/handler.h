#pragma once
// The questionnaire as a web form: a pure function of a parsed request and
// the store, returning status, headers and page. The network library (see
// server.h) owns sockets, HTTP parsing and the limits; nothing here knows a
// socket, so every path is tested in-process.
//
// Paths:
//   GET  /             the first page (or, with the cookie, where the
//                      respondent left off)
//   POST /start        begins a response and sets the cookie
//   GET  /i/TOKEN      an invitation link
//   GET  /q/N, POST    question N of the questionnaire
//   GET  /done         the thank-you page
//   GET  /style.css    the page style

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "answers/store.h"
#include "answers/databases.h"

namespace qx::web {

inline constexpr std::string_view kCookieName = "qxsurvey";

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string, std::less<>> cookies;
  std::string content_type;
  std::string body;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Why the request failed, for the server's log (never an answer's text).
  std::string cause;

  // The value of the first header named name, or "".
  std::string Header(std::string_view name) const;
};

struct HandlerOptions {
  bool invites_only = false;
  // Behind a reverse proxy that speaks TLS: cookies get "Secure".
  bool secure_cookies = false;
};

// The headers every response carries: the content security policy (no
// script, nothing from elsewhere, no framing), nosniff, no referrer.
void AddSafetyHeaders(Response& response);

// A short page with the status's own text, for the statuses that the
// server layer gives before any request reaches the handler (413, 431...).
Response StatusPage(int status, std::string_view title, std::string_view text);

class Handler {
 public:
  Handler(Survey survey, SurveyVersion version, answers::Databases& databases,
          HandlerOptions options);

  Response Handle(const Request& request) const;

  const Survey& survey() const { return survey_; }

 private:
  struct Session;
  Response Route(const Request& request) const;
  Response Start(const Request& request) const;
  Response Invitation(std::string_view token) const;
  Response ShowQuestion(const Session& session, int number) const;
  Response TakeAnswer(const Request& request, const Session& session, int number) const;
  Response Done(const Session& session) const;
  std::optional<Session> FindSession(const Request& request) const;
  std::string ResumePath(const Session& session) const;
  bool Reachable(const Session& session, int number) const;
  std::string CookieFor(std::string_view token) const;
  int QuestionCount() const;

  Survey survey_;
  SurveyVersion version_;
  answers::Databases& databases_;
  HandlerOptions options_;
};

// The path as the log shows it: an invitation's token is masked.
std::string PathForLog(std::string_view path);

}  // namespace qx::web
