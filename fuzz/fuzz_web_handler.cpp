// Fuzz target for the whole request handler of the web form: the method,
// the path, the cookie and the body of a request, over a real answer
// database that holds a response in progress and an invitation.
//
// The input is lines: the method, the path, the cookie's value, then the
// body. A cookie of "@" is the token of the response in progress and "#"
// the invitation's; "@form" in the body is the response's form token, so
// that the fuzzer reaches the pages behind them, and "@r" in the path is the
// secret of the organiser's results. The first byte's low bit serves the
// questionnaire by invitation only, its next bit says the request came over
// HTTPS.
//
// Checked: every response has a status the form gives, the safety headers
// and, for a redirect, a place on this server; a path under /q/ that is
// not a question's place by its grammar ([1-9][0-9]* within the questions,
// then for an entry "." and [1-9][0-9]* within the question's two) is not
// found; a question page names the place asked for; a cookie is
// set only by a begin or an invitation, and marked Secure over HTTPS; the
// results are shown for their secret only, and a path under /r/ that is not
// one of theirs is not found; the database never fails.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "answers/open_store.h"
#include "answers/web_queries.h"
#include "web/handler.h"
#include "web/token.h"

namespace {

using qx::QuestionType;
using qx::web::Request;
using qx::web::Response;

[[noreturn]] void Fail(const char* what, const Response& response) {
  std::fprintf(stderr, "property violated: %s (status %d)\n", what, response.status);
  std::abort();
}

void Check(bool ok, const char* what, const Response& response) {
  if (!ok) Fail(what, response);
}

constexpr int kQuestions = 6;

struct World {
  std::filesystem::path folder;
  std::unique_ptr<qx::answers::Store> store;
  qx::SurveyVersion version;
  std::string answering = qx::web::NewToken();
  std::string invited = qx::web::NewToken();
  std::string results = qx::web::NewToken();
  std::unique_ptr<qx::web::Handler> open;
  std::unique_ptr<qx::web::Handler> invites_only;

  World() {
    // A folder in memory where there is one: every answer is a commit.
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qx-fuzz-web-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    qx::Survey survey{"EVERY.QUE",
                      {{1, QuestionType::kYesNo, "Tea ?",
                        {{1, QuestionType::kInput, "Which ?"}, {2, QuestionType::kOptional, "Milk ?"}}},
                       {2, QuestionType::kPhoneNumber, "Phone ?"},
                       {3, QuestionType::kNone, "About you."},
                       {4, QuestionType::kInput, "Name ?"},
                       {5, QuestionType::kOptional, "Else ?"},
                       {6, QuestionType::kDate, "Date ?"}}};
    store = qx::answers::OpenStore((folder / "EVERY.db").string(), qx::answers::StoreUse::kServe);
    version = store->answers().EnsureVersion(survey);
    qx::answers::Databases& databases = store->connections();
    databases.Write([&](qx::answers::SqlDatabase& db) {
      const std::int64_t id = qx::answers::BeginWebResponse(
          db, version, qx::web::TokenHash(answering), std::nullopt);
      return qx::answers::KeepWebAnswer(db, id, 1, "Y");
    });
    qx::answers::AddInvitations(store->database(), version, {qx::web::TokenHash(invited)});
    qx::answers::AddResultsLinkIfNone(store->database(), survey.name, qx::web::TokenHash(results));
    open = std::make_unique<qx::web::Handler>(survey, version, databases, qx::web::HandlerOptions{});
    invites_only = std::make_unique<qx::web::Handler>(
        survey, version, databases, qx::web::HandlerOptions{.invites_only = true});
  }
  ~World() {
    open.reset();
    invites_only.reset();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// The next line of rest, taken off it.
std::string_view Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// Whether digits is a number by the grammar, from 1 to most.
bool IsNumber(std::string_view digits, int most) {
  if (digits.empty() || digits.size() > 2 || digits[0] < '1' || digits[0] > '9') return false;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number <= most;
}

// Whether path is /q/N with N a question number by the grammar, or /q/1.K
// with K one of question 1's two entries.
bool IsQuestionPath(std::string_view path) {
  if (!path.starts_with("/q/")) return false;
  const std::string_view place = path.substr(3);
  const std::size_t dot = place.find('.');
  if (dot == std::string_view::npos) return IsNumber(place, kQuestions);
  return place.substr(0, dot) == "1" && IsNumber(place.substr(dot + 1), 2);
}

bool IsStatus(int status) {
  for (int known : {200, 204, 303, 400, 403, 404, 405, 429}) {
    if (status == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& world = TheWorld();
  const bool by_invitation = (data[0] & 1) != 0;
  const bool https = (data[0] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  Request request;
  request.method = std::string(Line(rest));
  request.path = std::string(Line(rest));
  for (std::size_t at = 0; (at = request.path.find("@r", at)) != std::string::npos;) {
    request.path.replace(at, 2, world.results);
    at += world.results.size();
  }
  request.https = https;
  const std::string_view cookie = Line(rest);
  const std::string value = cookie == "@"   ? world.answering
                            : cookie == "#" ? world.invited
                                            : std::string(cookie);
  if (!cookie.empty()) request.cookies.emplace(std::string(qx::web::kCookieName), value);
  std::string body(rest);
  for (std::size_t at = 0; (at = body.find("@form", at)) != std::string::npos;) {
    const std::string form = qx::web::FormToken(world.answering);
    body.replace(at, 5, form);
    at += form.size();
  }
  request.body = std::move(body);
  request.content_type = "application/x-www-form-urlencoded";
  request.client = "192.0.2.1";
  request.host = "t";

  const qx::web::Handler& handler = by_invitation ? *world.invites_only : *world.open;
  const Response response = handler.Handle(request);

  Check(IsStatus(response.status), "a status the form never gives", response);
  Check(response.Header("Content-Security-Policy").find("default-src 'none'") != std::string::npos,
        "no content security policy", response);
  Check(response.Header("X-Content-Type-Options") == "nosniff", "no nosniff", response);
  if (response.status == 303) {
    const std::string location = response.Header("Location");
    Check(location == "/" || location == "/done" || IsQuestionPath(location),
          "a redirect to a place that is not a page of the form", response);
  }
  const bool method = request.method == "GET" || request.method == "POST";
  if (method && request.path.starts_with("/q/") && !IsQuestionPath(request.path)) {
    Check(response.status == 404, "an odd question number is not 404", response);
  }
  if (response.status == 200 && IsQuestionPath(request.path) && request.method == "GET") {
    const std::string number = request.path.substr(3);
    Check(response.body.find("Question " + number + " of 6") != std::string::npos,
          "a question page for another question", response);
  }
  if (!response.Header("Set-Cookie").empty()) {
    Check((request.method == "POST" && request.path == "/start") || request.path.starts_with("/i/"),
          "a cookie set outside a begin or an invitation", response);
    Check(https == (response.Header("Set-Cookie").find("; Secure") != std::string::npos),
          "a cookie's Secure is not the scheme's", response);
  }
  if (request.method == "GET" && request.path.starts_with("/r/")) {
    const std::string page = "/r/" + world.results;
    const bool results = request.path == page || request.path == page + "/answers.csv" ||
                         request.path == page + "/answers.json";
    Check(response.status == (results ? 200 : 404), "results shown for another path, or not for theirs",
          response);
  }
  return 0;
}
