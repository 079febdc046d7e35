#include "web/pages.h"

#include "survey/html.h"
#include "survey/survey_file.h"

namespace qx::web {
namespace {

std::string Html(std::string_view text) { return survey::EscapeHtml(text); }

std::string SurveyTitle(const Survey& survey) { return survey::SurveyName(survey.name); }

std::string Open(std::string_view title) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>";
  // The title is escaped here, so a caller that escaped it first would show "&amp;" to the reader.
  page += Html(title);
  page += "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n<main>\n";
  return page;
}

// Closes the three elements that Open leaves open, innermost first; a change to one needs the same
// change to the other.
constexpr std::string_view kClose = "</main>\n</body>\n</html>\n";

// Between what a title names and the questionnaire's name.
constexpr std::string_view kTitleDash = "\xE2\x80\x93";  // an en dash

void AddFormToken(std::string& page, std::string_view form_token) {
  // Without a token the field is left out altogether, not sent with an empty value.
  if (form_token.empty()) return;
  page += "<input type=\"hidden\" name=\"form\" value=\"";
  page += Html(form_token);
  page += "\">\n";
}

std::string QuestionsCount(int count) {
  return count == 1 ? std::string("1 question") : std::to_string(count) + " questions";
}

}  // namespace

std::string StartPage(const Survey& survey, std::string_view form_token) {
  std::string page = Open(SurveyTitle(survey));
  page += "<h1>" + Html(SurveyTitle(survey)) + "</h1>\n";
  page += "<p>This questionnaire has " + QuestionsCount(static_cast<int>(survey.questions.size())) +
          ", one on each page. Every answer is kept as soon as its page is sent.</p>\n";
  page += "<form method=\"post\" action=\"/start\">\n";
  AddFormToken(page, form_token);
  page += "<button type=\"submit\">Begin</button>\n</form>\n";
  page += kClose;
  return page;
}

std::string QuestionPage(const Survey& survey, const QuestionView& view) {
  const std::string label = PlaceLabel(view.place);
  const std::string progress = "Question " + label + " of " + std::to_string(view.count);
  const bool wrong = !view.message.empty();
  // The title names the question and its place, and says first when the
  // page shows what was wrong with the answer.
  std::string title = progress + ": " + std::string(view.text) + " " + std::string(kTitleDash) + " " + SurveyTitle(survey);
  if (wrong) title = "Error: " + title;
  std::string page = Open(title);
  page += "<p class=\"survey-name\">" + Html(SurveyTitle(survey)) + "</p>\n";
  page += "<p class=\"progress\">" + progress + "</p>\n";
  page += "<form method=\"post\" action=\"/q/" + label + "\">\n";
  AddFormToken(page, view.form_token);

  std::string message;
  if (wrong) {
    message = "<p class=\"error\" id=\"answer-message\" role=\"alert\">" + Html(view.message) +
              "</p>\n";
  }

  // The question is the page's heading, whatever its kind.
  switch (view.kind) {
    case QuestionType::kNone:
      page += "<h1 class=\"question\">" + Html(view.text) + "</h1>\n";
      break;
    case QuestionType::kYesNo: {
      // Neither choice is required of the browser: a group that nothing
      // was chosen in yet is not wrong, and the server says so if it is
      // sent that way.
      const std::string described = wrong ? " aria-invalid=\"true\" aria-describedby=\"answer-message\"" : "";
      page += "<fieldset" + described + ">\n<legend><h1 class=\"question\">" + Html(view.text) +
              "</h1></legend>\n" + message;
      for (const std::string_view value : {"Y", "N"}) {
        const std::string id = "answer-" + std::string(value);
        page += "<div class=\"choice\"><input type=\"radio\" name=\"answer\" id=\"" + id +
                "\" value=\"" + std::string(value) + "\"";
        if (view.value == value) page += " checked";
        page += "><label for=\"" + id + "\">" + KindOf(view.kind).show(value) +
                "</label></div>\n";
      }
      page += "</fieldset>\n";
      break;
    }
    case QuestionType::kPhoneNumber:
    case QuestionType::kDate:
    case QuestionType::kInput:
    case QuestionType::kOptional: {
      page += "<h1 class=\"question\"><label for=\"answer\">" + Html(view.text) + "</label></h1>\n";
      const std::string_view hint = KindOf(view.kind).hint;
      if (!hint.empty()) page += "<p class=\"hint\" id=\"answer-hint\">" + Html(hint) + "</p>\n";
      page += message;
      // A phone can offer its own number for a phone number; nothing else
      // asked is the browser's to fill in.
      const bool phone = view.kind == QuestionType::kPhoneNumber;
      page += std::string("<input type=\"text\" id=\"answer\" name=\"answer\" autocomplete=\"") +
              (phone ? "tel-national" : "off") + "\" autofocus";
      const bool digits = phone || view.kind == QuestionType::kDate;
      if (digits) {
        page += " inputmode=\"numeric\" maxlength=\"40\"";
      } else {
        page += " maxlength=\"255\"";
      }
      if (view.kind == QuestionType::kInput || digits) page += " required";
      std::string describedby;
      if (!hint.empty()) describedby = "answer-hint";
      if (wrong) {
        page += " aria-invalid=\"true\"";
        describedby += describedby.empty() ? "answer-message" : " answer-message";
      }
      if (!describedby.empty()) page += " aria-describedby=\"" + describedby + "\"";
      page += " value=\"" + Html(view.value) + "\">\n";
      break;
    }
  }
  page += std::string("<button type=\"submit\">") + (view.last ? "Finish" : "Next") + "</button>\n";
  page += "</form>\n";
  // Back to the page before, which shows the answer given there.
  if (!view.back.empty()) {
    page += "<p class=\"back\"><a href=\"" + Html(view.back) + "\">Back</a></p>\n";
  }
  page += kClose;
  return page;
}

std::string DonePage(const Survey& survey) {
  std::string page = Open("Thank you " + std::string(kTitleDash) + " " + SurveyTitle(survey));
  page += "<h1>Thank you</h1>\n";
  page += "<p>Your answers to " + Html(SurveyTitle(survey)) + " are kept. You may close this page.</p>\n";
  page += kClose;
  return page;
}

std::string MessagePage(std::string_view title, std::string_view text) {
  std::string page = Open(title);
  page += "<h1>" + Html(title) + "</h1>\n<p>" + Html(text) + "</p>\n";
  page += kClose;
  return page;
}

std::string StyleSheet() {
  std::string css(survey::PageStyle());
  // The form's own rules on top of the shared style: large targets for a
  // finger, borders and a focus ring that stand out (3:1 at least), and a
  // button whose colours keep 4.5:1 in the light and the dark scheme.
  css +=
      ".survey-name,.progress,.hint{color:var(--muted);margin:.25rem 0}\n"
      ".question{font-size:1.2rem;line-height:1.35;margin:.75rem 0 .5rem;overflow-wrap:anywhere}\n"
      "h1.question{font-weight:600}\n"
      ".question label{display:inline;margin:0;font-weight:inherit}\n"
      "legend{padding:0}\n"
      ".choice{margin:.5rem 0}\n"
      ".choice input{width:1.5rem;height:1.5rem;margin:0 .5rem 0 0;vertical-align:middle}\n"
      ".choice label{display:inline;font-weight:400;font-size:1.1rem;margin:0;vertical-align:middle}\n"
      "input[type=text]{border:2px solid var(--muted);font-size:1.1rem}\n"
      "input[aria-invalid=true]{border-color:var(--bad)}\n"
      ".error{margin:.25rem 0}\n"
      ".back{margin:1.25rem 0}\n"
      ".back a{display:inline-block;padding:.5rem 0;font-size:1.1rem}\n"
      "button{background:#1f5f9f;border-color:#1f5f9f;color:#fff;font-size:1.1rem;min-height:2.75rem}\n"
      ":focus-visible{outline:3px solid var(--bar);outline-offset:2px}\n";
  return css;
}

}  // namespace qx::web
