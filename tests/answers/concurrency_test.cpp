// Many respondents' processes writing into one database at once, as fast as
// they can: every answer arrives, in its own response, and none of them is
// turned away as busy. Nothing here is timed.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "answers/store.h"
#include "engine_fixture.h"

namespace qx::answers {
namespace {

constexpr int kProcesses = 20;
constexpr int kResponsesEach = 10;
constexpr int kQuestions = 10;

Survey TenQuestions() {
  Survey survey{"RUSH.QUE", {}};
  for (int n = 1; n <= kQuestions; ++n) {
    survey.questions.push_back({n, QuestionType::kInput, "Question " + std::to_string(n)});
  }
  return survey;
}

std::string ValueFor(int process, int response, int question) {
  return std::to_string(process) + "/" + std::to_string(response) + "/" + std::to_string(question);
}

class ConcurrencyTest : public test::EngineTest {
 protected:
  // One respondent process: its own connection, started together with the
  // others on a database nobody has opened yet.
  int Respondent(int process, int start_fd) {
    char go = 0;
    if (::read(start_fd, &go, 1) != 1) return 3;
    try {
      auto db = Open();
      AnswerStore store(*db);
      SurveyVersion version = store.EnsureVersion(TenQuestions());
      for (int r = 0; r < kResponsesEach; ++r) {
        std::int64_t response = store.BeginResponse(version, "process " + std::to_string(process));
        for (int q = 1; q <= kQuestions; ++q) store.KeepAnswer(response, q, ValueFor(process, r, q));
        store.FinishResponse(response);
      }
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "process %d: %s\n", process, error.what());
      return 1;
    }
  }
};

TEST_P(ConcurrencyTest, ManyWritersLoseAndMixNothing) {
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      ::_exit(Respondent(p, start[0]));
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  // Let them all go at once.
  std::string go(kProcesses, 'g');
  ASSERT_EQ(::write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a respondent failed: " << status;
  }

  auto db = Open();
  AnswerStore store(*db);
  EXPECT_EQ(store.Versions("RUSH.QUE").size(), 1u);
  std::map<int, int> responses_of;
  int count = 0;
  store.ForEachResponse("RUSH.QUE", std::nullopt, [&](const ResponseRecord& record) {
    ++count;
    EXPECT_TRUE(record.complete);
    int process = std::stoi(record.respondent.substr(record.respondent.find(' ') + 1));
    int r = responses_of[process]++;
    ASSERT_EQ(record.answers.size(), static_cast<std::size_t>(kQuestions));
    for (int q = 1; q <= kQuestions; ++q) {
      EXPECT_EQ(record.answers[static_cast<std::size_t>(q - 1)], ValueFor(process, r, q));
    }
  });
  EXPECT_EQ(count, kProcesses * kResponsesEach);
  EXPECT_EQ(responses_of.size(), static_cast<std::size_t>(kProcesses));
}

INSTANTIATE_TEST_SUITE_P(Engines, ConcurrencyTest, ::testing::ValuesIn(test::Engines()),
                         test::EngineName);

}  // namespace
}  // namespace qx::answers
