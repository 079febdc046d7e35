// The respondent's screens through the scripted terminal, keeping answers in
// a real SQLite file in a temporary folder.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "answers/open_store.h"
#include "answers/sql.h"
#include "answers/store.h"
#include "console/console.h"
#include "console/stop.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"
#include "support/typed_answers.h"
#include "survey/ask.h"

namespace qx::survey {
namespace {

using test::Keys;
using test::RowTrimmed;
using test::ScriptedTerminal;

// Joins texts and named keys into one key sequence.
std::vector<Key> Seq(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
std::vector<Key> K(Key key) { return {key}; }
const std::vector<Key> kStopKeys = {test::kCtrlC, Key::Char(keychar::kCtrlZ),
                                    Key::Char(keychar::kCtrlBackslash)};
constexpr Key kCtrlX = Key::Char(24);

Survey MakeSurvey(std::vector<std::pair<QuestionType, std::string>> questions) {
  Survey survey{"PETS.QUE", {}};
  int number = 0;
  for (auto& [kind, text] : questions) survey.questions.push_back({++number, kind, std::move(text)});
  return survey;
}

// The real database underneath, watched: each write transaction that begins
// calls on_write first (which may throw, as a failing database would).
class WatchedDatabase final : public answers::SqlDatabase {
 public:
  explicit WatchedDatabase(std::unique_ptr<answers::SqlDatabase> real) : real_(std::move(real)) {}
  std::function<void()> on_write;

  void Run(std::string_view sql, std::span<const answers::SqlValue> values,
           const answers::RowCallback& on_row) override {
    real_->Run(sql, values, on_row);
  }
  void BeginWrite() override {
    if (on_write) on_write();
    real_->BeginWrite();
  }
  void BeginRead() override { real_->BeginRead(); }
  void Commit() override { real_->Commit(); }
  void Rollback() override { real_->Rollback(); }
  std::string Describe() const override { return real_->Describe(); }

 private:
  std::unique_ptr<answers::SqlDatabase> real_;
};

class AskTest : public ::testing::Test {
 protected:
  void Use(std::vector<std::pair<QuestionType, std::string>> questions) {
    survey = MakeSurvey(std::move(questions));
    db.on_write = nullptr;
    version = store.EnsureVersion(survey);
  }
  // Every response to the questionnaire, oldest first.
  std::vector<ResponseRecord> Responses() {
    std::vector<ResponseRecord> all;
    store.ForEachResponse(survey.name, std::nullopt,
                          [&](const ResponseRecord& r) { all.push_back(r); });
    return all;
  }
  std::int64_t Ask(Console& console) { return AskRespondent(console, store, version, "PETS", settings); }

  test::TempFolder folder;
  WatchedDatabase db{answers::OpenDatabase(folder / "PETS.db")};
  answers::AnswerStore store{db};
  Survey survey;
  SurveyVersion version;
  AskSettings settings{.respondent = "booth 1", .thanks_ms = 0};
  ScriptedTerminal term;
  Console con{term};
};

struct KindCase {
  const char* name;
  QuestionType kind;
  std::vector<Key> keys;
  std::string kept;               // the value in the store
  std::vector<std::string> rows;  // from row 5, below the question's text
  int beeps = 0;
};

// Each kind asked on its own: the keys that make the answer, the keys that
// beep and change nothing, and what the screen shows when the answer is kept.
const std::vector<KindCase>& KindCases() {
  using namespace test;
  const std::string yes_no = "Y or N, then Enter";
  const std::string phone = "###-###-####  10 digits, for example 555-123-4567";
  const std::string date = "##-##-##  month-day-year, for example 12-31-99";
  static const std::vector<KindCase> cases = {
      {"Yes from y; Enter before a choice says why; other keys and the stop keys beep",
       QuestionType::kYesNo, Seq({Keys("x1"), K(kEnter), K(kUp), kStopKeys, Keys("y"), K(kEnter)}),
       "Y", {yes_no, "Yes", "Please choose Yes or No."}, 7},
      {"No from N", QuestionType::kYesNo, Seq({Keys("N"), K(kEnter)}), "N", {yes_no, "No"}},
      {"a choice shown is changed until Enter", QuestionType::kYesNo,
       Seq({Keys("ynY"), Keys("n"), K(kEnter)}), "N", {yes_no, "No"}},
      {"keys without a character whose numbers are Y, N or a digit beep", QuestionType::kYesNo,
       {Key::Special('Y'), Key::Special('n'), Key::Char('n'), kEnter}, "N", {yes_no, "No"}, 2},
      {"phone: a key without a character whose number is a digit beeps", QuestionType::kPhoneNumber,
       Seq({K(Key::Special('5')), Keys("5551234567")}), "5551234567", {phone, "555-123-4567"}, 1},
      {"phone digits under the mask", QuestionType::kPhoneNumber, Keys("5551234567"), "5551234567",
       {phone, "555-123-4567"}},
      {"phone: letters, a blank, Enter, Delete and the stop keys beep", QuestionType::kPhoneNumber,
       Seq({Keys("55a5 1"), K(kEnter), K(kDelete), kStopKeys, Keys("234567")}), "5551234567",
       {phone, "555-123-4567"}, 7},
      {"phone: Backspace takes back digits and the dash behind them", QuestionType::kPhoneNumber,
       Seq({Keys("5559"), K(kBackspace), K(kBackspace), Keys("51234567")}), "5551234567",
       {phone, "555-123-4567"}},
      {"phone: Backspace with no digit beeps", QuestionType::kPhoneNumber,
       Seq({K(kBackspace), Keys("5551234567")}), "5551234567", {phone, "555-123-4567"}, 1},
      {"date digits under the mask", QuestionType::kDate, Keys("123126"), "123126",
       {date, "12-31-26"}},
      {"date: Backspace over the first dash, then over the second", QuestionType::kDate,
       Seq({Keys("129"), K(kBackspace), K(kBackspace), Keys("2319"), K(kBackspace), Keys("26")}),
       "123126", {date, "12-31-26"}},
      {"date: one that does not exist stays with the reason below, a seventh digit beeps",
       QuestionType::kDate,
       Seq({Keys("1331269"), K(kBackspace), K(kBackspace), K(kBackspace), K(kBackspace),
            K(kBackspace), Keys("23126")}),
       "123126",
       {date, "12-31-26",
        "There is no such date. Please type it as month-day-year, for example 12-31-99."},
       2},
      {"input: Enter on an empty line says why and the line stays", QuestionType::kInput,
       Seq({K(kEnter), Keys("a cat"), K(kEnter)}), "a cat", {" a cat", "Please type an answer."}, 1},
      {"input: the stop keys beep, nothing breaks", QuestionType::kInput,
       Seq({Keys("ab"), kStopKeys, Keys("c"), K(kEnter)}), "abc", {" abc"}, 3},
      {"input: blanks are no answer, and are trimmed from one", QuestionType::kInput,
       Seq({Keys("  "), K(kEnter), Keys("Tom "), K(kEnter)}), "Tom",
       {"   Tom", "Please type an answer."}, 1},
      {"optional takes an empty line", QuestionType::kOptional, K(kEnter), "", {""}},
      {"optional: a line of blanks is left empty", QuestionType::kOptional,
       Seq({Keys("   "), K(kEnter)}), "", {""}},
      {"optional keeps code page 437 letters as UTF-8", QuestionType::kOptional,
       Seq({Keys("caf\x82 "), K(kEnter)}), "caf\xc3\xa9", {" caf\x82"}},
  };
  return cases;
}

TEST_F(AskTest, EachKindIsAskedShownAndKeptAtOnce) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    Use({{c.kind, "Your pet?"}});
    ScriptedTerminal t;
    Console console(t);
    t.TypeLater(c.keys);
    // The screen as it stands when the answer goes to the store (the second
    // write: the first begins the response).
    int writes = 0;
    Screen at_keep;
    db.on_write = [&] {
      if (++writes == 2) at_keep = console.screen();
    };
    const std::int64_t id = Ask(console);
    EXPECT_EQ(t.beeps(), c.beeps);
    EXPECT_EQ(t.keys_left(), 0u);

    EXPECT_EQ(RowTrimmed(at_keep, 4), "Your pet?");
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(RowTrimmed(at_keep, 5 + static_cast<int>(i)), c.rows[i]) << "row " << 5 + i;
    }
    EXPECT_EQ(RowTrimmed(at_keep, 5 + static_cast<int>(c.rows.size())), "");

    const std::vector<ResponseRecord> all = Responses();
    ASSERT_FALSE(all.empty());
    const ResponseRecord& kept = all.back();
    EXPECT_EQ(kept.id, id);
    EXPECT_TRUE(kept.complete);
    EXPECT_EQ(kept.respondent, "booth 1");
    ASSERT_EQ(kept.answers.size(), 1u);
    EXPECT_EQ(kept.answers[0], c.kept);
  }
}

// The typed answers that the mask can take, keyed as typed (the dashes
// beep): kept as on the web, or refused with the web's message below the
// digits, which stay until taken back.
TEST_F(AskTest, MaskedAnswersAreCheckedAsOnTheWeb) {
  int tried = 0;
  for (const test::TypedAnswer& c : test::TypedAnswers()) {
    const std::string_view mask = KindOf(c.kind).mask;
    std::string digits;
    for (char ch : c.typed) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    if (mask.empty() || digits.size() != MaskDigits(mask) ||
        (c.typed != digits && c.typed != FillMask(mask, digits))) {
      continue;
    }
    ++tried;
    SCOPED_TRACE(std::string(KindOf(c.kind).name) + " '" + std::string(c.typed) + "'");
    Use({{c.kind, "When?"}});
    ScriptedTerminal t;
    Console console(t);
    t.TypeLater(Keys(std::string(c.typed)));
    const std::string good = c.kind == QuestionType::kDate ? "122226" : "5551234567";
    if (!c.kept) {
      t.TypeLater(std::vector<Key>(digits.size(), test::kBackspace));
      t.TypeLater(Keys(good));
    }
    Screen at_keep;
    int writes = 0;
    db.on_write = [&] {
      if (++writes == 2) at_keep = console.screen();
    };
    Ask(console);
    EXPECT_EQ(t.keys_left(), 0u);
    EXPECT_EQ(Responses().back().answers.at(0), c.kept ? std::string(*c.kept) : good);
    const std::string below = c.kept ? "" : KindOf(c.kind).check(c.typed).message;
    EXPECT_EQ(RowTrimmed(at_keep, 7), below);
  }
  EXPECT_GE(tried, 10);
}

TEST_F(AskTest, MaskedAnswerLayoutColoursAndCursor) {
  Use({{QuestionType::kPhoneNumber, "Your phone?"}});
  term.TypeLater(Keys("55512"));
  EXPECT_THROW(Ask(con), test::ScriptExhausted);
  const Screen& shown = term.shown();
  EXPECT_EQ(RowTrimmed(shown, 1), "PETS");
  EXPECT_EQ(RowTrimmed(shown, 2), "Question 1 of 1");
  EXPECT_EQ(RowTrimmed(shown, 3), "");
  EXPECT_EQ(RowTrimmed(shown, 4), "Your phone?");
  EXPECT_EQ(RowTrimmed(shown, 5), "###-###-####  10 digits, for example 555-123-4567");
  EXPECT_EQ(RowTrimmed(shown, 6), "555-12");
  EXPECT_EQ(test::ColorAt(shown, 1, 1), color::kYellow);
  EXPECT_EQ(test::ColorAt(shown, 2, 1), color::kLightCyan);
  EXPECT_EQ(test::ColorAt(shown, 4, 1), color::kBrightWhite);
  EXPECT_EQ(test::ColorAt(shown, 5, 1), color::kLightCyan);
  EXPECT_EQ(test::ColorAt(shown, 5, 15), color::kLightGrey);
  EXPECT_EQ(test::ColorAt(shown, 6, 1), color::kBrightWhite);
  // The cursor waits where the next digit goes.
  EXPECT_EQ(shown.cursor, CursorShape::kUnderline);
  EXPECT_EQ(shown.cursor_row, 6);
  EXPECT_EQ(shown.cursor_col, 7);

  // Backspace over a digit behind a dash takes the dash too, and the cursor
  // goes back with it.
  ScriptedTerminal t;
  Console console(t);
  t.TypeLater(Seq({Keys("5551"), K(test::kBackspace), K(test::kBackspace)}));
  EXPECT_THROW(Ask(console), test::ScriptExhausted);
  EXPECT_EQ(test::RowText(t.shown(), 6, 1, 6), "55    ");
  EXPECT_EQ(t.shown().cursor_col, 3);
}

// A whole questionnaire: one screen per question under the title and the
// progress line; a question that asks nothing stays above the next one.
TEST_F(AskTest, WholeQuestionnaireScreensAndAnswers) {
  Use({{QuestionType::kNone, "About your pets."},
       {QuestionType::kYesNo, "Do you have a cat?"},
       {QuestionType::kInput, "Its name?"},
       {QuestionType::kDate, "Its birthday?"},
       {QuestionType::kNone, "That is all."}});
  std::vector<std::string> screens;  // the screen at each kept answer
  db.on_write = [&] { screens.push_back(test::ScreenText(con.screen())); };
  term.TypeLater(Seq({Keys("y"), K(test::kEnter), Keys("Tom"), K(test::kEnter), Keys("010203")}));
  Ask(con);

  ASSERT_EQ(screens.size(), 5u);  // begin, three answers, finish
  EXPECT_EQ(screens[1],
            "PETS\nQuestion 2 of 5\n\nAbout your pets.\n\nDo you have a cat?\nY or N, then Enter\nYes");
  EXPECT_EQ(screens[2], "PETS\nQuestion 3 of 5\n\nIts name?\n Tom");
  EXPECT_EQ(screens[3],
            "PETS\nQuestion 4 of 5\n\nIts birthday?\n##-##-##  month-day-year, for example 12-31-99\n"
            "01-02-03");
  EXPECT_EQ(test::ScreenText(term.shown()),
            "PETS\nQuestion 5 of 5\n\nThat is all.\n\nThank you. Your answers are kept.");

  const std::vector<ResponseRecord> all = Responses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].complete);
  EXPECT_FALSE(all[0].finished.empty());
  const std::vector<std::optional<std::string>> want = {std::nullopt, "Y", "Tom", "010203",
                                                        std::nullopt};
  EXPECT_EQ(all[0].answers, want);
}

// Entries after a Yes, in order, each as "Question n.k of m", one that asks
// nothing above the next; after a No, none. Each kept in its place.
TEST_F(AskTest, EntriesAreAskedAfterAYesOnlyAndKeptInTheirPlaces) {
  survey = MakeSurvey({{QuestionType::kYesNo, "Do you have a cat?"},
                       {QuestionType::kYesNo, "A dog?"},
                       {QuestionType::kInput, "Your name?"}});
  survey.questions[0].entries = {{1, QuestionType::kInput, "Its name?"},
                                 {2, QuestionType::kNone, "A word on its food."},
                                 {3, QuestionType::kOptional, "What does it eat?"}};
  survey.questions[1].entries = {{1, QuestionType::kInput, "Its name?"}};
  version = store.EnsureVersion(survey);
  std::vector<std::string> screens;  // the screen at each kept answer
  db.on_write = [&] { screens.push_back(test::ScreenText(con.screen())); };
  term.TypeLater(Seq({Keys("y"), K(test::kEnter), Keys("Tom"), K(test::kEnter), K(test::kEnter), Keys("n"),
                      K(test::kEnter), Keys("Ann"), K(test::kEnter)}));
  Ask(con);

  ASSERT_EQ(screens.size(), 7u);  // begin, five answers, finish
  EXPECT_EQ(screens[1], "PETS\nQuestion 1 of 3\n\nDo you have a cat?\nY or N, then Enter\nYes");
  EXPECT_EQ(screens[2], "PETS\nQuestion 1.1 of 3\n\nIts name?\n Tom");
  EXPECT_EQ(screens[3], "PETS\nQuestion 1.3 of 3\n\nA word on its food.\n\nWhat does it eat?");
  EXPECT_EQ(screens[4], "PETS\nQuestion 2 of 3\n\nA dog?\nY or N, then Enter\nNo");
  EXPECT_EQ(screens[5], "PETS\nQuestion 3 of 3\n\nYour name?\n Ann");

  const std::vector<ResponseRecord> all = Responses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].complete);
  EXPECT_EQ(all[0].answers, (std::vector<std::optional<std::string>>{"Y", "N", "Ann"}));
  using Entries = std::vector<std::vector<std::optional<std::string>>>;
  EXPECT_EQ(all[0].entry_answers, (Entries{{"Tom", std::nullopt, ""}, {std::nullopt}, {}}));
}

TEST_F(AskTest, ThankYouScreenFollowsTheLastAnswer) {
  Use({{QuestionType::kYesNo, "Cat?"}});
  term.TypeLater(Seq({Keys("n"), K(test::kEnter)}));
  Ask(con);
  EXPECT_EQ(test::ScreenText(term.shown()), "PETS\n\nThank you. Your answers are kept.");
}

// A hang-up (or SIGTERM) while a question waits: what was answered stays,
// the response is not complete, and the answer being typed is lost.
TEST_F(AskTest, HangUpKeepsTheAnswersGivenSoFarIncomplete) {
  for (int signo : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signo);
    Use({{QuestionType::kYesNo, "Cat?"},
         {QuestionType::kPhoneNumber, "Phone?"},
         {QuestionType::kInput, "Name?"}});
    ScriptedTerminal t;
    Console console(t);
    t.TypeLater(Seq({Keys("y"), K(test::kEnter), Keys("5551234567Half a na")}));
    t.HangUpWhenExhausted(signo);
    try {
      Ask(console);
      ADD_FAILURE() << "the run went on after the hang-up";
    } catch (const SignalStop& stop) {
      EXPECT_EQ(stop.signo, signo);
    }
    const ResponseRecord last = Responses().back();
    EXPECT_FALSE(last.complete);
    EXPECT_TRUE(last.finished.empty());
    const std::vector<std::optional<std::string>> want = {"Y", "5551234567", std::nullopt};
    EXPECT_EQ(last.answers, want);
  }
}

// A store that fails mid-questionnaire: the message on the screen until a
// key, the failure thrown on, the answers before it kept.
TEST_F(AskTest, StoreFailureIsShownAndEarlierAnswersStay) {
  Use({{QuestionType::kYesNo, "Cat?"}, {QuestionType::kYesNo, "Dog?"},
       {QuestionType::kYesNo, "Fish?"}});
  int writes = 0;
  db.on_write = [&] {
    if (++writes == 3) throw answers::SqlError(answers::SqlErrorKind::kFull, "the disk is full");
  };
  term.TypeLater(Seq({Keys("y"), K(test::kEnter), Keys("n"), K(test::kEnter)}));
  term.TypeLater(Key::Char('x'));  // the key that ends the message
  EXPECT_THROW(Ask(con), answers::SqlError);
  EXPECT_EQ(term.keys_left(), 0u);
  const std::string shown = test::ScreenText(term.shown());
  EXPECT_NE(shown.find("Dog?\nY or N, then Enter\nNo\n\nThe answer could not be kept: the disk is full\n"
                       "The answers given before it are kept. Press a key to end."),
            std::string::npos)
      << shown;
  const ResponseRecord last = Responses().back();
  EXPECT_FALSE(last.complete);
  const std::vector<std::optional<std::string>> want = {"Y", std::nullopt, std::nullopt};
  EXPECT_EQ(last.answers, want);
}

// A shared terminal: the first screen names the key combination that ends
// the program; Enter begins; everything else beeps, Ctrl+X alone included.
TEST_F(AskTest, AgainAsksRespondentAfterRespondentUntilTheNamedKeys) {
  Use({{QuestionType::kYesNo, "Cat?"}});
  settings.thanks_ms = 2500;
  // Page Down carries the number of Q, but it is no Q.
  const Key page_down = Key::Special(keynum::kPageDown);
  term.TypeLater(Seq({Keys("q"), kStopKeys, K(kCtrlX), Keys("x"), K(kCtrlX), K(page_down),
                      K(test::kEnter), Keys("y"), K(test::kEnter)}));
  term.TypeLater(Seq({K(test::kEnter), Keys("n"), K(test::kEnter), K(kCtrlX), Keys("Q")}));
  const int completed = AskRespondentsAgain(con, store, version, "PETS", settings);
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(term.beeps(), 6);  // q, the stop keys, x and Page Down after Ctrl+X
  EXPECT_EQ(term.paused_ms(), 2 * 2500);
  EXPECT_EQ(term.keys_left(), 0u);
  EXPECT_EQ(test::ScreenText(term.shown()), "");  // cleared on the way out

  const std::vector<ResponseRecord> all = Responses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].complete && all[1].complete);
  EXPECT_EQ(all[0].answers[0], "Y");
  EXPECT_EQ(all[1].answers[0], "N");
}

TEST_F(AskTest, FirstScreenNamesTheWayOut) {
  term.TypeLater(Seq({K(kCtrlX), Keys("q")}));
  EXPECT_FALSE(AwaitNextRespondent(con, "PETS"));
  EXPECT_EQ(test::ScreenText(term.shown()),
            "PETS\n\nWelcome. Press Enter to begin." + std::string(21, '\n') +
                "To close the questionnaire: Ctrl+X, then Q.");
  EXPECT_EQ(term.discards(), 1);  // keys typed before it begin nothing
}

TEST(AskText, TitlesAndTextsForTheConsole) {
  struct Case {
    std::string_view utf8;
    std::string console;
  };
  const Case cases[] = {
      {"caf\xc3\xa9 \xe2\x98\xba", "caf\x82 \x01"},       // glyphs of the code page
      {"\xe2\x80\xa2 dot", "  dot"},                           // U+2022 would beep: a blank
      {"\xe2\x99\xaa\xe2\x99\xab\xe2\x86\x91", " \x0e\x18"},  // code 13 would end the line
      {"\x0c\x1b", "??"},                                      // raw control codes never act
      {"\xff\xc3 \xed\xa0\x80 \xc0\xaf", "?? ??? ??"},       // not UTF-8
      {"\xe4\xb8\xad", "?"},                                   // no glyph in the code page
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToConsole(c.utf8), c.console) << c.utf8;
  EXPECT_EQ(SurveyTitle("PETS.QUE"), "PETS");
  EXPECT_EQ(SurveyTitle("pets.que"), "pets");
  EXPECT_EQ(SurveyTitle("PETS"), "PETS");
}

}  // namespace
}  // namespace qx::survey
