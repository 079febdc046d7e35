#include "format/questionnaire_file.h"

#include <cstdio>
#include <optional>

#include "console/cp437.h"

namespace qx {

namespace {

// The LF is part of the line's content; CR LF ends the line.
constexpr std::string_view kLineEnd = "\n\r\n";
// The end-of-data byte of the system's text files.
constexpr char kEndOfData = '\x1a';

[[noreturn]] void FailAt(std::string_view where, int line, const std::string& what) {
  throw QuestionnaireFileError(std::string(where) + ", line " + std::to_string(line) + ": " + what);
}

// A byte as a message names it: printable ones quoted, others in hex.
std::string Shown(char byte) {
  auto code = static_cast<unsigned char>(byte);
  if (code >= 0x21 && code < 0x7f) return std::string("\"") + byte + "\"";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", code);
  return hex;
}

// "\"?\", \"#\", \":\", \";\", \"@\" or a blank".
std::string MarkersNamed() {
  std::string named;
  for (QuestionType type : kAllQuestionTypes) {
    if (!named.empty()) named += ", ";
    named += Shown(KindOf(type).marker);
  }
  return named + " or a blank";
}

// The next line of bytes (which it leaves after the line's end), without
// its end: the first LF with a CR LF after it (as qxgen writes), or CR LF,
// or LF alone, or nothing at the end of the data.
std::string_view NextLine(std::string_view& bytes) {
  const std::size_t lf = bytes.find('\n');
  std::string_view line = bytes.substr(0, lf);
  if (lf == std::string_view::npos) {
    bytes = {};
  } else if (bytes.substr(lf + 1, 2) == "\r\n") {
    bytes.remove_prefix(lf + kLineEnd.size());
  } else {
    bytes.remove_prefix(lf + 1);
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string QuestionnaireFileLine(std::string_view marker, std::string_view text) {
  std::string line(marker);
  line += ' ';
  line += text;
  line += kLineEnd;
  return line;
}

std::string QuestionnaireFileLine(QuestionType type, std::string_view text) {
  return QuestionnaireFileLine(WrittenMarker(type), text);
}

std::string BranchEntryLine(const BranchEntry& entry) {
  std::string marker(kBranchMark);
  marker += WrittenMarker(entry.kind);
  return QuestionnaireFileLine(marker, entry.text);
}

WrittenFile WriteQuestionnaireFile(const Questionnaire& q, std::string_view marker) {
  WrittenFile file{{}, std::string(marker)};
  for (int n = 1; n <= kMaxQuestions && static_cast<float>(n) <= q.QSTN; ++n) {
    const Question& question = q.slots[static_cast<std::size_t>(n)];
    ChooseMarker(file.marker, question);
    file.bytes += QuestionnaireFileLine(file.marker, question.text);
    if (file.marker != WrittenMarker(QuestionType::kYesNo)) continue;
    for (const BranchEntry& entry : question.entries) file.bytes += BranchEntryLine(entry);
  }
  return file;
}

Survey ParseQuestionnaireFile(std::string_view where, std::string_view bytes) {
  if (std::size_t end = bytes.find(kEndOfData); end != std::string_view::npos) {
    bytes = bytes.substr(0, end);
  }
  if (bytes.empty()) throw QuestionnaireFileError(std::string(where) + ": the file is empty");

  Survey survey;
  survey.name = std::string(where.substr(where.rfind('/') + 1));  // the file's own name
  int line_number = 0;
  while (!bytes.empty()) {
    ++line_number;
    std::string_view line = NextLine(bytes);
    if (line.empty()) FailAt(where, line_number, "an empty line, where a question was expected");
    // An entry's line is "+" before what a question's line holds.
    const bool entry = line.starts_with(kBranchMark);
    if (entry) {
      line.remove_prefix(kBranchMark.size());
      if (survey.questions.empty()) FailAt(where, line_number, "a branch question before any question");
      const SurveyQuestion& question = survey.questions.back();
      if (question.kind != QuestionType::kYesNo) {
        FailAt(where, line_number,
               "a branch question after question " + std::to_string(question.number) +
                   ", which is not a Yes or No question");
      }
      if (question.entries.size() == static_cast<std::size_t>(kMaxBranchEntries)) {
        FailAt(where, line_number,
               "more than " + std::to_string(kMaxBranchEntries) + " branch questions of question " +
                   std::to_string(question.number));
      }
      if (line.empty()) {
        FailAt(where, line_number, "\"+\" is not followed by a marker or a blank");
      }
    }
    const std::optional<QuestionType> kind = KindOfMarker(line[0]);
    if (!kind) {
      FailAt(where, line_number,
             std::string(entry ? "\"+\" is followed by " : "begins with ") + Shown(line[0]) +
                 ", not one of the markers " + MarkersNamed());
    }
    // The blank of a line without a marker is its first byte.
    std::string_view text = line.substr(1);
    if (*kind != QuestionType::kNone) {
      if (text.empty() || text[0] != ' ') {
        FailAt(where, line_number, "the marker " + Shown(line[0]) + " is not followed by a blank");
      }
      text.remove_prefix(1);
    }
    if (entry) {
      std::vector<SurveyEntry>& entries = survey.questions.back().entries;
      entries.push_back({static_cast<int>(entries.size()) + 1, *kind, Cp437TextToUtf8(text)});
      continue;
    }
    if (survey.questions.size() == static_cast<std::size_t>(kMaxQuestions)) {
      FailAt(where, line_number, "more than " + std::to_string(kMaxQuestions) + " questions");
    }
    SurveyQuestion question;
    question.number = static_cast<int>(survey.questions.size()) + 1;
    question.kind = *kind;
    question.text = Cp437TextToUtf8(text);
    survey.questions.push_back(std::move(question));
  }
  return survey;
}

}  // namespace qx
