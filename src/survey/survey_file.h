#pragma once
// Reading a questionnaire file (NAME.QUE) for asking: a marker byte, a
// blank and the text on each line, in code page 437; LF CR LF, CR LF or LF
// line ends, the last one optional.

#include <stdexcept>
#include <string>
#include <string_view>

#include "answers/store.h"

namespace qx::survey {

// What is wrong with a questionnaire file, in one line that names the file
// and, where it applies, the line: "SURVEY.QUE, line 3: ...".
class SurveyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the bytes of a file named name (its own name, "SURVEY.QUE"):
// texts become UTF-8 through the code page 437 glyphs; at most ten
// questions. Throws SurveyFileError.
answers::Survey ParseSurveyFile(std::string_view name, std::string_view bytes);

// Reads and parses the file at path; the Survey's name is the file's own
// name. Throws SurveyFileError (also when it cannot be read).
answers::Survey ReadSurveyFile(const std::string& path);

// ReadSurveyFile for putting the questions to respondents: a file in which
// no question has an answer kind asks nothing, and is refused as well.
answers::Survey ReadSurveyToAsk(const std::string& path);

// The database a questionnaire file uses unless told otherwise: beside it,
// with the extension replaced by ".db" (SURVEY.QUE -> SURVEY.db).
std::string DefaultDatabasePath(const std::string& path);

}  // namespace qx::survey
