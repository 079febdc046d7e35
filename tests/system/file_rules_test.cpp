// The walk along a path's links, and the private files made by name. (Who
// may follow or write what in a shared sticky folder is tried through the
// programs' own files: tests/answers, tests/storage, tests/e2e.)

#include "system/file_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_folder.h"

namespace qx::sys {
namespace {

// The way is walked as the kernel walks it: "." and ".." after the link
// before them is followed, a link's target in its own folder, and what is
// missing left as it was written for the open to fail on.
TEST(ResolveLinks, FollowsEveryLinkOnTheWayAsTheKernelDoes) {
  test::TempFolder folder;
  const std::string top = folder.path().string();
  std::filesystem::create_directories(folder / "real/inner");
  folder.Write("real/inner/a.db", "");
  folder.Write("file", "");
  std::filesystem::create_symlink("real", folder / "near");                 // relative
  std::filesystem::create_symlink(top + "/real/inner", folder / "far");     // absolute
  std::filesystem::create_symlink("near/inner/a.db", folder / "chain");     // through another
  std::filesystem::create_symlink("../file", folder / "real/up");           // up from its folder
  std::filesystem::create_symlink("loop", folder / "loop");
  struct Case {
    std::string path;
    std::string resolved;
    int error;
  };
  const Case cases[] = {
      {top + "/real/inner/a.db", top + "/real/inner/a.db", 0},
      {top + "/near/inner/a.db", top + "/real/inner/a.db", 0},
      {top + "/far/a.db", top + "/real/inner/a.db", 0},
      {top + "/chain", top + "/real/inner/a.db", 0},
      {top + "/near/up", top + "/file", 0},
      {top + "/far/../inner/./a.db", top + "/real/inner/a.db", 0},
      {top + "//real///inner/a.db", top + "/real/inner/a.db", 0},
      {top + "/none/../real/new.db", top + "/none/../real/new.db", 0},
      {top + "/file/../real", top + "/file/../real", 0},
      {top + "/loop", top + "/loop", -ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ResolvedPath got = ResolveLinks(SystemFileSystem(), c.path);
    EXPECT_EQ(got.path, c.resolved);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.refusal, Refusal::kNone);
  }
  // A relative way stays relative until a link leads elsewhere.
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  EXPECT_EQ(ResolveLinks(SystemFileSystem(), "near/inner/../inner/a.db").path, "real/inner/a.db");
  EXPECT_EQ(ResolveLinks(SystemFileSystem(), "far/a.db").path, top + "/real/inner/a.db");
  EXPECT_EQ(ResolveLinks(SystemFileSystem(), "real/..").path, ".");
  std::filesystem::current_path(here);
}

// A private file is the user's alone, or the group's too where the folder
// passes its group on, whatever the mask; it is never made over a name
// that is taken, a link to nowhere among them.
TEST(CreatePrivateFile, IsPrivateWhateverTheMaskAndNeverOverAName) {
  test::TempFolder folder;
  std::filesystem::create_directory(folder / "group");
  ASSERT_EQ(::chmod((folder / "group").c_str(), 02775), 0);
  std::filesystem::create_symlink("nowhere", folder / "dangling");
  const mode_t mask = ::umask(0);
  for (const auto& [name, want] : {std::pair{"a.db", 0600u}, std::pair{"group/a.db", 0660u}}) {
    const int fd = CreatePrivateFile(SystemFileSystem(), folder / name, O_RDWR);
    EXPECT_GE(fd, 0) << name;
    ::close(fd);
    struct stat info {};
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, want) << name;
  }
  ::umask(mask);
  EXPECT_EQ(CreatePrivateFile(SystemFileSystem(), folder / "a.db", O_RDWR), -EEXIST);
  EXPECT_EQ(CreatePrivateFile(SystemFileSystem(), folder / "dangling", O_RDWR), -EEXIST);
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

}  // namespace
}  // namespace qx::sys
