#include "web/handler.h"

#include <charconv>

#include "answers/web_queries.h"
#include "console/utf8.h"
#include "web/form.h"
#include "web/pages.h"
#include "web/token.h"

namespace qx::web {

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

void AddSafetyHeaders(Response& response) {
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; style-src 'self'; img-src 'self'; "
                                "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

namespace {

Response Page(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

Response Message(int status, std::string_view title, std::string_view text) {
  return Page(status, MessagePage(title, text));
}

Response SeeOther(std::string location) {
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

Response Forbidden(std::string cause) {
  Response response =
      Message(403, "Not allowed", "This form cannot be sent from here. Please open the link again.");
  response.cause = std::move(cause);
  return response;
}

// "/q/7" -> 7; nothing for anything else.
std::optional<int> QuestionNumber(std::string_view path) {
  if (!path.starts_with("/q/")) return std::nullopt;
  const std::string_view digits = path.substr(3);
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

bool IsForm(std::string_view content_type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (content_type.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const char c = content_type[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kForm[i]) return false;
  }
  const std::string_view rest = content_type.substr(kForm.size());
  return rest.empty() || rest[0] == ';' || rest[0] == ' ';
}

}  // namespace

Response StatusPage(int status, std::string_view title, std::string_view text) {
  Response response = Message(status, title, text);
  AddSafetyHeaders(response);
  return response;
}

std::string PathForLog(std::string_view path) {
  if (path.starts_with("/i/")) return "/i/-";
  std::string shown;
  for (char c : path.substr(0, 200)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += (byte < 0x21 || byte > 0x7E) ? '?' : c;
  }
  return shown;
}

struct Handler::Session {
  std::string token;
  answers::WebResponse response;
};

Handler::Handler(Survey survey, SurveyVersion version, answers::Databases& databases,
                 HandlerOptions options)
    : survey_(std::move(survey)), version_(std::move(version)), databases_(databases),
      options_(options) {}

int Handler::QuestionCount() const { return static_cast<int>(version_.questions.size()); }

Response Handler::Handle(const Request& request) const {
  Response response;
  try {
    response = Route(request);
  } catch (const answers::SqlError& error) {
    if (error.kind() == answers::SqlErrorKind::kReplaced) {
      // The server stops: nothing more is taken into a file that is not
      // the one its name leads to.
      response = Message(503, "Closed for now",
                         "This questionnaire takes no answers just now. Please come back later; the "
                         "answers you gave before are kept.");
      response.headers.emplace_back("Retry-After", "60");
      response.cause = std::string("database: ") + error.what();
      AddSafetyHeaders(response);
      return response;
    }
    response = Message(500, "Please try again",
                       "The server could not reach its database just now. Please send the page "
                       "again in a moment; the answers you gave before are kept.");
    response.cause = std::string("database: ") + error.what();
  }
  AddSafetyHeaders(response);
  return response;
}

Response Handler::Route(const Request& request) const {
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (!get && !post) return MethodNotAllowed("GET, POST");
  const std::string_view path = request.path;
  const bool known = path == "/" || path == "/start" || path == "/done" || path == "/style.css" ||
                     path == "/favicon.ico" || path.starts_with("/i/") ||
                     QuestionNumber(path).has_value();
  if (!known) return NotFound();
  if (post && (!IsForm(request.content_type) || !ParseFormBody(request.body))) {
    return Message(400, "Bad request", "The form could not be read.");
  }

  if (path == "/style.css" || path == "/favicon.ico") {
    if (!get) return MethodNotAllowed("GET");
    if (path == "/favicon.ico") {
      Response response;
      response.status = 204;
      response.headers.emplace_back("Cache-Control", "max-age=86400");
      return response;
    }
    Response response;
    response.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
    response.headers.emplace_back("Cache-Control", "max-age=3600");
    response.body = StyleSheet();
    return response;
  }
  if (path.starts_with("/i/")) {
    if (!get) return MethodNotAllowed("GET");
    return Invitation(path.substr(3));
  }
  if (path == "/start") {
    if (!post) return SeeOther("/");
    return Start(request);
  }

  const std::optional<Session> session = FindSession(request);
  if (path == "/") {
    if (post) return MethodNotAllowed("GET");
    if (session) return SeeOther(ResumePath(*session));
    if (options_.invites_only) {
      return Message(403, "By invitation only",
                     "This questionnaire is answered through personal links only. Please open "
                     "the link you were given.");
    }
    return Page(200, StartPage(survey_, {}));
  }
  if (path == "/done") {
    if (post) return MethodNotAllowed("GET");
    if (!session) return SeeOther("/");
    return Done(*session);
  }

  const int number = *QuestionNumber(path);
  if (number > QuestionCount()) return NotFound();
  if (post) {
    if (!session) return Forbidden("a form without its response");
    return TakeAnswer(request, *session, number);
  }
  if (!session) return SeeOther("/");
  return ShowQuestion(*session, number);
}

std::optional<Handler::Session> Handler::FindSession(const Request& request) const {
  const auto cookie = request.cookies.find(kCookieName);
  if (cookie == request.cookies.end() || !IsTokenShaped(cookie->second)) return std::nullopt;
  const std::string hash = TokenHash(cookie->second);
  auto response = databases_.Read(
      [&](answers::SqlDatabase& db) { return answers::FindWebResponse(db, version_, hash); });
  if (!response || !SameSecret(response->token_hash, hash)) return std::nullopt;
  return Session{cookie->second, std::move(*response)};
}

std::string Handler::ResumePath(const Session& session) const {
  if (session.response.complete) return "/done";
  const int next = std::min(session.response.last_answered + 1, std::max(QuestionCount(), 1));
  return "/q/" + std::to_string(next);
}

bool Handler::Reachable(const Session& session, int number) const {
  // Every earlier question that asks something must have its answer; a
  // question with no kind only shows its text and keeps nothing.
  for (int earlier = 1; earlier < number; ++earlier) {
    const auto index = static_cast<std::size_t>(earlier - 1);
    if (version_.questions[index].kind != QuestionType::kNone && !session.response.answers[index]) {
      return false;
    }
  }
  return true;
}

std::string Handler::CookieFor(std::string_view token) const {
  std::string cookie = std::string(kCookieName) + "=" + std::string(token) +
                       "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax";
  if (options_.secure_cookies) cookie += "; Secure";
  return cookie;
}

Response Handler::Start(const Request& request) const {
  if (const std::optional<Session> session = FindSession(request)) {
    return SeeOther(ResumePath(*session));
  }
  const auto cookie = request.cookies.find(kCookieName);
  const bool has_token = cookie != request.cookies.end() && IsTokenShaped(cookie->second);

  // An invitation's token came with its link; the begin form carries the
  // form token that goes with it.
  std::optional<answers::Invitation> invitation;
  if (has_token) {
    const std::string hash = TokenHash(cookie->second);
    invitation = databases_.Read(
        [&](answers::SqlDatabase& db) { return answers::FindInvitation(db, version_, hash); });
    if (invitation && !SameSecret(invitation->token_hash, hash)) invitation.reset();
  }
  if (invitation) {
    const auto fields = ParseFormBody(request.body);
    const auto sent = fields ? FieldValue(*fields, "form") : std::nullopt;
    if (!sent || !SameSecret(*sent, FormToken(cookie->second))) {
      return Forbidden("a begin form without the invitation's form token");
    }
    if (invitation->response) {
      return AlreadyAnswered();
    }
    const std::string hash = invitation->token_hash;
    try {
      databases_.Write([&](answers::SqlDatabase& db) {
        return answers::BeginWebResponse(db, version_, hash, invitation->id);
      });
    } catch (const answers::SqlError& error) {
      if (error.kind() != answers::SqlErrorKind::kConstraint) throw;
      return AlreadyAnswered();
    }
    return SeeOther("/q/1");
  }
  if (options_.invites_only) {
    return Message(403, "By invitation only",
                   "This questionnaire is answered through personal links only. Please open the "
                   "link you were given.");
  }
  const std::string token = NewToken();
  const std::string hash = TokenHash(token);
  databases_.Write([&](answers::SqlDatabase& db) {
    return answers::BeginWebResponse(db, version_, hash, std::nullopt);
  });
  Response response = SeeOther("/q/1");
  response.headers.emplace_back("Set-Cookie", CookieFor(token));
  return response;
}

Response Handler::Invitation(std::string_view token) const {
  if (!IsTokenShaped(token)) return NotFound();
  const std::string hash = TokenHash(token);
  const auto invitation = databases_.Read(
      [&](answers::SqlDatabase& db) { return answers::FindInvitation(db, version_, hash); });
  if (!invitation || !SameSecret(invitation->token_hash, hash)) return NotFound();
  Response response;
  if (invitation->complete) {
    response = AlreadyAnswered();
  } else if (invitation->response) {
    const auto found = databases_.Read(
        [&](answers::SqlDatabase& db) { return answers::FindWebResponse(db, version_, hash); });
    response = found ? SeeOther(ResumePath(Session{std::string(token), *found}))
                     : AlreadyAnswered();
  } else {
    response = Page(200, StartPage(survey_, FormToken(token)));
  }
  response.headers.emplace_back("Set-Cookie", CookieFor(token));
  return response;
}

Response Handler::ShowQuestion(const Session& session, int number) const {
  if (session.response.complete) return SeeOther("/done");
  if (!Reachable(session, number)) return SeeOther(ResumePath(session));
  const SurveyQuestion& question = version_.questions[static_cast<std::size_t>(number - 1)];
  const auto& kept = session.response.answers[static_cast<std::size_t>(number - 1)];
  const std::string form_token = FormToken(session.token);
  QuestionView view{&question, QuestionCount(), form_token, kept ? *kept : std::string_view{}, {}};
  return Page(200, QuestionPage(survey_, view));
}

Response Handler::TakeAnswer(const Request& request, const Session& session, int number) const {
  const auto fields = ParseFormBody(request.body);
  if (!fields) return Message(400, "Bad request", "The form could not be read.");
  const auto sent_token = FieldValue(*fields, "form");
  if (!sent_token || !SameSecret(*sent_token, FormToken(session.token))) {
    return Forbidden("a form token that is not the response's");
  }
  if (session.response.complete) return SeeOther("/done");
  if (!Reachable(session, number)) return SeeOther(ResumePath(session));

  const SurveyQuestion& question = version_.questions[static_cast<std::size_t>(number - 1)];
  const std::string sent = FieldValue(*fields, "answer").value_or("");
  const CheckedAnswer checked = CheckAnswer(question.kind, sent);
  if (!checked.ok) {
    const std::string form_token = FormToken(session.token);
    // The text is shown again as sent, unless it is not even UTF-8.
    const std::string_view shown = IsUtf8(sent) ? std::string_view(sent) : std::string_view{};
    QuestionView view{&question, QuestionCount(), form_token, shown, checked.message};
    // 200, not 422: the page is the form again, as good as the first one
    // (and a browser reports a 4xx page as a failed load).
    return Page(200, QuestionPage(survey_, view));
  }

  const std::int64_t id = session.response.id;
  answers::KeepResult kept = answers::KeepResult::kKept;
  if (question.kind != QuestionType::kNone) {
    kept = databases_.Write([&](answers::SqlDatabase& db) {
      return answers::KeepWebAnswer(db, id, number, checked.value);
    });
  }
  if (kept == answers::KeepResult::kClosed) return SeeOther("/done");
  if (number < QuestionCount()) return SeeOther("/q/" + std::to_string(number + 1));
  databases_.Write([&](answers::SqlDatabase& db) { return answers::FinishWebResponse(db, id); });
  return SeeOther("/done");
}

Response Handler::Done(const Session& session) const {
  if (!session.response.complete) return SeeOther(ResumePath(session));
  return Page(200, DonePage(survey_));
}

}  // namespace qx::web
