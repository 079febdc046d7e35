#pragma once
// The questionnaire as a web form: a pure function of a parsed request and
// the store, returning status, headers and page. The network library (see
// server.h) owns sockets, HTTP parsing and the limits; nothing here knows a
// socket, so every path is tested in-process.
//
// Paths:
//   GET  /             the first page (or, with the cookie of a response
//                      that holds an answer, where the respondent left off)
//   POST /start        sets the cookie of a new response; nothing is stored
//                      until its first answer
//   GET  /i/TOKEN      an invitation link
//   GET  /q/N, POST    question N of the questionnaire
//   GET  /q/N.K, POST  its entry K, after a Yes to it
//   GET  /done         the thank-you page
//   GET  /style.css    the page style
//   GET  /r/SECRET     the organiser's results: the report page, counted
//                      at each load; /r/SECRET/answers.csv and
//                      /r/SECRET/answers.json, the export to download

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answers/store.h"
#include "answers/databases.h"
#include "answers/web_queries.h"
#include "system/wait.h"
#include "web/start_limit.h"

namespace qx::web {

inline constexpr std::string_view kCookieName = "qxsurvey";

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::map<std::string, std::string, std::less<>> cookies;
  std::string content_type;
  std::string body;
  // The client's address (numeric), which the limits per address read,
  // and whether it came over HTTPS (cookies are then Secure): the
  // connection's, or what a trusted proxy says of its client.
  std::string client;
  bool https = false;
  // The Host, Origin and Sec-Fetch-Site headers, empty when not sent.
  std::string host;
  std::string origin;
  std::string fetch_site;
  // When the answer is due: every wait for the database on the request's
  // way (a connection, a committer, each statement) ends by then. Never:
  // each wait has only the store's own bound.
  sys::Deadline until = sys::Deadline::Never();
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
  // Responses one address may begin a minute (0: no bound); past it 429.
  unsigned max_new_per_ip = kDefaultNewPerIp;

  static constexpr unsigned kDefaultNewPerIp = 1000;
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

  // Takes the answer to a request once it is known.
  using Reply = std::function<void(Response)>;

  // The whole answer to a request, handed to reply exactly once: before
  // this returns, or, for an answer to keep, once it is committed (on the
  // thread that committed it). No thread waits meanwhile.
  void Handle(const Request& request, Reply reply) const;
  // The same, waiting for it.
  Response Handle(const Request& request) const;
  // The answer, when it needs nothing from the store (the first page, the
  // style, a start without a cookie, what is not a page): the same that
  // Handle would give, at once. Nothing for the rest.
  std::optional<Response> HandleWithoutStore(const Request& request) const;

  const Survey& survey() const { return survey_; }

 private:
  struct Session;
  std::optional<Response> RouteWithoutStore(const Request& request) const;
  // Nothing when the answer goes to reply later.
  std::optional<Response> Route(const Request& request, const Reply& reply) const;
  Response Start(const Request& request) const;
  Response StartWithoutCookie(const Request& request) const;
  Response Invitation(const Request& request, std::string_view token) const;
  Response Results(const Request& request) const;
  Response ShowQuestion(const Session& session, AnswerPlace place) const;
  // The page at place with value in its field, and message when the
  // answer sent was wrong.
  Response PageAt(const Session& session, AnswerPlace place, std::string_view value,
                  std::string_view message) const;
  std::optional<Response> TakeAnswer(const Request& request, const Session& session, AnswerPlace place,
                                     const Reply& reply) const;
  std::optional<Response> Store(const Request& request, Session& session) const;
  Response Done(const Session& session) const;
  std::optional<Session> FindSession(const Request& request) const;
  // The places the response passes, as its answers are (PlacesPassed).
  std::vector<AnswerPlace> Passed(const answers::WebResponse& response) const;
  std::string ResumePath(const Session& session) const;
  bool Reachable(const Session& session, AnswerPlace place) const;
  // The page before place on the response's way; empty on the first.
  std::string BackPath(const Session& session, AnswerPlace place) const;
  // Whether the page at place finishes the questionnaire, whatever it is
  // answered (a last question whose Yes asks entries does not).
  bool FinishesAt(AnswerPlace place) const;
  static std::string CookieFor(std::string_view token, const Request& request);
  int QuestionCount() const;

  Survey survey_;
  SurveyVersion version_;
  answers::Databases& databases_;
  HandlerOptions options_;
  mutable StartLimit starts_;
};

// The path as the log shows it: the token of an invitation and the secret
// of the results are masked.
std::string PathForLog(std::string_view path);

// Any text from a request as the log shows it (a method, say): at most
// max_bytes, every byte that is not printable ASCII (a control character,
// an escape sequence's start, a line end) shown as "?".
std::string ForLog(std::string_view text, std::size_t max_bytes = 200);

}  // namespace qx::web
