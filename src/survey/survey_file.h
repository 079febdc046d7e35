#pragma once
// Reading a questionnaire file (NAME.QUE) for asking, from its path; the
// format itself is format/questionnaire_file.h.

#include <string>
#include <string_view>

#include "format/questionnaire_file.h"

namespace qx::survey {

// Reads and parses the file at path; the Survey's name is the file's own
// name. Throws QuestionnaireFileError (also when it cannot be read).
Survey ReadSurveyFile(const std::string& path);

// ReadSurveyFile for putting the questions to respondents: a file in which
// no question has an answer kind asks nothing, and is refused as well.
Survey ReadSurveyToAsk(const std::string& path);

// The questionnaire as people see it named, at the terminal and on the
// web: its file's own name without ".QUE" (in either case), in UTF-8.
std::string SurveyName(std::string_view file_name);

// The database a questionnaire file uses unless told otherwise: beside it,
// with the extension replaced by ".db" (SURVEY.QUE -> SURVEY.db).
std::string DefaultDatabasePath(const std::string& path);

}  // namespace qx::survey
