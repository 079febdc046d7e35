// qxsurvey export FILE.QUE [--db DB] [--format csv|json] [--all] [-o OUT]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "answers/sql.h"
#include "answers/store.h"
#include "platform/tty.h"
#include "qxsurvey/commands.h"
#include "survey/export.h"
#include "survey/survey_file.h"

namespace qx::cli {

namespace {

struct ExportCommand {
  std::string file;
  std::string db;
  std::string format = "csv";
  std::string out;
  bool all = false;
};

// Standard output, or the file OUT. A regular file (or a new one) is
// written beside OUT under a temporary name and renamed over it once
// complete, so that a failed export leaves no half file and an earlier OUT
// as it was; anything else (a device, a pipe) is written directly.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {
    if (path.empty() || path == "-") {
      fd_ = STDOUT_FILENO;
      path_ = "standard output";
      return;
    }
    struct stat info {};
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) Fail(errno);
      owned_ = true;
      return;
    }
    temp_ = path + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      temp_.clear();
      Fail(errno);
    }
    owned_ = true;
    mode_t mode = exists ? info.st_mode & 07777 : 0666 & ~CurrentUmask();
    if (::fchmod(fd_, mode) != 0) Fail(errno);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (owned_) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  void Write(std::string_view bytes) {
    if (!platform::WriteAll(fd_, bytes)) Fail(errno);
  }
  void Close() {
    if (!owned_) return;
    owned_ = false;
    if (::close(fd_) != 0) Fail(errno);
    if (!temp_.empty()) {
      if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail(errno);
      temp_.clear();
    }
  }

 private:
  static mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  [[noreturn]] void Fail(int error) const {
    throw CommandError("cannot write " + path_ + ": " + std::strerror(error));
  }
  std::string path_;
  std::string temp_;  // the file being written, renamed to path_ at the end
  int fd_ = -1;
  bool owned_ = false;
};

int RunExport(const ExportCommand& command) {
  answers::Survey survey = survey::ReadSurveyFile(command.file);
  std::string where = ChooseDatabase(command.file, command.db);
  std::unique_ptr<answers::SqlDatabase> db = answers::OpenDatabase(where, answers::OpenMode::kRead);
  answers::AnswerStore store(*db);

  survey::ExportOptions options;
  options.format = command.format == "json" ? survey::ExportFormat::kJson : survey::ExportFormat::kCsv;
  options.all_versions = command.all;
  OutputFile out(command.out);
  survey::ExportAnswers(store, survey, options, [&](std::string_view bytes) { out.Write(bytes); });
  out.Close();
  return 0;
}

}  // namespace

void RegisterExport(CLI::App& app, Action& chosen) {
  auto command = std::make_shared<ExportCommand>();
  CLI::App* sub = app.add_subcommand("export", "Write the kept answers as CSV or JSON");
  sub->add_option("FILE", command->file, "The questionnaire file (NAME.QUE)")->required();
  sub->add_option("--db", command->db,
                  "The database: a file (default: beside FILE, NAME.db) or a postgresql:// URL");
  sub->add_option("--format", command->format, "csv (the default) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  sub->add_option("-o,--output", command->out, "Write to this file instead of standard output");
  sub->add_flag("--all", command->all,
                "Every version of the questionnaire, with the version as a column");
  sub->callback([command, &chosen] { chosen = [command] { return RunExport(*command); }; });
}

}  // namespace qx::cli
