#include "survey/survey_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstring>
#include <filesystem>

#include "console/cp437.h"

namespace qx::survey {

namespace {

constexpr std::size_t kMostQuestions = 10;
// Ten lines of the longest text qxgen writes are under 3 KiB; anything far
// larger is some other file.
constexpr std::size_t kLargestFile = 64 * 1024;
// The end-of-data byte of the system's text files.
constexpr char kEndOfData = '\x1a';

std::string Cp437Text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char byte : bytes) text += Cp437ToUtf8(static_cast<std::uint8_t>(byte));
  return text;
}

[[noreturn]] void FailAt(std::string_view label, int line, const std::string& what) {
  throw SurveyFileError(std::string(label) + ", line " + std::to_string(line) + ": " + what);
}

std::string Shown(char byte) {
  auto code = static_cast<unsigned char>(byte);
  if (code >= 0x21 && code < 0x7f) return std::string("\"") + byte + "\"";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", code);
  return hex;
}

answers::Survey Parse(std::string_view label, std::string_view name, std::string_view bytes) {
  if (std::size_t end = bytes.find(kEndOfData); end != std::string_view::npos) {
    bytes = bytes.substr(0, end);
  }
  if (bytes.empty()) throw SurveyFileError(std::string(label) + ": the file is empty");

  answers::Survey survey;
  survey.name = std::string(name);
  int line_number = 0;
  while (!bytes.empty()) {
    ++line_number;
    // The line runs to the first LF; its end is that LF with a CR LF after
    // it (as qxgen writes), or CR LF, or LF alone.
    std::size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    if (lf == std::string_view::npos) {
      bytes = {};
    } else if (bytes.substr(lf + 1, 2) == "\r\n") {
      bytes.remove_prefix(lf + 3);
    } else {
      bytes.remove_prefix(lf + 1);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.empty()) FailAt(label, line_number, "an empty line, where a question was expected");
    std::optional<answers::Kind> kind = answers::KindOfMarker(line[0]);
    if (!kind) {
      FailAt(label, line_number,
             "begins with " + Shown(line[0]) +
                 ", not one of the markers \"?\", \"#\", \":\", \";\", \"@\" or a blank");
    }
    std::string_view text = line.substr(1);
    if (*kind != answers::Kind::kNone) {
      if (text.empty() || text[0] != ' ') {
        FailAt(label, line_number, "the marker " + Shown(line[0]) + " is not followed by a blank");
      }
      text.remove_prefix(1);
    }
    if (survey.questions.size() == kMostQuestions) {
      FailAt(label, line_number,
             "more than " + std::to_string(kMostQuestions) + " questions");
    }
    answers::SurveyQuestion question;
    question.number = static_cast<int>(survey.questions.size()) + 1;
    question.kind = *kind;
    question.text = Cp437Text(text);
    survey.questions.push_back(std::move(question));
  }
  return survey;
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

answers::Survey ParseSurveyFile(std::string_view name, std::string_view bytes) {
  return Parse(name, name, bytes);
}

answers::Survey ReadSurveyFile(const std::string& path) {
  auto fail = [&](int error) -> answers::Survey {
    throw SurveyFileError(path + ": cannot read the questionnaire file: " + std::strerror(error));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno);
  FileCloser closer{fd};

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
      throw SurveyFileError(path + ": too large to be a questionnaire file");
    }
  }
  std::string name = std::filesystem::path(path).filename().string();
  return Parse(path, name, bytes);
}

answers::Survey ReadSurveyToAsk(const std::string& path) {
  answers::Survey survey = ReadSurveyFile(path);
  const auto asks = [](const answers::SurveyQuestion& q) { return q.kind != answers::Kind::kNone; };
  if (std::none_of(survey.questions.begin(), survey.questions.end(), asks)) {
    throw SurveyFileError(path + ": nothing to ask: none of its questions has an answer kind");
  }
  return survey;
}

std::string DefaultDatabasePath(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".db").string();
}

}  // namespace qx::survey
