#include "web/handler.h"

#include <algorithm>
#include <future>
#include <memory>
#include <span>

#include "answers/report_queries.h"
#include "answers/web_queries.h"
#include "console/ascii.h"
#include "console/utf8.h"
#include "survey/export.h"
#include "survey/report.h"
#include "survey/survey_file.h"
#include "web/form.h"
#include "web/pages.h"
#include "web/token.h"

namespace qx::web {

// Gives the first header whose name matches exactly, case included, or an empty string when there
// is none.
std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

void AddSafetyHeaders(Response& response) {
  // A page with a policy of its own keeps it.
  if (response.Header("Content-Security-Policy").empty()) {
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'self'; img-src 'self'; "
                                  "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

namespace {


Response Page(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  // Pages can hold a respondent's answers and form token, so browsers and proxies are told not to
  // store them.
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

Response Message(int status, std::string_view title, std::string_view text) {
  return Page(status, MessagePage(title, text));
}

// A 303 makes the browser fetch the target with GET, so reloading the page it lands on does not
// send the form again.
Response SeeOther(std::string location) {
  // The body is built from location before the next line moves it into the header; the two cannot
  // be swapped.
  Response response = Page(303, MessagePage("See other", "Continue at " + location));
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

Response AlreadyAnswered() {
  return Message(200, "Already answered", "This invitation is already answered. Thank you.");
}

Response MethodNotAllowed(std::string allow) {
  Response response = Message(405, "Method not allowed", "This page does not take that method.");
  response.headers.emplace_back("Allow", std::move(allow));
  return response;
}

Response NotFound() {
  return Message(404, "Not found", "There is no page at this address.");
}

// The cause stays in the response object, apart from the body; the page itself shows the same
// general text for each cause.
Response Forbidden(std::string cause) {
  Response response =
      Message(403, "Not allowed", "This form cannot be sent from here. Please open the link again.");
  response.cause = std::move(cause);
  return response;
}

Response ByInvitationOnly() {
  return Message(403, "By invitation only",
                 "This questionnaire is answered through personal links only. Please open the "
                 "link you were given.");
}

Response TooManyStarts(std::int64_t seconds) {
  Response response = Message(429, "Too many new responses",
                              "Many responses were begun from your address just now. Please try "
                              "again in a minute.");
  response.headers.emplace_back("Retry-After", std::to_string(seconds));
  response.cause = "new responses from one address past the bound";
  return response;
}

// A number of a path by its grammar: digits only, the first not 0, at most
// most; nothing for anything else (a sign, a leading zero, an encoded
// digit, a number past most however long).
std::optional<int> PathNumber(std::string_view digits, int most) {
  if (digits.empty() || digits[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number > most) return std::nullopt;
  }
  return number;
}

// "/q/7" -> question 7, "/q/7.2" -> its entry 2: each number by the
// grammar of PathNumber, within the questions and the question's entries.
std::optional<AnswerPlace> PlaceOfPath(std::string_view path, std::span<const SurveyQuestion> questions) {
  if (!path.starts_with("/q/")) return std::nullopt;
  const std::string_view label = path.substr(3);
  const std::size_t dot = label.find('.');
  const std::optional<int> question = PathNumber(label.substr(0, dot), static_cast<int>(questions.size()));
  if (!question) return std::nullopt;
  if (dot == std::string_view::npos) return AnswerPlace{*question, 0};
  const auto entries = static_cast<int>(questions[static_cast<std::size_t>(*question - 1)].entries.size());
  const std::optional<int> entry = PathNumber(label.substr(dot + 1), entries);
  if (!entry) return std::nullopt;
  return AnswerPlace{*question, *entry};
}

std::string PagePath(AnswerPlace place) { return "/q/" + PlaceLabel(place); }

// The organiser's results: "/r/SECRET" (the page), "/r/SECRET/answers.csv"
// and "/r/SECRET/answers.json".
enum class ResultsView { kPage, kCsv, kJson };
struct ResultsPath {
  std::string_view secret;
  ResultsView view = ResultsView::kPage;
};

std::optional<ResultsPath> ParseResultsPath(std::string_view path) {
  if (!path.starts_with("/r/")) return std::nullopt;
  path.remove_prefix(3);
  ResultsPath results{path.substr(0, path.find('/')), ResultsView::kPage};
  const std::string_view rest = path.substr(results.secret.size());
  if (rest == "/answers.csv") {
    results.view = ResultsView::kCsv;
  } else if (rest == "/answers.json") {
    results.view = ResultsView::kJson;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  if (!IsTokenShaped(results.secret)) return std::nullopt;
  return results;
}

bool IsForm(std::string_view content_type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (!SameAsciiLetters(content_type.substr(0, kForm.size()), kForm)) return false;
  const std::string_view rest = content_type.substr(kForm.size());
  return rest.empty() || rest[0] == ';' || rest[0] == ' ';
}

// The host of a Host header or of an Origin's authority, without its port,
// in small letters ("[::1]" keeps its brackets).
std::string HostName(std::string_view authority) {
  std::size_t end = authority.size();
  if (authority.starts_with('[')) {
    end = std::min(authority.find(']'), authority.size() - 1) + 1;
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    end = colon;
  }
  std::string host;
  for (char c : authority.substr(0, end)) host += LowerAscii(c);
  return host;
}

// A form sent from a page of another site. The browser says where it came
// from in Sec-Fetch-Site, which a page cannot change; only a browser that
// does not send it is judged by its Origin, which must name the host the
// request went to. Our own pages send "Origin: null" (they send no
// referrer), which says nothing either way.
bool FromAnotherSite(const Request& request) {
  if (!request.fetch_site.empty()) return request.fetch_site == "cross-site";
  const std::string_view origin = request.origin;
  if (origin.empty() || origin == "null") return false;
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return true;
  const std::string host = HostName(origin.substr(scheme + 3));
  return host.empty() || host != HostName(request.host);
}

bool HasTokenCookie(const Request& request) {
  const auto cookie = request.cookies.find(kCookieName);
  return cookie != request.cookies.end() && IsTokenShaped(cookie->second);
}

bool Transient(const answers::SqlError& error) {
  return error.kind() == answers::SqlErrorKind::kBusy ||
         error.kind() == answers::SqlErrorKind::kConnectionLost;
}

}  // namespace

// Builds a finished response without going through Handle, which is why it adds the common headers
// itself.
Response StatusPage(int status, std::string_view title, std::string_view text) {
  Response response = Message(status, title, text);
  AddSafetyHeaders(response);
  return response;
}

std::string ForLog(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  for (char c : text.substr(0, max_bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += (byte < 0x21 || byte > 0x7E) ? '?' : c;
  }
  return shown;
}

std::string PathForLog(std::string_view path) {
  if (path.starts_with("/i/")) return "/i/-";
  if (path.starts_with("/r/")) {
    const std::size_t end = path.find('/', 3);
    return "/r/-" + (end == std::string_view::npos ? std::string() : ForLog(path.substr(end)));
  }
  return ForLog(path);
}

// A respondent's browser: its token, and the response stored for it once
// it holds an answer.
struct Handler::Session {
  std::string token;
  answers::WebResponse response;  // id 0 until the first answer
  // The invitation whose link gave the token, when it is one.
  std::optional<std::int64_t> invitation;

  bool stored() const { return response.id != 0; }
};

Handler::Handler(Survey survey, SurveyVersion version, answers::Databases& databases,
                 HandlerOptions options)
    : survey_(std::move(survey)), version_(std::move(version)), databases_(databases),
      options_(options), starts_(options.max_new_per_ip) {}

int Handler::QuestionCount() const { return static_cast<int>(version_.questions.size()); }

std::optional<Response> Handler::HandleWithoutStore(const Request& request) const {
  std::optional<Response> response = RouteWithoutStore(request);
  if (response) AddSafetyHeaders(*response);
  return response;
}

namespace {

// What a respondent is told when the database failed the request. Nothing
// of the request was kept; what was kept before stays.
Response DatabaseFailed(const answers::SqlError& error) {
  Response response;
  if (error.kind() == answers::SqlErrorKind::kReplaced) {
    // The server stops: nothing more is taken into a file that is not
    // the one its name leads to.
    response = Message(503, "Closed for now",
                       "This questionnaire takes no answers just now. Please come back later; the "
                       "answers you gave before are kept.");
    response.headers.emplace_back("Retry-After", "60");
  } else {
    const bool transient = Transient(error);
    response = Message(transient ? 503 : 500, "Please try again",
                       "The server could not reach its database just now. Please send the page "
                       "again in a moment; the answers you gave before are kept.");
    if (transient) response.headers.emplace_back("Retry-After", "5");
  }
  response.cause = std::string("database: ") + error.what();
  return response;
}

Response Failed(std::string cause) {
  Response response = Message(500, "Please try again",
                              "Something went wrong on the server. Please send the page again in a "
                              "moment; the answers you gave before are kept.");
  response.cause = std::move(cause);
  return response;
}

}  // namespace

void Handler::Handle(const Request& request, Reply reply) const {
  if (std::optional<Response> quick = HandleWithoutStore(request)) return reply(std::move(*quick));
  Response response;
  try {
    std::optional<Response> now = Route(request, reply);
    if (!now) return;
    response = std::move(*now);
  } catch (const answers::SqlError& error) {
    response = DatabaseFailed(error);
  }
  AddSafetyHeaders(response);
  reply(std::move(response));
}

Response Handler::Handle(const Request& request) const {
  std::promise<Response> answered;
  std::future<Response> answer = answered.get_future();
  Handle(request, [&answered](Response response) { answered.set_value(std::move(response)); });
  return answer.get();
}

std::optional<Response> Handler::RouteWithoutStore(const Request& request) const {
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (!get && !post) return MethodNotAllowed("GET, POST");
  const std::string_view path = request.path;
  const std::optional<AnswerPlace> place = PlaceOfPath(path, version_.questions);
  const bool known = path == "/" || path == "/start" || path == "/done" || path == "/style.css" ||
                     path == "/favicon.ico" || path.starts_with("/i/") || path.starts_with("/r/") ||
                     place.has_value();
  if (!known) return NotFound();
  if (post && (!IsForm(request.content_type) || !ParseFormBody(request.body))) {
    return Message(400, "Bad request", "The form could not be read.");
  }

  if (path == "/style.css" || path == "/favicon.ico") {
    if (!get) return MethodNotAllowed("GET");
    Response response;
    if (path == "/favicon.ico") {
      response.status = 204;
      response.headers.emplace_back("Cache-Control", "max-age=86400");
      return response;
    }
    response.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
    response.headers.emplace_back("Cache-Control", "max-age=3600");
    response.body = StyleSheet();
    return response;
  }
  if (path.starts_with("/i/")) {
    if (!get) return MethodNotAllowed("GET");
    if (!IsTokenShaped(path.substr(3))) return NotFound();
    return std::nullopt;
  }
  if (path.starts_with("/r/")) {
    if (!get) return MethodNotAllowed("GET");
    if (!ParseResultsPath(path)) return NotFound();
    return std::nullopt;
  }
  if (path == "/start") {
    if (!post) return SeeOther("/");
    // A start from another site would replace the cookie of the response
    // in progress (the cookie does not go along with such a form).
    if (FromAnotherSite(request)) return Forbidden("a begin form from another site");
    if (!HasTokenCookie(request)) return StartWithoutCookie(request);
    return std::nullopt;
  }
  if ((path == "/" || path == "/done") && post) return MethodNotAllowed("GET");
  if (HasTokenCookie(request)) return std::nullopt;
  if (path == "/") return options_.invites_only ? ByInvitationOnly() : Page(200, StartPage(survey_, {}));
  if (post) return Forbidden("a form without its response");
  return SeeOther("/");
}

std::optional<Response> Handler::Route(const Request& request, const Reply& reply) const {
  const std::string_view path = request.path;
  if (path.starts_with("/i/")) return Invitation(request, path.substr(3));
  if (path.starts_with("/r/")) return Results(request);
  if (path == "/start") return Start(request);

  std::optional<Session> session = FindSession(request);
  if (path == "/") {
    if (!session) return ByInvitationOnly();
    if (session->stored()) return SeeOther(ResumePath(*session));
    if (session->invitation) return Page(200, StartPage(survey_, FormToken(session->token)));
    return Page(200, StartPage(survey_, {}));
  }
  if (path == "/done") {
    if (!session) return SeeOther("/");
    return Done(*session);
  }
  const AnswerPlace place = *PlaceOfPath(path, version_.questions);
  if (request.method == "POST") {
    if (!session) return Forbidden("a form without its response");
    return TakeAnswer(request, *session, place, reply);
  }
  if (!session) return SeeOther("/");
  return ShowQuestion(*session, place);
}

// The browser's token is the cookie; the response it stands for is found
// by the token's hash, or is still to be stored (a token just given, or an
// invitation's not yet answered). Without invitations only, any token is a
// respondent's: one who made up their own could as well have begun.
std::optional<Handler::Session> Handler::FindSession(const Request& request) const {
  if (!HasTokenCookie(request)) return std::nullopt;
  Session session{request.cookies.find(kCookieName)->second, {}, std::nullopt};
  const std::string hash = TokenHash(session.token);
  auto response = databases_.Read(
      request.until, [&](answers::SqlDatabase& db) { return answers::FindWebResponse(db, version_, hash); });
  if (response && SameSecret(response->token_hash, hash)) {
    session.invitation = response->invitation_id;
    session.response = std::move(*response);
    return session;
  }
  const auto invitation = databases_.Read(
      request.until, [&](answers::SqlDatabase& db) { return answers::FindInvitation(db, version_, hash); });
  if (invitation && SameSecret(invitation->token_hash, hash)) {
    session.invitation = invitation->id;
  } else if (options_.invites_only) {
    return std::nullopt;
  }
  session.response.Shape(version_);
  return session;
}

std::vector<AnswerPlace> Handler::Passed(const answers::WebResponse& response) const {
  return PlacesPassed(version_.questions, response.answers);
}

std::string Handler::ResumePath(const Session& session) const {
  if (session.response.complete) return "/done";
  // The page after the last one answered on the respondent's way.
  const std::vector<AnswerPlace> passed = Passed(session.response);
  if (passed.empty()) return "/q/1";
  std::size_t next = 0;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    if (session.response.At(passed[i])) next = i + 1;
  }
  return PagePath(passed[std::min(next, passed.size() - 1)]);
}

bool Handler::Reachable(const Session& session, AnswerPlace place) const {
  // The place is on the respondent's way (an entry only after a Yes to its
  // question), and every place before it that asks something has its
  // answer; one with no kind only shows its text and keeps nothing.
  for (const AnswerPlace passed : Passed(session.response)) {
    if (passed == place) return true;
    if (KindAt(version_.questions, passed) != QuestionType::kNone && !session.response.At(passed)) return false;
  }
  return false;
}

bool Handler::FinishesAt(AnswerPlace place) const {
  const SurveyQuestion& question = version_.questions[static_cast<std::size_t>(place.question - 1)];
  if (place.question != QuestionCount()) return false;
  // A Yes to a last question with entries goes on to them.
  if (place.entry == 0) return question.kind != QuestionType::kYesNo || question.entries.empty();
  return place.entry == static_cast<int>(question.entries.size());
}

std::string Handler::CookieFor(std::string_view token, const Request& request) {
  std::string cookie = std::string(kCookieName) + "=" + std::string(token) +
                       "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax";
  if (request.https) cookie += "; Secure";
  return cookie;
}

Response Handler::Start(const Request& request) const {
  const std::optional<Session> session = FindSession(request);
  if (session && session->stored()) return SeeOther(ResumePath(*session));
  if (session && session->invitation) {
    // An invitation's token came with its link; the begin form carries the
    // form token that goes with it.
    const auto fields = ParseFormBody(request.body);
    const auto sent = fields ? FieldValue(*fields, "form") : std::nullopt;
    if (!sent || !SameSecret(*sent, FormToken(session->token))) {
      return Forbidden("a begin form without the invitation's form token");
    }
    return SeeOther("/q/1");
  }
  return StartWithoutCookie(request);
}

// A new token in the cookie; the response is stored at its first answer.
Response Handler::StartWithoutCookie(const Request& request) const {
  if (options_.invites_only) return ByInvitationOnly();
  if (const std::int64_t wait = starts_.Allows(request.client, StartLimit::Clock::now()); wait > 0) {
    return TooManyStarts(wait);
  }
  Response response = SeeOther("/q/1");
  response.headers.emplace_back("Set-Cookie", CookieFor(NewToken(), request));
  return response;
}

Response Handler::Invitation(const Request& request, std::string_view token) const {
  const std::string hash = TokenHash(token);
  const auto invitation = databases_.Read(
      request.until, [&](answers::SqlDatabase& db) { return answers::FindInvitation(db, version_, hash); });
  if (!invitation || !SameSecret(invitation->token_hash, hash)) return NotFound();
  Response response;
  if (invitation->complete) {
    response = AlreadyAnswered();
  } else if (invitation->response) {
    const auto found = databases_.Read(
        request.until, [&](answers::SqlDatabase& db) { return answers::FindWebResponse(db, version_, hash); });
    response = found ? SeeOther(ResumePath(Session{std::string(token), *found, invitation->id}))
                     : AlreadyAnswered();
  } else {
    response = Page(200, StartPage(survey_, FormToken(token)));
  }
  response.headers.emplace_back("Set-Cookie", CookieFor(token, request));
  return response;
}

Response Handler::ShowQuestion(const Session& session, AnswerPlace place) const {
  if (session.response.complete) return SeeOther("/done");
  if (!Reachable(session, place)) return SeeOther(ResumePath(session));
  const QuestionType kind = KindAt(version_.questions, place);
  const auto& kept = session.response.At(place);
  // A kept answer in the field as it is shown everywhere ("555-123-4567"),
  // which the form takes again; a choice as the value of its button.
  std::string shown;
  if (kept) shown = kind == QuestionType::kYesNo ? *kept : KindOf(kind).show(*kept);
  return PageAt(session, place, shown, {});
}

Response Handler::PageAt(const Session& session, AnswerPlace place, std::string_view value,
                         std::string_view message) const {
  const std::string form_token = FormToken(session.token);
  const std::string back = BackPath(session, place);
  const QuestionView view{.place = place,
                          .kind = KindAt(version_.questions, place),
                          .text = TextAt(version_.questions, place),
                          .count = QuestionCount(),
                          .form_token = form_token,
                          .value = value,
                          .message = message,
                          .last = FinishesAt(place),
                          .back = back};
  return Page(200, QuestionPage(survey_, view));
}

std::string Handler::BackPath(const Session& session, AnswerPlace place) const {
  const std::vector<AnswerPlace> passed = Passed(session.response);
  const auto at = std::find(passed.begin(), passed.end(), place);
  if (at == passed.begin() || at == passed.end()) return {};
  return PagePath(*(at - 1));
}

std::optional<Response> Handler::TakeAnswer(const Request& request, const Session& session, AnswerPlace place,
                                            const Reply& reply) const {
  const auto fields = ParseFormBody(request.body);
  if (!fields) return Message(400, "Bad request", "The form could not be read.");
  const auto sent_token = FieldValue(*fields, "form");
  if (!sent_token || !SameSecret(*sent_token, FormToken(session.token))) {
    return Forbidden("a form token that is not the response's");
  }
  if (session.response.complete) return SeeOther("/done");
  if (!Reachable(session, place)) return SeeOther(ResumePath(session));

  const SurveyQuestion& question = version_.questions[static_cast<std::size_t>(place.question - 1)];
  const QuestionType kind = KindAt(version_.questions, place);
  const std::string sent = FieldValue(*fields, "answer").value_or("");
  const CheckedAnswer checked = CheckAnswer(kind, sent);
  if (!checked.ok) {
    // The text is shown again as sent, unless it is not even UTF-8. 200,
    // not 422: the page is the form again, as good as the first one (and a
    // browser reports a 4xx page as a failed load).
    return PageAt(session, place, IsUtf8(sent) ? std::string_view(sent) : std::string_view{}, checked.message);
  }

  const bool keeps = kind != QuestionType::kNone;
  // A question's answer other than the Yes that asks its entries takes
  // their answers out, in the same transaction.
  const bool drops_entries = keeps && place.entry == 0 && !question.entries.empty() &&
                             !AsksEntries(question, checked.value);
  // The way on, as it is with this answer.
  answers::WebResponse after = session.response;
  if (keeps) after.At(place) = checked.value;
  if (drops_entries) {
    for (auto& entry : after.entry_answers[static_cast<std::size_t>(place.question - 1)]) entry.reset();
  }
  const std::vector<AnswerPlace> passed = Passed(after);
  const auto at = std::find(passed.begin(), passed.end(), place);
  const std::optional<AnswerPlace> next =
      at == passed.end() || at + 1 == passed.end() ? std::nullopt : std::optional<AnswerPlace>(*(at + 1));
  const bool last = !next;
  if (!keeps && !last) return SeeOther(PagePath(*next));
  // The first answer (or the end) stores the response: that is a start,
  // bounded per address.
  if (!session.stored()) {
    if (const std::int64_t wait = starts_.Take(request.client, StartLimit::Clock::now()); wait > 0) {
      return TooManyStarts(wait);
    }
  }
  // The answer goes to a committer; the respondent is answered once it is
  // kept, by the committer's thread.
  auto kept = std::make_shared<answers::KeepResult>(answers::KeepResult::kKept);
  const bool stored = session.stored();
  auto work = [this, kept, stored, id = session.response.id, hash = TokenHash(session.token),
               invitation = session.invitation, keeps, drops_entries, last, place,
               value = checked.value](answers::SqlDatabase& db) {
    const std::int64_t response = stored ? id : answers::BeginWebResponse(db, version_, hash, invitation);
    answers::KeepResult result = answers::KeepResult::kKept;
    if (keeps) result = answers::KeepWebAnswer(db, response, place, value);
    if (result == answers::KeepResult::kKept && drops_entries) {
      answers::DropEntryAnswers(db, response, place.question);
    }
    if (result == answers::KeepResult::kKept && last) result = answers::FinishWebResponse(db, response);
    *kept = result;
  };
  auto done = [kept, stored, last, next = next ? PagePath(*next) : std::string(),
               reply](std::exception_ptr error) {
    Response response;
    try {
      if (error) std::rethrow_exception(error);
      response = *kept == answers::KeepResult::kClosed || last ? SeeOther("/done") : SeeOther(next);
    } catch (const answers::SqlError& failure) {
      // The token is another version's response: the first page gives a new one.
      response = !stored && failure.kind() == answers::SqlErrorKind::kConstraint ? SeeOther("/")
                                                                                 : DatabaseFailed(failure);
    } catch (const std::exception& failure) {
      response = Failed(failure.what());
    } catch (...) {
      response = Failed("an unknown failure");
    }
    AddSafetyHeaders(response);
    reply(std::move(response));
  };
  databases_.WriteLater(std::move(work), std::move(done), request.until);
  return std::nullopt;
}

// The secret is looked up by its hash, found or not, so that a wrong one
// takes as long as the right one; what is found is compared again in
// constant time. The answers are counted or exported at each request.
Response Handler::Results(const Request& request) const {
  const ResultsPath results = *ParseResultsPath(request.path);
  const std::string hash = TokenHash(results.secret);
  const auto found = databases_.Read(
      request.until, [&](answers::SqlDatabase& db) { return answers::FindResultsLink(db, survey_.name, hash); });
  if (!found || !SameSecret(*found, hash)) return NotFound();

  const std::string base = "/r/" + std::string(results.secret);
  if (results.view == ResultsView::kPage) {
    const answers::ReportSummary summary = databases_.Read(
        request.until, [&](answers::SqlDatabase& db) { return answers::SummariseAnswers(db, survey_, false); });
    const survey::ReportPageLinks links{answers::NowUtc(), base, base + "/answers.csv",
                                        base + "/answers.json"};
    Response response = Page(200, survey::RenderReportHtml(summary, &links));
    // The page's own style, by its hash, and nothing else.
    response.headers.emplace_back("Content-Security-Policy",
                                  survey::ReportPagePolicy() + "; frame-ancestors 'none'");
    return response;
  }
  survey::ExportOptions options;
  options.format = results.view == ResultsView::kCsv ? survey::ExportFormat::kCsv : survey::ExportFormat::kJson;
  // Every answer, however many: the store's bound on each wait, not the
  // request's on all of them, so that a large download can take its time
  // while the database answers.
  std::string body;
  databases_.Read([&](answers::SqlDatabase& db) {
    answers::AnswerStore store(db);
    survey::ExportAnswers(store, survey_, options, [&](std::string_view bytes) { body += bytes; });
  });
  // The file's name as the download's, in letters no header can misread.
  std::string name = survey::SurveyName(survey_.name);
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  Response response;
  response.headers.emplace_back("Content-Type", results.view == ResultsView::kCsv
                                                    ? "text/csv; charset=utf-8"
                                                    : "application/json");
  response.headers.emplace_back("Content-Disposition",
                                "attachment; filename=\"" + name +
                                    (results.view == ResultsView::kCsv ? ".csv\"" : ".json\""));
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

Response Handler::Done(const Session& session) const {
  // Asking for the final page early leads back to the open question, as only a complete response
  // gets the thanks.
  if (!session.response.complete) return SeeOther(ResumePath(session));
  return Page(200, DonePage(survey_));
}

}  // namespace qx::web
