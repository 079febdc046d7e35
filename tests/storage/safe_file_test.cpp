#include "storage/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "console/fatal.h"
#include "storage/file_errors.h"
#include "storage_test_support.h"

namespace qx {
namespace {

using test::Call;
using test::FatalOf;
using test::Fault;
using test::FaultyFileSystem;
using test::FolderNames;
using test::ModeOf;
using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

TEST(ErrorOfErrno, MapsEachCodeToItsMessage) {
  struct Case {
    int err;
    FileStep step;
    Error error;
  };
  const Case cases[] = {
      {ENOENT, FileStep::kOpenForReading, Error::kFileNotFound},
      {ENOENT, FileStep::kOpenForWriting, Error::kPathNotFound},
      {ENOENT, FileStep::kFolder, Error::kPathNotFound},
      {ENOTDIR, FileStep::kOpenForReading, Error::kPathNotFound},
      {EACCES, FileStep::kOpenForWriting, Error::kPathFileAccessError},
      {EISDIR, FileStep::kOpenForReading, Error::kPathFileAccessError},
      {EPERM, FileStep::kOpenForWriting, Error::kPathFileAccessError},
      {EROFS, FileStep::kOpenForWriting, Error::kPermissionDenied},
      {ETXTBSY, FileStep::kOpenForWriting, Error::kPermissionDenied},
      {EBUSY, FileStep::kOpenForWriting, Error::kPermissionDenied},
      {EWOULDBLOCK, FileStep::kOpenForReading, Error::kPermissionDenied},
      {EMFILE, FileStep::kOpenForReading, Error::kTooManyFiles},
      {ENFILE, FileStep::kOpenForWriting, Error::kTooManyFiles},
      {ENOSPC, FileStep::kTransfer, Error::kDiskFull},
      {EDQUOT, FileStep::kTransfer, Error::kDiskFull},
      {EFBIG, FileStep::kTransfer, Error::kDiskFull},
      {EIO, FileStep::kTransfer, Error::kDeviceIoError},
      {ENOMEDIUM, FileStep::kOpenForReading, Error::kDiskNotReady},
      {EMEDIUMTYPE, FileStep::kOpenForReading, Error::kDiskMediaError},
      {EUCLEAN, FileStep::kTransfer, Error::kDiskMediaError},
      {ENXIO, FileStep::kOpenForWriting, Error::kDeviceUnavailable},
      {ENODEV, FileStep::kOpenForReading, Error::kDeviceUnavailable},
      {ENAMETOOLONG, FileStep::kOpenForWriting, Error::kBadFileName},
      {EINVAL, FileStep::kTransfer, Error::kDeviceIoError},
      {ENOMEM, FileStep::kOpenForReading, Error::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(ErrorOfErrno(c.err, c.step), c.error);
  }
}

constexpr const char* kOld = "old contents\r\n";
constexpr const char* kNew = "the new contents, somewhat longer\r\n";

class SafeWriteTest : public ::testing::Test {
 protected:
  std::string Old() const { return folder_ / "OLD.QE1"; }
  ScratchFolder folder_;
  FaultyFileSystem files_;
};

TEST_F(SafeWriteTest, ReplacesTheFileAndLeavesNothingElse) {
  WriteBytes(Old(), kOld);
  files_.LimitWrites(3);  // the writes come back short
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(SafeWriteTest, CreatesAMissingFileWithTheUmaskMode) {
  const mode_t mask = umask(022);
  WriteFileSafely(files_, folder_ / "NEW.QUE", kNew);
  umask(mask);
  EXPECT_EQ(ReadBytes(folder_ / "NEW.QUE"), kNew);
  EXPECT_EQ(ModeOf(folder_ / "NEW.QUE"), 0644u);
}

struct FaultCase {
  const char* name;
  Fault fault;
  Error error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SafeWriteFaultTest : public SafeWriteTest, public ::testing::WithParamInterface<FaultCase> {};

// Whatever fails, the old file keeps its bytes, the new file is gone and no
// descriptor stays open.
TEST_P(SafeWriteFaultTest, KeepsTheOldFile) {
  WriteBytes(Old(), kOld);
  files_.Inject(GetParam().fault);
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, Old(), kNew); }), GetParam().error);
  EXPECT_EQ(ReadBytes(Old()), kOld);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
  EXPECT_EQ(files_.open_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SafeWriteFaultTest,
    ::testing::Values(FaultCase{"WriteNoSpace", {Call::kWrite, ENOSPC}, Error::kDiskFull},
                      FaultCase{"CloseNoSpace", {Call::kClose, ENOSPC, 1, ".tmp"}, Error::kDiskFull},
                      FaultCase{"CloseQuota", {Call::kClose, EDQUOT, 1, ".tmp"}, Error::kDiskFull},
                      FaultCase{"FsyncIo", {Call::kFsync, EIO}, Error::kDeviceIoError},
                      FaultCase{"RenameBusy", {Call::kRename, EBUSY}, Error::kPermissionDenied},
                      FaultCase{"CreateTooMany", {Call::kOpen, EMFILE}, Error::kTooManyFiles},
                      FaultCase{"StatIo", {Call::kStat, EIO}, Error::kDeviceIoError},
                      FaultCase{"AccessReadOnlyDisk", {Call::kAccess, EROFS}, Error::kPermissionDenied}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SafeWriteTest, ShortWritesStillFailCleanlyWhenTheDiskFills) {
  WriteBytes(Old(), kOld);
  files_.LimitWrites(4);
  files_.Inject(Fault{Call::kWrite, ENOSPC, 3});
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, Old(), kNew); }), Error::kDiskFull);
  EXPECT_EQ(ReadBytes(Old()), kOld);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
}

TEST_F(SafeWriteTest, FolderThatTakesNoNewFileIsWrittenInPlace) {
  WriteBytes(Old(), kOld);
  files_.Inject(Fault{Call::kOpen, EACCES, 1, "", O_TMPFILE});
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(SafeWriteTest, NoNewFileAndNoOldOneIsAnAccessError) {
  files_.Inject(Fault{Call::kOpen, EACCES, 1, "", O_TMPFILE});
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, folder_ / "NEW.QE1", kNew); }), Error::kPathFileAccessError);
  EXPECT_TRUE(FolderNames(folder_.path()).empty());
}

// Also as root, who could write it: the read-only mark is what counts.
TEST_F(SafeWriteTest, ReadOnlyFileIsRefusedAndUntouched) {
  WriteBytes(Old(), kOld);
  chmod(Old().c_str(), 0444);
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, Old(), kNew); }), Error::kPathFileAccessError);
  EXPECT_EQ(ReadBytes(Old()), kOld);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
}

TEST_F(SafeWriteTest, KeepsThePermissionsOfTheReplacedFile) {
  WriteBytes(Old(), kOld);
  chmod(Old().c_str(), 0602);
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ModeOf(Old()), 0602u);
  EXPECT_EQ(ReadBytes(Old()), kNew);
}

TEST_F(SafeWriteTest, WritesThroughSymlinksToTheirTarget) {
  std::filesystem::create_directory(folder_ / "real");
  WriteBytes(folder_ / "real/TARGET.QE1", kOld);
  std::filesystem::create_symlink("real/TARGET.QE1", folder_ / "HOP.QE1");
  std::filesystem::create_symlink("HOP.QE1", folder_ / "LINK.QE1");
  WriteFileSafely(files_, folder_ / "LINK.QE1", kNew);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "LINK.QE1"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "HOP.QE1"));
  EXPECT_EQ(ReadBytes(folder_ / "real/TARGET.QE1"), kNew);
  EXPECT_EQ(FolderNames(folder_ / "real"), std::set<std::string>{"TARGET.QE1"});
}

TEST_F(SafeWriteTest, DanglingSymlinkCreatesItsTarget) {
  std::filesystem::create_symlink("MADE.QE1", folder_ / "LINK.QE1");
  WriteFileSafely(files_, folder_ / "LINK.QE1", kNew);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "LINK.QE1"));
  EXPECT_EQ(ReadBytes(folder_ / "MADE.QE1"), kNew);
}

TEST_F(SafeWriteTest, FileWithOtherNamesKeepsThem) {
  WriteBytes(Old(), kOld);
  std::filesystem::create_hard_link(Old(), folder_ / "OTHER.QE1");
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), kNew);
}

TEST_F(SafeWriteTest, FolderOrMissingFolderIsRefused) {
  std::filesystem::create_directory(folder_ / "DIR.QE1");
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, folder_ / "DIR.QE1", kNew); }), Error::kPathFileAccessError);
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, folder_ / "none/X.QE1", kNew); }), Error::kPathNotFound);
}

class FileReaderTest : public SafeWriteTest {};

TEST_F(FileReaderTest, ReadsEveryByteAcrossBuffers) {
  std::string bytes;
  for (std::size_t i = 0; i < 2 * FileReader::kBufferSize + 77; ++i) {
    bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  }
  WriteBytes(Old(), bytes);
  std::string got;
  {
    FileReader reader(files_, Old());
    for (int c = reader.Next(); c >= 0; c = reader.Next()) got.push_back(static_cast<char>(c));
    EXPECT_EQ(reader.Next(), -1);
    EXPECT_EQ(files_.open_count(), 1u);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(FileReaderTest, OpenAndReadFailures) {
  std::filesystem::create_directory(folder_ / "DIR.QE1");
  WriteBytes(Old(), kOld);
  EXPECT_EQ(FatalOf([&] { FileReader reader(files_, folder_ / "NONE.QE1"); }), Error::kFileNotFound);
  EXPECT_EQ(FatalOf([&] { FileReader reader(files_, folder_ / "DIR.QE1"); }), Error::kPathFileAccessError);
  files_.Inject(Fault{Call::kRead, EIO});
  EXPECT_EQ(FatalOf([&] {
              FileReader reader(files_, Old());
              reader.Next();
            }),
            Error::kDeviceIoError);
  EXPECT_EQ(files_.open_count(), 0u);
}

}  // namespace
}  // namespace qx
