#pragma once
// Export of the kept answers: CSV (RFC 4180, UTF-8, CRLF) for spreadsheets
// and one JSON document for scripts. Both stream: responses are written as
// the store hands them over, through a sink that receives the text in
// pieces.

#include <functional>
#include <string>
#include <string_view>

#include "answers/store.h"

namespace qx::survey {

enum class ExportFormat { kCsv, kJson };

struct ExportOptions {
  ExportFormat format = ExportFormat::kCsv;
  // Every version of the questionnaire, with the version as a column,
  // instead of only the one the file holds now.
  bool all_versions = false;
};

// Receives the export in pieces, in order.
using ExportSink = std::function<void(std::string_view)>;

// Writes the answers to survey (the questionnaire as its file is now).
// Reads only: a questionnaire nobody has answered yet exports no rows.
// Returns the number of responses written. Throws SqlError.
long ExportAnswers(answers::AnswerStore& store, const Survey& survey,
                   const ExportOptions& options, const ExportSink& sink);

// One CSV cell: a leading "'" before "=", "+", "-", "@", a tab or a CR (so
// that a spreadsheet shows it instead of running it), then quoted when it
// holds a comma, a double quote, a CR or an LF.
std::string CsvCell(std::string_view text);

}  // namespace qx::survey
