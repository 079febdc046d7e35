#pragma once
// The numbers of the report, computed by the database: a few grouped
// queries per question over the indexed columns, read in one snapshot. The
// program holds only the answers that share one order key at a time (the
// spellings of one answer), so the memory needed does not grow with the
// number of answers.
//
// How answers are counted:
// - Only the responses that count (store.h, CountedResponse): one begun and
//   left before its first answer holds nothing and is not among them.
// - A question is answered by a response that holds an answer to it (an
//   Optional question left empty counts as answered, and as left empty).
//   An entry is asked of the responses with a Yes to its question, and
//   counted as a question is.
// - Yes or No: the answers "Y" and "N".
// - Date: grouped by their first two digits as typed; no reading of the six
//   digits as day, month or year is assumed (the questionnaire's author says
//   what they mean). Lowest and highest are the answers in digit order.
// - Phone Number, Input and Optional: answers are the same when FoldAnswer
//   makes them the same: the blanks around them dropped and letters folded
//   to small letters, by the program itself and so alike on every engine
//   (the engines' lower() differ beyond A to Z, and by locale): A to Z and
//   the Latin letters of code page 437 that have both cases (Ç ü é ä å æ ö
//   ñ with their capitals); no others, not even its Greek Σ σ. An answer
//   left with nothing is left empty. The
//   most frequent answers come first, ties in the byte order of their folded
//   text; each is shown in its most frequent spelling (ties: byte order).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answers/sql.h"
#include "answers/store.h"

namespace qx::answers {

// How many of the top answers a question shows.
inline constexpr std::size_t kTopAnswers = 5;

struct AnswerCount {
  std::string text;  // as shown: a spelling, the digits, or a date's first two digits
  std::int64_t count = 0;
  bool operator==(const AnswerCount&) const = default;
};

struct QuestionSummary {
  int number = 0;  // the question's (an entry's: the number of its question)
  int entry = 0;   // an entry's number under its question; 0 for a question
  QuestionType kind = QuestionType::kNone;
  std::string text;
  std::int64_t answered = 0;
  // An entry: the responses it was asked of, those with a Yes to its
  // question.
  std::int64_t asked = 0;
  // Yes or No.
  std::int64_t yes = 0;
  std::int64_t no = 0;
  // Date: the buckets by first two digits in their order, lowest and
  // highest answer (the six digits; empty without answers).
  std::vector<AnswerCount> buckets;
  std::string lowest;
  std::string highest;
  // Phone Number, Input, Optional: the answers left empty (only blanks), the
  // most frequent others (at most kTopAnswers), and what is left over: how
  // many answers and how many different ones.
  std::int64_t empty = 0;
  std::vector<AnswerCount> top;
  std::int64_t rest_answers = 0;
  std::int64_t rest_different = 0;
  // A question's entries, each summed up as a question is.
  std::vector<QuestionSummary> entries;
};

struct VersionSummary {
  int version = 0;
  bool current = false;  // the questionnaire file as it is now
  std::int64_t complete = 0;
  std::int64_t incomplete = 0;
  std::string first;  // the earliest start, ISO 8601 UTC; empty without responses
  std::string last;   // the latest finish (or start, for one never finished)
  // Of those, the responses begun through an invitation.
  std::int64_t invited_complete = 0;
  std::int64_t invited_incomplete = 0;
  std::vector<QuestionSummary> questions;

  std::int64_t responses() const { return complete + incomplete; }
  std::int64_t invited() const { return invited_complete + invited_incomplete; }
};

struct ReportSummary {
  std::string name;                       // the questionnaire file's own name
  bool all_versions = false;              // every stored version, not only the current one
  std::vector<VersionSummary> versions;   // oldest first; empty when none is stored
  int versions_not_shown = 0;             // stored versions left out (without all_versions)
};

// Called after each step of the work with the steps done and the steps in all.
using ReportProgress = std::function<void(int done, int total)>;

// The summary of the answers to survey (its questions as the file holds them
// now): of the stored version with exactly these questions or, with
// all_versions, of every stored version. Only reads. Throws SqlError.
ReportSummary SummariseAnswers(SqlDatabase& db, const Survey& survey, bool all_versions,
                               const ReportProgress& progress = {});

// The letters folded when answers are compared: pairs of (capital, small)
// letters in UTF-8.
struct FoldPair {
  std::string_view capital;
  std::string_view small;
};
const std::vector<FoldPair>& FoldedLetters();

// s without the blanks around it and with the letters of FoldedLetters()
// folded: answers with the same folded text count as one.
std::string FoldAnswer(std::string_view s);

}  // namespace qx::answers
