// The qxsurvey program itself: exit statuses, one-line messages and what
// export writes, run as a separate process on files made here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "answers/sqlite_database.h"
#include "answers/store.h"
#include "support/temp_folder.h"
#include "survey/survey_file.h"

// POSIX leaves this declaration to the program. posix_spawn gets it below, so what a test sets
// with setenv reaches the child.
extern char** environ;

namespace qx::survey {
namespace {

// QX_BINARY_DIR wins when set. Otherwise the program is expected one folder above the one that
// holds this test binary: /b/tests/cli runs /b/qxsurvey.
std::string Program() {
  std::filesystem::path dir;
  if (const char* binary_dir = std::getenv("QX_BINARY_DIR")) {
    dir = binary_dir;
  } else {
    dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  }
  return (dir / "qxsurvey").string();
}

// Binary mode keeps every byte for the exact comparisons below. A file that cannot be opened reads
// as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A status of -1 stays only when the program could not be started, and matches no expected status.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test a folder with a questionnaire, its answers in the database the program takes by
// default, and two databases it must refuse.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    que_ = folder_.Write("SURVEY.QUE", "? Ready ?\n\r\n: Name ?\n\r\n");
    {
      // The block closes the database before a test starts the program on it.
      auto db = answers::OpenSqliteDatabase(folder_ / "SURVEY.db");
      answers::AnswerStore store(*db);
      SurveyVersion version = store.EnsureVersion(ReadSurveyFile(que_));
      std::int64_t response = store.BeginResponse(version, "");
      store.KeepAnswer(response, 1, "Y");
      // The leading "=" tells the formats apart: CSV export puts an apostrophe before it, JSON
      // export does not.
      store.KeepAnswer(response, 2, "=Ann");
      // A fixed start time lets the export be compared as a whole. The response is not finished,
      // so its finish time stays empty.
      db->Run("UPDATE responses SET started = '2026-12-22T08:15:02Z'", {});
    }
    folder_.Write("junk.db", std::string(2048, 'j'));
    {
      auto db = answers::OpenSqliteDatabase(folder_ / "newer.db");
      db->Run("PRAGMA user_version = 7", {});
    }
  }

  // Runs the program to its end and collects its status and both outputs. args is a copy, since
  // the program's path goes in front and argv points into it.
  Ran Qxsurvey(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn; a
    // null pointer ends the list.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Files, unlike pipes, cannot fill up and block the child while waitpid waits. Each run
    // truncates them, so their text is read back before the next run.
    std::string out = folder_ / "stdout";
    std::string err = folder_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a command that reads it meets the end of input at once
    // instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns an error number, not -1, and takes argv[0] as a path without searching
    // PATH.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Ran run;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus the signal's number, as shells report it: SIGKILL, 9,
    // gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }

  test::TempFolder folder_;
  std::string que_;
};

TEST_F(CliTest, AWrongCommandLineOrUnusableFileIsOneLineAndStatus2) {
  // A port that another program holds.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The port was bound as 0, so the kernel chose a free one; getsockname reads back which.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string held = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Headings alone, no question: ask and serve both refuse it, and no BLANK.db may appear.
  const std::string nothing_to_ask = folder_.Write("BLANK.QUE", "  A heading\n\r\n  Another\n\r\n");

  // Each message is matched as the start of the error output. Where it ends in a newline, the
  // whole line is pinned.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "qxsurvey: no command given"},
      {{"frob"}, "qxsurvey: unknown command \"frob\""},
      {{"export"}, "qxsurvey: FILE is required"},
      {{"export", que_, "--format", "xml"}, "qxsurvey: --format: xml not in {csv,json}"},
      {{"export", que_, "--frob"}, "qxsurvey: The following argument was not expected: --frob"},
      {{"export", folder_ / "NONE.QUE"}, "qxsurvey: " + folder_ / "NONE.QUE" + ": cannot read"},
      {{"export", folder_.Write("BAD.QUE", "? a\n\r\n%\n\r\n")},
       "qxsurvey: " + folder_ / "BAD.QUE" + ", line 2: begins with \"%\""},
      {{"ask", folder_.Write("ENTRY.QUE", ": a\n\r\n+: b\n\r\n")},
       "qxsurvey: " + folder_ / "ENTRY.QUE" +
           ", line 2: a branch question after question 1, which is not a Yes or No question"},
      {{"export", que_, "--db", folder_ / "none.db"},
       "qxsurvey: " + folder_ / "none.db" + ": no such database"},
      {{"export", que_, "--db", folder_ / "junk.db"},
       "qxsurvey: " + folder_ / "junk.db" + ": not an answer database"},
      {{"export", que_, "--db", folder_ / "newer.db"},
       "qxsurvey: " + folder_ / "newer.db" + ": made by a newer version"},
      {{"export", que_, "-o", folder_ / "no/such/out.csv"},
       "qxsurvey: cannot write " + folder_ / "no/such/out.csv"},
      {{"serve", que_, "--listen", held}, "qxsurvey: " + held + " is in use (--listen ADDR:PORT picks another)\n"},
      {{"ask", nothing_to_ask}, "qxsurvey: " + nothing_to_ask + ": nothing to ask"},
      {{"serve", nothing_to_ask, "--listen", "127.0.0.1:0"}, "qxsurvey: " + nothing_to_ask + ": nothing to ask"},
      // libpq's key=value settings name a server (here none), never a file.
      {{"export", que_, "--db", "host=/nonexistent/qx dbname=a connect_timeout=2"},
       "qxsurvey: host=/nonexistent/qx dbname=a connect_timeout=2: connection to server"},
  };
  for (const auto& [args, message] : cases) {
    Ran run = Qxsurvey(args);
    SCOPED_TRACE(message);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
    // One newline in all: no usage text or second message may follow.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A refused command leaves no new database behind, neither the one named by --db nor a default
  // one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "none.db"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "BLANK.db"));
  ::close(holder);
}

TEST_F(CliTest, VersionAndTheHelpOfEachCommandThatUsesADatabase) {
  const Ran version = Qxsurvey({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qxsurvey ", 0), 0u) << version.out;
  const Ran short_version = Qxsurvey({"-V"});
  EXPECT_EQ(short_version.status, 0);
  EXPECT_EQ(short_version.out, version.out);
  for (const char* command : {"ask", "export", "report", "import", "serve", "invite"}) {
    const Ran help = Qxsurvey({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("QXSURVEY_DB"), std::string::npos) << command << ":\n" << help.out;
  }
}

// An import of what the database has already says that it copied nothing.
TEST_F(CliTest, ImportSaysWhatItCopied) {
  const std::string to = folder_ / "central.db";
  const Ran first = Qxsurvey({"import", que_, "--from", folder_ / "SURVEY.db", "--db", to});
  EXPECT_EQ(first.status, 0) << first.err;
  // The two answers are those the fixture kept for its single response.
  EXPECT_EQ(first.out, "1 response added, 0 updated, 2 answers copied to " + to + "\n");
  const Ran second = Qxsurvey({"import", que_, "--from", folder_ / "SURVEY.db", "--db", to});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "nothing copied: the response in " + folder_ / "SURVEY.db" + " is in " + to +
                            " already, with all its answers\n");
}

TEST_F(CliTest, ExportWritesTheDefaultDatabaseBesideTheFile) {
  Ran csv = Qxsurvey({"export", que_});
  EXPECT_EQ(csv.status, 0) << csv.err;
  // Y is shown as Yes, the missing finish time as an empty cell, and complete is 0.
  EXPECT_EQ(csv.out,
            "response,started,finished,complete,Ready ?,Name ?\r\n"
            "1,2026-12-22T08:15:02Z,,0,Yes,'=Ann\r\n");
  EXPECT_EQ(csv.err, "");

  Ran json = Qxsurvey({"export", que_, "--format", "json", "-o", folder_ / "out.json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "");
  nlohmann::json doc = nlohmann::json::parse(Slurp(folder_ / "out.json"));
  EXPECT_EQ(doc["responses"][0]["answers"][1]["value"], "=Ann");

  // An earlier file is replaced whole and keeps its permissions; nothing
  // else is left in the folder.
  std::string earlier = folder_.Write("earlier.csv", "old");
  ::chmod(earlier.c_str(), 0640);
  EXPECT_EQ(Qxsurvey({"export", que_, "-o", earlier}).status, 0);
  EXPECT_EQ(Slurp(earlier), csv.out);
  EXPECT_EQ(std::filesystem::status(earlier).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // A temporary file left behind would show up here as an extra name. stdout and stderr come from
  // Qxsurvey itself.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SURVEY.QUE", "SURVEY.db", "earlier.csv", "junk.db",
                                             "newer.db", "out.json", "stderr", "stdout"}));
  // Nothing but a regular file is written.
  Ran device = Qxsurvey({"export", que_, "-o", "/dev/null"});
  EXPECT_EQ(device.status, 2);
  EXPECT_EQ(device.err, "qxsurvey: cannot write /dev/null: not a regular file\n");

  Ran help = Qxsurvey({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("export"), std::string::npos);
  EXPECT_EQ(Qxsurvey({"export", "--help"}).status, 0);
}

TEST_F(CliTest, QxsurveyDbNamesTheDatabaseWhenDbIsNotGiven) {
  // The destructor clears the variable however the test ends, because later tests in this process
  // hand the same environment to their children.
  struct Unset {
    ~Unset() { ::unsetenv("QXSURVEY_DB"); }
  } unset;
  ::setenv("QXSURVEY_DB", (folder_ / "junk.db").c_str(), 1);
  Ran from_environment = Qxsurvey({"export", que_});
  EXPECT_EQ(from_environment.status, 2);
  EXPECT_EQ(from_environment.err.rfind("qxsurvey: " + folder_ / "junk.db" + ": not an answer database", 0), 0u)
      << from_environment.err;
  // --db comes first; an empty QXSURVEY_DB counts as not set.
  EXPECT_EQ(Qxsurvey({"export", que_, "--db", folder_ / "SURVEY.db"}).status, 0);
  ::setenv("QXSURVEY_DB", "", 1);
  // With neither source naming a database, the export falls back to SURVEY.db beside the
  // questionnaire.
  EXPECT_EQ(Qxsurvey({"export", que_}).status, 0);
}

}  // namespace
}  // namespace qx::survey
