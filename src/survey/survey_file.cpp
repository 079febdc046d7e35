/*
 * Turns the path of a questionnaire file into a parsed Survey and derives the display name and
 * database path that go with it. Reading comes first, under a size limit, and the bytes then go to
 * the format's parser. The variant for asking adds one check on the parsed result.
 */
#include "survey/survey_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system/read_file.h"

namespace qx::survey {

namespace {

// Ten questions of the longest text qxgen writes, each with ten branch
// questions, are under 29 KiB; anything far larger is some other file.
constexpr std::size_t kLargestFile = 64 * 1024;

}  // namespace

Survey ReadSurveyFile(const std::string& path) {
  std::string bytes;
  const int error = sys::ReadSmallFile(path, kLargestFile, bytes);
  if (error == EFBIG) throw QuestionnaireFileError(path + ": too large to be a questionnaire file");
  if (error != 0) {
    throw QuestionnaireFileError(path + ": cannot read the questionnaire file: " + std::strerror(error));
  }
  return ParseQuestionnaireFile(path, bytes);
}

Survey ReadSurveyToAsk(const std::string& path) {
  Survey survey = ReadSurveyFile(path);
  const auto asks = [](const SurveyQuestion& q) { return q.kind != QuestionType::kNone; };
  if (std::none_of(survey.questions.begin(), survey.questions.end(), asks)) {
    throw QuestionnaireFileError(path + ": nothing to ask: none of its questions has an answer kind");
  }
  return survey;
}

std::string SurveyName(std::string_view file_name) {
  std::string_view name = file_name;
  // A name must be longer than the ending to lose it: "a.que" gives "a", while ".QUE" alone stays
  // as it is instead of becoming empty.
  if (name.size() > 4) {
    std::string extension(name.substr(name.size() - 4));
    for (char& c : extension) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (extension == ".QUE") name.remove_suffix(4);
  }
  return std::string(name);
}

std::string DefaultDatabasePath(const std::string& path) {
  // Only the last extension goes: "a.b.QUE" gives "a.b.db".
  return std::filesystem::path(path).replace_extension(".db").string();
}

}  // namespace qx::survey
