#pragma once
// The one questionnaire the program edits, and the rules that read a
// question's answer kind from its flags.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/key.h"
#include "model/answer_kind.h"

namespace qx {

inline constexpr int kMaxQuestions = 10;  // slots 1..10; slot 0 is no question
// The most branch questions one question holds (the save file's limit).
inline constexpr int kMaxBranchEntries = 10;

// "+" where a marker stands: in the save file it opens and closes a block of
// branch questions, in the questionnaire file it begins a branch question's
// line.
inline constexpr std::string_view kBranchMark = "+";

// A branch question: asked only after a Yes to the question that holds it,
// with one answer kind (kNone when none was chosen) and no branches of its
// own.
struct BranchEntry {
  std::string text;  // code page 437 bytes
  QuestionType kind = QuestionType::kNone;
  friend bool operator==(const BranchEntry&, const BranchEntry&) = default;
};

// The five flags keep their file-format names (YN, PN, I, O, D) in the
// comments: each says that the question asks for that kind of answer.
struct Question {
  std::string text;           // QSTN$, code page 437 bytes
  bool yes_no = false;        // YN: Yes or No
  bool phone_number = false;  // PN: Phone Number
  bool input = false;         // I: Input
  bool optional = false;      // O: Optional
  bool date = false;          // D: Date
  // Its branch questions, in order, at most kMaxBranchEntries. Only the
  // branch questions mode gives a question any (entry, modification, Load);
  // without it they stay empty and the writers write none.
  std::vector<BranchEntry> entries;

  // The flag of one of kAllQuestionTypes (kNone has none: invalid_argument).
  bool& Flag(QuestionType type);
  bool Flag(QuestionType type) const;
  void ClearFlags() { yes_no = phone_number = input = optional = date = false; }
  // The same question: text, flags and branch questions alike.
  friend bool operator==(const Question&, const Question&) = default;
};

struct Questionnaire {
  float QSTN = 0;  // the number of questions, 0..10 when typed (any value loaded)
  float WX = 0;    // a branch block ends before its entry number WX
  float WW = 0;    // counts the entries of a branch block from 1; Begin/Modify sets 1
  float QTN = 0;   // carried through the file unchanged; nothing else uses it
  std::array<Question, kMaxQuestions + 1> slots{};
};

// The kind a save file's marker field names, if any: one of the five
// markers (AnswerKind::marker), nothing else.
std::optional<QuestionType> TypeOfMarker(std::string_view marker);
// The marker a kind is written with in both files: "?" and the like, and
// nothing for kNone.
std::string_view WrittenMarker(QuestionType type);
// " A: Yes or No" and the like: the kind's title.
std::string ListingLine(QuestionType type);
// The kind an answer-kind menu key names (the character keys '1'..'5',
// AnswerKind::menu_key).
std::optional<QuestionType> TypeOfMenuKey(Key key);

// "1.2": the number of a question's branch question (both counted from 1),
// as the prompt and the listing show it between blanks.
std::string EntryNumber(int question, int entry);

// Rule 1, the writers: every set flag in the order YN, PN, I, O, D sets the
// marker register, so the last one wins; no flag leaves it as it is.
void ChooseMarker(std::string& marker, const Question& question);

// What a writer of the save file or the questionnaire file gives back: the
// file's bytes, and the marker register as its last line left it.
struct WrittenFile {
  std::string bytes;
  std::string marker;
};
// Rule 2, the test run: the first set flag decides the kind.
std::optional<QuestionType> AskingType(const Question& question);
// Rule 3, the listing: every set flag, in order.
std::vector<QuestionType> ListedTypes(const Question& question);

// The slot a number picks: rounded to nearest, halves to even. Nothing when
// the whole number lies outside 0..10.
std::optional<int> SlotOf(float number);

}  // namespace qx
