#pragma once
// The respondent's screens: each question of a questionnaire put to one
// person on the console, every answer handed to the answer store as soon as
// it is given, and a thank-you at the end. With a shared terminal, a first
// screen before each respondent that also lets the staff close the program.
//
// Nothing a respondent types stops the program or leaves the questionnaire:
// Ctrl+C, Ctrl+Z and Ctrl+\ beep. A hang-up or a stop signal ends it through
// SignalStop from the terminal; the answers given until then are kept, and
// the response stays incomplete. A failing store throws answers::SqlError
// after AskRespondent has shown the failure on the screen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "answers/store.h"
#include "console/console.h"

namespace qx::survey {

// What stays the same for every respondent of one run.
struct AskSettings {
  // The label kept with each response; may be empty.
  std::string respondent;
  // How long the thank-you screen stays before the next respondent's first
  // screen (only between respondents; a single respondent's run ends with
  // the thank-you on the screen).
  int thanks_ms = 3000;
  // Called after each new screen of a respondent is cleared and titled: a
  // foot line that must stay in view (the answer store's notice while its
  // server is away) is drawn again here.
  std::function<void(Console&)> on_new_screen = {};
};

// The title line: the questionnaire's file name without ".QUE", in code
// page 437 for the console.
std::string SurveyTitle(std::string_view file_name);

// Text in UTF-8 in code page 437 for the console: each character that has
// a glyph there as its code, any other as '?'; a code the console would act
// on (a beep, a cursor move) as a blank.
std::string Utf8ToConsole(std::string_view utf8);

// Asks one respondent every question of version, each on a fresh screen
// under the title and "Question n of m" (a question that asks nothing stays
// on the screen with the one after it), and after a Yes to a question its
// entries, in order, each as "Question n.k of m"; keeps each answer the
// moment it is complete; marks the response complete and shows the
// thank-you screen. Returns the response's id.
std::int64_t AskRespondent(Console& con, answers::AnswerStore& store,
                           const SurveyVersion& version, std::string_view title,
                           const AskSettings& settings);

// The first screen before each respondent on a shared terminal. True when
// Enter begins a questionnaire; false after the staff's key combination
// (Ctrl+X, then Q), which the screen names. Every other key beeps.
bool AwaitNextRespondent(Console& con, std::string_view title);

// The shared terminal: the first screen, then one respondent, over and over,
// until the first screen's key combination. Returns the number of responses
// completed.
int AskRespondentsAgain(Console& con, answers::AnswerStore& store,
                        const SurveyVersion& version, std::string_view title,
                        const AskSettings& settings);

}  // namespace qx::survey
