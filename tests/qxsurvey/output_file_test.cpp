// Writing a subcommand's output to a file: complete or not at all. fchmod
// and fsync are replaced in this program (below) so that a test can make
// them fail; every other call goes to the system as it is.

#include "qxsurvey/output_file.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "qxsurvey/commands.h"
#include "support/temp_folder.h"

namespace {

std::atomic<int> g_fchmod_error{0};
std::atomic<int> g_fsync_error{0};

int FailOr(std::atomic<int>& error, long result) {
  if (const int err = error.load(); err != 0) {
    errno = err;
    return -1;
  }
  return static_cast<int>(result);
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (g_fchmod_error.load() != 0) return FailOr(g_fchmod_error, 0);
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  if (g_fsync_error.load() != 0) return FailOr(g_fsync_error, 0);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace qx::cli {
namespace {

std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutputFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_fchmod_error = 0;
    g_fsync_error = 0;
  }
  test::TempFolder folder_;
};

TEST_F(OutputFileTest, ReplacesTheFileOnlyWhenComplete) {
  const std::string out = folder_.Write("out.csv", "earlier\n");
  ::chmod(out.c_str(), 0640);
  {
    OutputFile file(out);
    file.Write("new ");
    EXPECT_EQ(Contents(out), "earlier\n");
    file.Write("rows\n");
    file.Close();
  }
  EXPECT_EQ(Contents(out), "new rows\n");
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"out.csv"});
}

// A failure after the temporary file is made, in the constructor (fchmod)
// or on the way to the rename (fsync): one error naming the file, the
// earlier file as it was, nothing left beside it and no descriptor open.
TEST_F(OutputFileTest, AFailureLeavesTheEarlierFileAndNothingElse) {
  struct Case {
    const char* label;
    std::atomic<int>& error;
  };
  for (const Case& c : {Case{"fchmod", g_fchmod_error}, Case{"fsync", g_fsync_error}}) {
    SCOPED_TRACE(c.label);
    const std::string out = folder_.Write("out.csv", "earlier\n");
    const std::size_t open_before = OpenDescriptors();
    c.error = EIO;
    try {
      OutputFile file(out);
      file.Write("new rows\n");
      file.Close();
      ADD_FAILURE() << "no error";
    } catch (const CommandError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write " + out + ": Input/output error");
    }
    c.error = 0;
    EXPECT_EQ(Contents(out), "earlier\n");
    EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"out.csv"});
    EXPECT_EQ(OpenDescriptors(), open_before);
  }
}

}  // namespace
}  // namespace qx::cli
