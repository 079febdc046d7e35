// The report over a large database: how long `qxsurvey report` takes and
// how much memory it needs for N answers (see bench/README.md).
//
//   bench_report_answers [--answers N] [--runs R] [--versions V] [--second M] [--dir FOLDER]
//                        [--qxsurvey PATH] [--db URL] [--keep]
//
// Makes FOLDER/qxbench-XXXXXX/BENCH.QUE (ten questions, two of each kind)
// and BENCH.db with about N answers (one response in ten stopped early)
// through the store's database, then runs the real program R times over it,
// each in a fresh process with standard output to /dev/null (the terminal
// report) and once more with --html. Reports the best and median wall time
// and the peak resident set size of each, beside those of an empty
// database. With --versions 2 a second version of the questionnaire with M
// responses (100) is stored too, so that the report's queries must tell the
// versions' answers apart. With --db URL the answers go to that PostgreSQL
// database instead (it must hold no BENCH.QUE yet).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "answers/open_store.h"
#include "answers/sql.h"
#include "answers/store.h"
#include "format/questionnaire_file.h"

extern char** environ;

namespace {

using qx::QuestionType;
using qx::answers::SqlValue;

struct Options {
  long answers = 1000000;
  int runs = 3;
  int versions = 1;
  long second = 100;  // responses to the second version
  std::string dir = "/tmp";
  std::string qxsurvey;
  std::string db;  // a postgresql:// URL to fill instead of a new file
  bool keep = false;
};

qx::Survey BenchSurvey(bool changed) {
  qx::Survey survey{"BENCH.QUE",
                    {{1, QuestionType::kYesNo, "Do you operate a BBS ?"},
                     {2, QuestionType::kPhoneNumber, "What is your phone number ?"},
                     {3, QuestionType::kInput, "What is your first name ?"},
                     {4, QuestionType::kOptional, "Anything else ?"},
                     {5, QuestionType::kDate, "When were you born ?"},
                     {6, QuestionType::kYesNo, "Do you own a modem ?"},
                     {7, QuestionType::kPhoneNumber, "What is your fax number ?"},
                     {8, QuestionType::kInput, "What is your favourite colour ?"},
                     {9, QuestionType::kOptional, "What should we ask next time ?"},
                     {10, QuestionType::kDate, "When did you start ?"}}};
  if (changed) survey.questions[2].text = "What is your name ?";
  return survey;
}

std::string QueFile(const qx::Survey& survey) {
  std::string bytes;
  for (const auto& q : survey.questions) bytes += qx::QuestionnaireFileLine(q.kind, q.text);
  return bytes;
}

// An answer of the question's kind: texts from a small vocabulary in mixed
// case with stray blanks, one in five unique; phone numbers from 20,000.
std::string AnswerFor(QuestionType kind, std::mt19937_64& random, long serial) {
  static const char* const kWords[] = {"blue", "red", "green", "yellow", "black", "white",
                                       "orange", "purple", "pink", "grey", "brown", "cyan"};
  const auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  switch (kind) {
    case QuestionType::kYesNo: return random() % 3 == 0 ? "N" : "Y";
    case QuestionType::kPhoneNumber: return "555" + std::to_string(1000000 + random() % 20000);
    case QuestionType::kDate: return digits(6);
    case QuestionType::kOptional:
      if (random() % 3 == 0) return "";
      [[fallthrough]];
    case QuestionType::kInput: {
      if (random() % 5 == 0) return "answer number " + std::to_string(serial);
      std::string word = kWords[random() % 12];
      const auto style = random() % 4;
      if (style == 1) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (style == 2) std::transform(word.begin(), word.end(), word.begin(), ::toupper);
      if (style == 3) word = " " + word + "  ";
      return word + (random() % 4 == 0 ? " " + std::to_string(random() % 50) : "");
    }
    case QuestionType::kNone: break;
  }
  return "";
}

void Fill(qx::answers::SqlDatabase& db, const qx::Survey& survey, long responses,
          std::mt19937_64& random) {
  qx::answers::AnswerStore store(db);
  const qx::SurveyVersion version = store.EnsureVersion(survey);
  qx::answers::Transaction write(db, qx::answers::Transaction::Mode::kWrite);
  const int questions = static_cast<int>(survey.questions.size());
  for (long r = 0; r < responses; ++r) {
    const bool complete = r % 10 != 9;
    const std::string started = "2026-12-22T08:00:00Z";
    std::int64_t id = 0;
    db.Run("INSERT INTO responses(version_id, started, finished, complete) VALUES (?, ?, ?, ?) "
           "RETURNING id",
           {SqlValue(version.id), SqlValue(started),
            complete ? SqlValue(std::string("2026-12-22T08:05:00Z")) : SqlValue(nullptr),
            SqlValue(std::int64_t{complete ? 1 : 0})},
           [&](const qx::answers::SqlRow& row) { id = row.Int(0); });
    const int answered = complete ? questions : static_cast<int>(random() % static_cast<std::uint64_t>(questions));
    for (int q = 0; q < answered; ++q) {
      db.Run("INSERT INTO answers(response_id, question_number, value, answered) VALUES (?, ?, ?, ?)",
             {SqlValue(id), SqlValue(std::int64_t{q + 1}),
              SqlValue(AnswerFor(survey.questions[static_cast<std::size_t>(q)].kind, random,
                                 r * questions + q)),
              SqlValue(started)});
    }
  }
  write.Commit();
}

struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
};

Run RunReport(const Options& options, const std::string& que, const std::string& db,
              const std::string& html) {
  std::vector<std::string> args = {options.qxsurvey, "report", que, "--db", db};
  if (!html.empty()) {
    args.push_back("--html");
    args.push_back(html);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + options.qxsurvey);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("qxsurvey report failed");
  }
  const auto end = std::chrono::steady_clock::now();
  return Run{std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

void Measure(const Options& options, const char* label, const std::string& que,
             const std::string& db, const std::string& html) {
  std::vector<Run> runs;
  for (int i = 0; i < options.runs; ++i) runs.push_back(RunReport(options, que, db, html));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  long rss = 0;
  for (const Run& r : runs) rss = std::max(rss, r.max_rss_kb);
  std::printf("%-28s best %7.3f s  median %7.3f s  peak RSS %6.1f MB\n", label, runs.front().seconds,
              runs[runs.size() / 2].seconds, static_cast<double>(rss) / 1024.0);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--answers") options.answers = std::stol(value());
    else if (arg == "--runs") options.runs = std::max(1, std::stoi(value()));
    else if (arg == "--versions") options.versions = std::clamp(std::stoi(value()), 1, 2);
    else if (arg == "--second") options.second = std::stol(value());
    else if (arg == "--dir") options.dir = value();
    else if (arg == "--qxsurvey") options.qxsurvey = value();
    else if (arg == "--db") options.db = value();
    else if (arg == "--keep") options.keep = true;
    else throw std::runtime_error("unknown option " + arg);
  }
  if (options.qxsurvey.empty()) {
    options.qxsurvey =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qxsurvey").string();
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(argc, argv);
    std::string pattern = options.dir + "/qxbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path folder = pattern;
    const std::string que = (folder / "BENCH.QUE").string();
    const bool server = !options.db.empty();
    const std::string db_path = server ? options.db : (folder / "BENCH.db").string();
    // On a server the baseline is a questionnaire it does not hold.
    const std::string empty_path = server ? options.db : (folder / "EMPTY.db").string();
    const std::string empty_que = server ? (folder / "NONE.QUE").string() : que;
    std::ofstream(que, std::ios::binary) << QueFile(BenchSurvey(false));
    std::ofstream(empty_que, std::ios::binary) << QueFile(BenchSurvey(false));

    std::mt19937_64 random(20261222);
    const auto fill_start = std::chrono::steady_clock::now();
    {
      auto db = qx::answers::OpenDatabase(db_path);
      // Nine in ten responses answer all ten questions, the rest 4.5 on average.
      Fill(*db, BenchSurvey(false), options.answers * 100 / 945, random);
      if (options.versions == 2) Fill(*db, BenchSurvey(true), options.second, random);
      if (!server) {
        auto empty = qx::answers::OpenDatabase(empty_path);
        qx::answers::AnswerStore(*empty).EnsureVersion(BenchSurvey(false));
      }
    }
    std::int64_t answers = 0;
    {
      auto db = qx::answers::OpenDatabase(db_path);
      db->Run("SELECT COUNT(*) FROM answers", std::initializer_list<SqlValue>{},
              [&](const qx::answers::SqlRow& row) { answers = row.Int(0); });
    }
    std::printf("%lld answers in %s (%.1f MB), made in %.1f s; %d version(s)\n",
                static_cast<long long>(answers), server ? "the server" : db_path.c_str(),
                server ? 0.0 : static_cast<double>(std::filesystem::file_size(db_path)) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count(),
                options.versions);

    Measure(options, server ? "nothing stored, terminal" : "empty database, terminal", empty_que,
            empty_path, "");
    Measure(options, "terminal report", que, db_path, "");
    Measure(options, "web page (--html)", que, db_path, (folder / "report.html").string());
    if (!options.keep) {
      std::filesystem::remove_all(folder);
    } else {
      std::printf("kept %s\n", folder.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_report_answers: %s\n", error.what());
    return 1;
  }
  return 0;
}
