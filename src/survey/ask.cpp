#include "survey/ask.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "console/key.h"
#include "console/screen.h"
#include "survey/survey_file.h"

namespace qx::survey {

namespace {

constexpr std::string_view kThanks = "Thank you. Your answers are kept.";
constexpr std::string_view kWelcome = "Welcome. Press Enter to begin.";
constexpr std::string_view kLeaveHint = "To close the questionnaire: Ctrl+X, then Q.";

// A code the console would act on instead of showing (a beep, a cursor
// move, a clear): shown as a blank, so that no text can disturb the screen.
// Tab keeps its meaning and expands to blanks.
char Shown(std::uint8_t code) {
  switch (code) {
    case 7: case 10: case 11: case 12: case 13: case 28: case 29: case 30: case 31:
      return ' ';
    default:
      return static_cast<char>(code);
  }
}

// The first place from index first on that asks something, or the last
// one: the place a screen that starts there is about.
AnswerPlace ProgressPlace(std::span<const SurveyQuestion> questions, std::span<const AnswerPlace> places,
                          std::size_t first) {
  for (std::size_t i = first; i < places.size(); ++i) {
    if (KindAt(questions, places[i]) != QuestionType::kNone) return places[i];
  }
  return places.empty() ? AnswerPlace{} : places.back();
}

void StartScreen(Console& con, std::string_view title) {
  con.SetColor(color::kLightGrey);
  con.ClearScreen();
  con.SetColor(color::kYellow);
  con.PrintText(title, true);
}

// A refusal's reason on row, in light red, over what the row held; the
// colour and the cursor's place are kept.
void ShowRefusal(Console& con, int row, std::string_view why) {
  const Screen& screen = con.screen();
  const int colour = con.color();
  const int cursor_row = screen.cursor_row;
  const int cursor_col = screen.cursor_col;
  con.Locate(row, 1);
  con.SetColor(color::kLightRed);
  con.PrintText(Utf8ToConsole(why), false);
  con.PrintText(std::string(static_cast<std::size_t>(kCols + 1 - screen.cursor_col), ' '), false);
  con.SetColor(colour);
  con.Locate(cursor_row, cursor_col);
}

// An answer complete on row, checked: its value, with the line ended and
// the cursor hidden, when the kind takes it; otherwise a beep, the reason
// on the row below and nothing.
std::optional<std::string> Taken(Console& con, const CheckedAnswer& checked, int row) {
  if (checked.ok) {
    con.SetCursor(CursorShape::kHidden);
    con.PrintText("", true);
    return checked.value;
  }
  con.Beep();
  ShowRefusal(con, row + 1, checked.message);
  return std::nullopt;
}

// Yes or No: the keys in light cyan, and below them the answer chosen with
// Y, y, N or n ("Yes" or "No", chosen again as often as wanted), taken with
// Enter; kept as "Y" or "N". Enter before a choice says why nothing
// happened; other keys beep.
std::string AskYesOrNo(Console& con) {
  con.SetColor(color::kLightCyan);
  con.PrintText("Y or N, then Enter", true);
  con.SetColor(color::kBrightWhite);
  const int row = con.screen().cursor_row;
  std::string chosen;
  con.SetCursor(CursorShape::kUnderline);
  for (;;) {
    const Key key = con.ReadKey();
    if (IsLetterKey(key, 'Y') || IsLetterKey(key, 'N')) {
      chosen = IsLetterKey(key, 'Y') ? "Y" : "N";
      const std::string shown = KindOf(QuestionType::kYesNo).show(chosen);
      con.Locate(row, 1);
      con.PrintText(shown + " ", false);  // over the longer "Yes"
      con.Locate(row, 1 + static_cast<int>(shown.size()));
    } else if (key == Key::Char(keychar::kEnter)) {
      if (auto value = Taken(con, KindOf(QuestionType::kYesNo).check(chosen), row)) return *value;
    } else {
      con.Beep();
    }
  }
}

// The mask in light cyan with the kind's hint beside it, then its digits
// echoed below it in bright white, each under its '#', with the mask's own
// dashes between them. Other keys beep; Backspace takes back the digit
// before it (and the dash behind that). The last digit ends the answer
// when the kind's check takes it; otherwise the reason shows below and the
// digits stay, to be taken back and typed again.
std::string AskDigits(Console& con, QuestionType kind) {
  const AnswerKind& row_of_kind = KindOf(kind);
  const std::string_view mask = row_of_kind.mask;
  con.SetColor(color::kLightCyan);
  con.PrintText(mask, false);
  con.SetColor(color::kLightGrey);
  con.PrintText("  " + std::string(row_of_kind.hint), true);
  con.SetColor(color::kBrightWhite);
  const int row = con.screen().cursor_row;
  const std::size_t key_count = MaskDigits(mask);
  auto column_of = [&](std::size_t index) { return static_cast<int>(1 + MaskPlace(mask, index)); };
  std::string digits;
  con.SetCursor(CursorShape::kUnderline);
  for (;;) {
    const std::uint8_t code = con.ReadKey().char_code();
    if (code >= '0' && code <= '9' && digits.size() < key_count) {
      const std::string digit(1, static_cast<char>(code));
      digits += digit;
      con.PrintText(digit, false);
      const std::string_view between = MaskAfter(mask, digits.size());
      if (digits.size() < key_count) {
        if (!between.empty()) con.PrintText(between, false);
        continue;
      }
      if (auto value = Taken(con, row_of_kind.check(digits), row)) return *value;
    } else if (code == keychar::kBackspace && !digits.empty()) {
      digits.pop_back();
      const int from = column_of(digits.size());
      const int width = con.screen().cursor_col - from;
      con.Locate(row, from);
      con.PrintText(std::string(static_cast<std::size_t>(width), ' '), false);
      con.Locate(row, from);
    } else {
      con.Beep();
    }
  }
}

// A line after the prompt " ", checked by the kind's row when Enter is
// pressed: a line it refuses stays, with the reason below it.
std::string AskLine(Console& con, QuestionType kind) {
  const AnswerKind& row_of_kind = KindOf(kind);
  LineRules rules;
  rules.refuse_stop_keys = true;
  rules.refuse_enter = [&](std::string_view line) {
    const CheckedAnswer checked = row_of_kind.check(Cp437TextToUtf8(line));
    return checked.ok ? std::string() : Utf8ToConsole(checked.message);
  };
  return row_of_kind.check(Cp437TextToUtf8(con.ReadLine(" ", rules))).value;
}

std::string AskAnswer(Console& con, QuestionType kind) {
  switch (kind) {
    case QuestionType::kYesNo:
      return AskYesOrNo(con);
    case QuestionType::kPhoneNumber:
    case QuestionType::kDate:
      return AskDigits(con, kind);
    case QuestionType::kInput:
    case QuestionType::kOptional:
      return AskLine(con, kind);
    case QuestionType::kNone:
      break;
  }
  return {};
}

// The store could not keep what was given: the message below the question,
// until a key; the caller ends the run.
void ShowStoreFailure(Console& con, std::string_view message) {
  con.SetCursor(CursorShape::kHidden);
  con.PrintText("", true);
  con.SetColor(color::kLightRed);
  con.PrintText("The answer could not be kept: " + Utf8ToConsole(message), true);
  con.PrintText("The answers given before it are kept. Press a key to end.", true);
  // The failure is shown until the key, whatever the program watches.
  con.StopWatching();
  con.ReadKey();
}

// Runs one store verb; a failure is shown on the screen, then thrown on.
template <typename Verb>
auto Stored(Console& con, Verb&& verb) {
  try {
    return std::forward<Verb>(verb)();
  } catch (const answers::SqlError& error) {
    ShowStoreFailure(con, error.what());
    throw;
  }
}

}  // namespace

std::string SurveyTitle(std::string_view file_name) { return Utf8ToConsole(SurveyName(file_name)); }

std::string Utf8ToConsole(std::string_view utf8) {
  std::string out = Utf8TextToCp437(utf8);
  for (char& c : out) c = Shown(static_cast<std::uint8_t>(c));
  return out;
}

std::int64_t AskRespondent(Console& con, answers::AnswerStore& store,
                           const SurveyVersion& version, std::string_view title,
                           const AskSettings& settings) {
  const std::span<const SurveyQuestion> questions = version.questions;
  const std::int64_t response =
      Stored(con, [&] { return store.BeginResponse(version, settings.respondent); });
  const std::string of_total = " of " + std::to_string(questions.size());
  const auto new_screen = [&] {
    StartScreen(con, title);
    if (settings.on_new_screen) settings.on_new_screen(con);
  };
  // The places to ask, in order, as the answers given so far make them: the
  // questions, and a question's entries right after a Yes to it.
  std::vector<std::optional<std::string>> given(questions.size());
  std::vector<AnswerPlace> places = PlacesPassed(questions, given);
  bool fresh = true;  // the next place starts a screen of its own
  for (std::size_t i = 0; i < places.size(); ++i) {
    const AnswerPlace place = places[i];
    const QuestionType kind = KindAt(questions, place);
    if (fresh) {
      new_screen();
      con.SetColor(color::kLightCyan);
      con.PrintText("Question " + PlaceLabel(ProgressPlace(questions, places, i)) + of_total, true);
    }
    con.PrintText("", true);
    con.SetColor(color::kBrightWhite);
    con.PrintText(Utf8ToConsole(TextAt(questions, place)), true);
    // A place that asks nothing stays in view above the next one.
    fresh = kind != QuestionType::kNone;
    if (!fresh) continue;
    const std::string value = AskAnswer(con, kind);
    Stored(con, [&] { store.KeepAnswer(response, place, value); });
    if (place.entry != 0) continue;
    given[static_cast<std::size_t>(place.question - 1)] = value;
    places = PlacesPassed(questions, given);
  }
  Stored(con, [&] { store.FinishResponse(response); });
  if (fresh) new_screen();
  con.PrintText("", true);
  con.SetColor(color::kBrightWhite);
  con.PrintText(kThanks, true);
  con.Present();
  return response;
}

bool AwaitNextRespondent(Console& con, std::string_view title) {
  // Keys the last respondent typed ahead begin nothing.
  con.FlushKeys();
  StartScreen(con, title);
  con.PrintText("", true);
  con.SetColor(color::kBrightWhite);
  con.PrintText(kWelcome, true);
  con.Locate(kWindowRows, 1);
  con.SetColor(color::kLightGrey);
  con.PrintText(kLeaveHint, false);
  con.SetCursor(CursorShape::kHidden);
  bool after_ctrl_x = false;
  for (;;) {
    const Key key = con.ReadKey();
    if (after_ctrl_x) {
      after_ctrl_x = false;
      if (IsLetterKey(key, 'Q')) return false;
      con.Beep();
    } else if (key == Key::Char(keychar::kEnter)) {
      return true;
    } else if (key == Key::Char(keychar::Ctrl('X'))) {
      after_ctrl_x = true;
    } else {
      con.Beep();
    }
  }
}

int AskRespondentsAgain(Console& con, answers::AnswerStore& store,
                        const SurveyVersion& version, std::string_view title,
                        const AskSettings& settings) {
  int completed = 0;
  while (AwaitNextRespondent(con, title)) {
    AskRespondent(con, store, version, title, settings);
    ++completed;
    con.Delay(settings.thanks_ms);
  }
  con.SetColor(color::kLightGrey);
  con.ClearScreen();
  con.Present();
  return completed;
}

}  // namespace qx::survey
