#include "survey/survey_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "system/unique_fd.h"

namespace qx::survey {

namespace {

// Ten lines of the longest text qxgen writes are under 3 KiB; anything far
// larger is some other file.
constexpr std::size_t kLargestFile = 64 * 1024;

}  // namespace

Survey ReadSurveyFile(const std::string& path) {
  auto fail = [&](int error) -> Survey {
    throw QuestionnaireFileError(path + ": cannot read the questionnaire file: " +
                                 std::strerror(error));
  };
  const sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  const int fd = file.get();
  if (fd < 0) return fail(errno);

  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > kLargestFile) {
      throw QuestionnaireFileError(path + ": too large to be a questionnaire file");
    }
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

std::string DefaultDatabasePath(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".db").string();
}

}  // namespace qx::survey
