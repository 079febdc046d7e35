// Fuzz target for the questionnaire-file reader and the CSV cell.
//
// The bytes are read as a questionnaire file. Checked: it is refused only
// with QuestionnaireFileError, whose message names the file; a file that is
// read holds 1 to 10 questions numbered in order, each with at most ten
// entries numbered in order, only under a Yes or No question, each text
// valid UTF-8 made only of code page 437 glyphs; writing those questions
// back as a file (each line as the format writes it, the text in code page
// 437) and reading that gives the same questions and entries (unless a text
// ends in a CR, which no line end can carry).
//
// Each text and the whole input also go through CsvCell: read back by the
// rules of RFC 4180, the cell gives the text again, after a "'" when the text
// begins with "=", "+", "-", "@", a tab or a CR.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/utf8.h"
#include "format/questionnaire_file.h"
#include "survey/export.h"

namespace {

using qx::QuestionType;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// The code page 437 bytes of a UTF-8 text made of its glyphs, or nothing.
bool ToCp437(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const std::optional<qx::Utf8Character> character = qx::DecodeUtf8(text);
    const std::optional<std::uint8_t> code =
        character ? qx::UnicodeToCp437(character->code_point) : std::nullopt;
    if (!code) return false;
    out.push_back(static_cast<char>(*code));
    text.remove_prefix(character->length);
  }
  return true;
}

// A cell read back by the rules of RFC 4180.
std::string UnCsv(std::string_view cell) {
  if (cell.empty() || cell.front() != '"') {
    if (cell.find_first_of(",\"\r\n") != std::string_view::npos) {
      Violated("an unquoted cell needs quotes");
    }
    return std::string(cell);
  }
  if (cell.size() < 2 || cell.back() != '"') Violated("a quoted cell does not end in a quote");
  std::string_view inner = cell.substr(1, cell.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '"') {
      if (i + 1 >= inner.size() || inner[i + 1] != '"') Violated("a lone quote inside a cell");
      ++i;
    }
    text += inner[i];
  }
  return text;
}

// Read back, the cell is the text, after a "'" when the text begins with
// what a spreadsheet would run.
void CheckCell(std::string_view text) {
  std::string read = UnCsv(qx::survey::CsvCell(text));
  bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  if (read != (formula ? "'" : "") + std::string(text)) Violated("a CSV cell does not give its text back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckCell(bytes);
  qx::Survey survey;
  try {
    survey = qx::ParseQuestionnaireFile("F.QUE", bytes);
  } catch (const qx::QuestionnaireFileError& error) {
    if (std::string_view(error.what()).rfind("F.QUE", 0) != 0) Violated("a message without the file");
    return 0;
  }
  if (survey.questions.empty() || survey.questions.size() > 10) Violated("question count");
  std::string rewritten;
  // A text's bytes in the code page, or nothing when it cannot come back.
  const auto written = [](const std::string& text) -> std::optional<std::string> {
    std::string cp437;
    if (!ToCp437(text, cp437)) Violated("a text that is not code page 437 glyphs in UTF-8");
    CheckCell(text);
    // A CR at the end of a text cannot be told from the CR of a CR LF line
    // end, in the files qxgen writes as in these: no file gives it back.
    if (!cp437.empty() && cp437.back() == '\r') return std::nullopt;
    return cp437;
  };
  for (std::size_t i = 0; i < survey.questions.size(); ++i) {
    const auto& question = survey.questions[i];
    if (question.number != static_cast<int>(i) + 1) Violated("numbers out of order");
    if (question.entries.size() > 10) Violated("more than ten entries");
    if (!question.entries.empty() && question.kind != QuestionType::kYesNo) {
      Violated("entries under a question that is not Yes or No");
    }
    const std::optional<std::string> text = written(question.text);
    if (!text) return 0;
    rewritten += qx::QuestionnaireFileLine(question.kind, *text);
    for (std::size_t k = 0; k < question.entries.size(); ++k) {
      const auto& entry = question.entries[k];
      if (entry.number != static_cast<int>(k) + 1) Violated("entry numbers out of order");
      const std::optional<std::string> entry_text = written(entry.text);
      if (!entry_text) return 0;
      rewritten += qx::BranchEntryLine(qx::BranchEntry{*entry_text, entry.kind});
    }
  }
  qx::Survey again = qx::ParseQuestionnaireFile("F.QUE", rewritten);
  if (again.questions != survey.questions) Violated("rewritten file: a question or an entry changed");
  return 0;
}
