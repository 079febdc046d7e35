// How long `qxsurvey export` takes over a large database, and how much
// memory it needs: a database of N answers (N / 10 responses to a
// questionnaire of ten questions) is filled in one transaction, then the
// real program exports it as CSV and as JSON to a file, in a process of its
// own so that its peak resident set size is the export's alone.
//
//   bench_export_answers [--answers N] [--program PATH] [--dir FOLDER]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "answers/sqlite_database.h"
#include "answers/store.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using qx::QuestionType;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A questionnaire of every kind, as qxgen writes it.
const char kQuestionnaire[] =
    "? Do you operate a BBS ?\n\r\n"
    "# Your phone number\n\r\n"
    ": What is your first name ?\n\r\n"
    "; Anything else ?\n\r\n"
    "@ When did you start ?\n\r\n"
    "? Do you use a modem ?\n\r\n"
    ": Which one ?\n\r\n"
    "; Its speed ?\n\r\n"
    "# A second number\n\r\n"
    "@ Today's date\n\r\n";

std::string ValueFor(QuestionType kind, long response, int question) {
  switch (kind) {
    case QuestionType::kYesNo:
      return (response + question) % 3 == 0 ? "N" : "Y";
    case QuestionType::kPhoneNumber:
      return std::to_string(5550000000L + response % 10000000L);
    case QuestionType::kDate:
      return "1222" + std::to_string(10 + response % 90);
    default:
      return "Answer, \"quoted\" " + std::to_string(response) + " =" + std::to_string(question);
  }
}

void Fill(const std::string& db_path, const qx::Survey& survey, long answers) {
  auto db = qx::answers::OpenSqliteDatabase(db_path);
  qx::answers::AnswerStore store(*db);
  qx::SurveyVersion version = store.EnsureVersion(survey);
  const auto questions = static_cast<long>(survey.questions.size());
  qx::answers::Transaction transaction(*db, qx::answers::Transaction::Mode::kWrite);
  for (long r = 0; r < answers / questions; ++r) {
    std::int64_t id = 0;
    db->Run(
        "INSERT INTO responses(version_id, started, finished, complete) "
        "VALUES(?, '2026-12-22T08:15:02Z', '2026-12-22T08:16:40Z', 1) RETURNING id",
        {version.id}, [&](const qx::answers::SqlRow& row) { id = row.Int(0); });
    for (const qx::SurveyQuestion& q : survey.questions) {
      db->Run(
          "INSERT INTO answers(response_id, question_number, value, answered) "
          "VALUES(?, ?, ?, '2026-12-22T08:16:00Z')",
          {id, std::int64_t{q.number}, ValueFor(q.kind, r, q.number)});
    }
  }
  transaction.Commit();
}

struct Measured {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

// Runs args and measures it. The peak a parent learns from wait4 is at least
// the parent's own size when the child was made (the kernel carries it over
// the exec), so RunProgram starts a fresh small copy of this benchmark to run
// the program and report on it.
Measured SpawnAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Measured measured;
  Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    return measured;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  measured.seconds = SecondsSince(start);
  measured.peak_kb = usage.ru_maxrss;
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measured;
}

std::string self_path;

Measured RunProgram(std::vector<std::string> args) {
  std::string report = std::filesystem::temp_directory_path() / ("qxbench-" + std::to_string(getpid()));
  args.insert(args.begin(), {self_path, "--measure", report});
  Measured measured;
  if (SpawnAndWait(args).status != 0) return measured;
  std::ifstream in(report);
  in >> measured.seconds >> measured.peak_kb >> measured.status;
  std::filesystem::remove(report);
  return measured;
}

long CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  long lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  if (argc > 3 && std::string(argv[1]) == "--measure") {
    Measured m = SpawnAndWait(std::vector<std::string>(argv + 3, argv + argc));
    std::ofstream(argv[2]) << m.seconds << ' ' << m.peak_kb << ' ' << m.status << '\n';
    return 0;
  }
  long answers = 1000000;
  std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qxsurvey";
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--answers") answers = std::atol(argv[i + 1]);
    else if (option == "--program") program = argv[i + 1];
    else if (option == "--dir") base = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--answers N] [--program PATH] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }

  std::string pattern = (base / "qxbench-export-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path folder = pattern;
  std::string que = (folder / "SURVEY.QUE").string();
  std::ofstream(que, std::ios::binary) << kQuestionnaire;
  qx::Survey survey{"SURVEY.QUE", {}};
  {
    // The same questions as the file, through the store's own kinds.
    const QuestionType kinds[] = {QuestionType::kYesNo,       QuestionType::kPhoneNumber,
                                  QuestionType::kInput,       QuestionType::kOptional,
                                  QuestionType::kDate,        QuestionType::kYesNo,
                                  QuestionType::kInput,       QuestionType::kOptional,
                                  QuestionType::kPhoneNumber, QuestionType::kDate};
    std::string text = kQuestionnaire;
    std::size_t at = 0;
    for (int n = 1; n <= 10; ++n) {
      std::size_t end = text.find('\n', at);
      survey.questions.push_back({n, kinds[n - 1], text.substr(at + 2, end - at - 2)});
      at = end + 3;
    }
  }

  Clock::time_point start = Clock::now();
  Fill((folder / "SURVEY.db").string(), survey, answers);
  std::printf("filled %ld answers (%ld responses) in %.2f s, database %.1f MB\n", answers,
              answers / 10, SecondsSince(start),
              static_cast<double>(std::filesystem::file_size(folder / "SURVEY.db")) / 1e6);

  Measured baseline = RunProgram({program.string(), "--version"});
  std::printf("baseline (qxsurvey --version): peak RSS %.1f MB\n",
              static_cast<double>(baseline.peak_kb) / 1024);
  for (const char* format : {"csv", "json"}) {
    std::string out = (folder / (std::string("out.") + format)).string();
    Measured m = RunProgram({program.string(), "export", que, "--format", format, "-o", out});
    std::printf("export %-4s: %.2f s, peak RSS %.1f MB, output %.1f MB, %ld lines, status %d\n",
                format, m.seconds, static_cast<double>(m.peak_kb) / 1024,
                static_cast<double>(std::filesystem::file_size(out)) / 1e6, CountLines(out),
                m.status);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
