#pragma once
// The pages of the web form: plain HTML, one question a page, no script,
// every text escaped where it is written. The style sheet is the one the
// report uses, with the form's own rules added.

#include <string>
#include <string_view>

#include "model/survey.h"

namespace qx::web {

// The first page: the questionnaire's name, how many questions, a button
// that begins (form_token empty when the begin needs none).
std::string StartPage(const Survey& survey, std::string_view form_token);

// The page of a question, or of one of its entries (which is "Question
// 1.2 of m").
struct QuestionView {
  AnswerPlace place;
  QuestionType kind = QuestionType::kNone;
  std::string_view text;
  int count = 0;                // questions in all
  std::string_view form_token;
  std::string_view value;       // shown in the field: kept or just sent
  std::string_view message;     // beside the field when the answer was wrong
  bool last = false;            // its button finishes the questionnaire
  std::string_view back;        // the path of the page before; empty on the first
};
std::string QuestionPage(const Survey& survey, const QuestionView& view);

std::string DonePage(const Survey& survey);

// A page with a heading and one paragraph (not found, already answered...).
std::string MessagePage(std::string_view title, std::string_view text);

std::string StyleSheet();

}  // namespace qx::web
