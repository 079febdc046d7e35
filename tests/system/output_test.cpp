// A program's product written bit by bit: to a finished file, complete or
// not at all, or to standard output. (The rules of the finished file itself,
// written at once, are tested through Save in tests/storage.)

#include "system/finished_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "support/forwarding_file_system.h"
#include "support/temp_folder.h"

namespace qx::sys {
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

std::optional<unsigned> ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777u;
}

std::optional<std::string> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real file system, but for the calls a test makes fail.
class FaultyFiles final : public test::ForwardingFileSystem {
 public:
  int write_error = 0;
  int fsync_error = 0;
  int rename_error = 0;
  int link_error = 0;

  long Write(int fd, const void* buffer, std::size_t size) override {
    return write_error != 0 ? -write_error : real_.Write(fd, buffer, size);
  }
  int Fsync(int fd) override { return fsync_error != 0 ? -fsync_error : real_.Fsync(fd); }
  int Rename(const std::string& from, const std::string& to) override {
    return rename_error != 0 ? -rename_error : real_.Rename(from, to);
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    return link_error != 0 ? -link_error : real_.LinkUnnamed(fd, path);
  }
};

class OutputTest : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  FaultyFiles files_;
};

// Whichever way the file is made, what was written shows only once it is
// closed, whole, and nothing else is left beside it.
TEST_F(OutputTest, EachWayShowsTheFileOnlyWhenItIsComplete) {
  struct Case {
    const char* label;
    std::function<void(const test::TempFolder&)> set_up;  // makes out.csv (or not)
    const char* written;                                  // the file that gets the bytes
    std::set<std::string> names;
    int link_error;
  };
  const Case cases[] = {
      {"a new file", [](const test::TempFolder&) {}, "out.csv", {"out.csv"}, 0},
      {"over an earlier file",
       [](const test::TempFolder& f) {
         f.Write("out.csv", "earlier\n");
         ::chmod((f / "out.csv").c_str(), 0640);
       },
       "out.csv", {"out.csv"}, 0},
      {"through a link, which stays",
       [](const test::TempFolder& f) {
         f.Write("real.csv", "earlier\n");
         std::filesystem::create_symlink("real.csv", f / "out.csv");
       },
       "real.csv", {"out.csv", "real.csv"}, 0},
      {"into a file with a second name, in place",
       [](const test::TempFolder& f) {
         f.Write("out.csv", "earlier\n");
         std::filesystem::create_hard_link(f / "out.csv", f / "other.csv");
       },
       "other.csv", {"out.csv", "other.csv"}, 0},
      {"where an unnamed file cannot be named",
       [](const test::TempFolder& f) { f.Write("out.csv", "earlier\n"); }, "out.csv", {"out.csv"}, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder_.path());
    std::filesystem::create_directory(folder_.path());
    c.set_up(folder_);
    const std::string target = folder_ / c.written;
    const std::optional<std::string> before = Contents(target);
    const std::optional<unsigned> mode_before = ModeOf(target);
    const std::size_t open_before = OpenDescriptors();
    files_.link_error = c.link_error;
    {
      Output out(folder_ / "out.csv", files_);
      out.Write("new ");
      EXPECT_EQ(Contents(target), before);
      out.Write("rows\n");
      out.Close();
    }
    files_.link_error = 0;
    EXPECT_EQ(Contents(target), "new rows\n");
    if (mode_before) {
      EXPECT_EQ(ModeOf(target), mode_before);
    }
    EXPECT_EQ(Names(folder_.path()), c.names);
    EXPECT_EQ(OpenDescriptors(), open_before);
  }
}

// A failure on the way, or an output never closed: one error naming the
// file, the earlier file as it was, nothing left beside it and no
// descriptor open.
TEST_F(OutputTest, AFailureLeavesTheEarlierFileAndNothingElse) {
  struct Case {
    const char* label;
    int FaultyFiles::*fault;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"write", &FaultyFiles::write_error, ENOSPC, "No space left on device"},
      {"flush", &FaultyFiles::fsync_error, EIO, "Input/output error"},
      {"rename", &FaultyFiles::rename_error, EBUSY, "Device or resource busy"},
      {"never closed", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = folder_.Write("out.csv", "earlier\n");
    const std::size_t open_before = OpenDescriptors();
    if (c.fault != nullptr) files_.*c.fault = c.error;
    try {
      Output file(out, files_);
      file.Write("new rows\n");
      if (c.fault != nullptr) {
        file.Close();
        ADD_FAILURE() << "no error";
      }
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write " + out + ": " + c.reason);
      EXPECT_EQ(error.code().value(), c.error);
    }
    if (c.fault != nullptr) files_.*c.fault = 0;
    EXPECT_EQ(Contents(out), "earlier\n");
    EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"out.csv"});
    EXPECT_EQ(OpenDescriptors(), open_before);
  }
}

// Standard output for "-", for no name, and for a name of the file it is
// open on (as /dev/stdout is): written where it stands, so that a file
// opened for appending is appended to, not replaced.
TEST_F(OutputTest, StandardOutputIsWrittenWhereItStands) {
  const std::string log = folder_.Write("log.txt", "earlier\n");
  struct stat before {};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  ASSERT_EQ(::dup2(appending, STDOUT_FILENO), STDOUT_FILENO);
  ::close(appending);
  std::string failure;
  for (const std::string name : {"-", "", "/dev/stdout", log.c_str()}) {
    try {
      Output out(name, files_);
      out.Write(name.empty() ? "(none)" : name);
      out.Write("\n");
      out.Close();
    } catch (const FileError& error) {
      failure += error.what();
    }
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Contents(log), "earlier\n-\n(none)\n/dev/stdout\n" + log + "\n");
  struct stat after {};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a new one";

}

std::string RefusalOf(const std::string& path, FileSystem& files) {
  try {
    Output out(path, files);
    out.Write("rows\n");
    out.Close();
  } catch (const FileError& error) {
    return error.what();
  }
  return "";
}

// Nothing but a regular file is written: a named pipe (whoever reads it)
// and a device are refused before a byte goes out.
TEST_F(OutputTest, OnlyRegularFilesAreWritten) {
  const std::string pipe = folder_ / "out.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {pipe, std::string("/dev/null")}) {
    EXPECT_EQ(RefusalOf(path, files_), "cannot write " + path + ": not a regular file");
  }
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "the pipe's reader got bytes";
  ::close(reader);
}

// Another user's file: refused in a sticky folder that everybody may write
// to unless that user owns the folder; elsewhere replaced by a file of this
// user's own, with the mode of a new file rather than the old one's.
TEST_F(OutputTest, AnotherUsersFileIsNeverTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  constexpr unsigned kOther = 65533;
  struct Case {
    const char* label;
    unsigned folder_mode;
    unsigned folder_owner;
    bool refused;
  };
  const Case cases[] = {
      {"in a shared sticky folder", 01777, 0, true},
      {"in a shared sticky folder of theirs", 01777, kOther, false},
      {"in a folder that is not sticky", 0777, 0, false},
  };
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shared = folder_ / c.label;
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    const std::string page = shared + "/pub.html";
    {
      std::ofstream{page} << "theirs\n";
    }
    ASSERT_EQ(::chown(page.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(page.c_str(), 0666), 0);
    const std::string refusal = RefusalOf(page, files_);
    struct stat after {};
    ASSERT_EQ(::stat(page.c_str(), &after), 0);
    if (c.refused) {
      EXPECT_EQ(refusal, "cannot write " + page +
                             ": a file that another user owns in a folder that everybody may write to");
      EXPECT_EQ(Contents(page), "theirs\n");
      EXPECT_EQ(after.st_uid, kOther);
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(Contents(page), "rows\n");
      EXPECT_EQ(after.st_uid, 0u);
      EXPECT_EQ(after.st_mode & 07777, 0644u);
    }
  }
  ::umask(mask);
}

}  // namespace
}  // namespace qx::sys
