/*
 * Runs WriteFileSafely and FileReader on real files in a scratch folder, through a
 * FaultyFileSystem that fails chosen calls and records opens. A save normally fills a new file and
 * renames it over the old one; a second name, a folder that takes no new file or an attribute that
 * cannot be copied sends it in place instead. Tests write the old file, inject faults, save, then
 * compare bytes, folder names and open descriptors. WriteBytes and ReadBytes are not given the
 * faulty system, so they use up no fault.
 */
#include "storage/safe_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "console/fatal.h"
#include "console/stop.h"
#include "system/file_system.h"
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

// The step matters for ENOENT: when reading, the file is missing, but an open for writing would
// create the file, so what is missing must be the folder.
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

// 14 bytes against the 35 of kNew, so a write in place has to go past the old end.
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
  // 35 bytes at 3 a time take at least 12 writes, so the save must go on from where each one
  // stopped.
  files_.LimitWrites(3);  // the writes come back short
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(SafeWriteTest, CreatesAMissingFileWithTheUmaskMode) {
  // A fixed mask makes the expected mode certain: 0666 without 022 is 0644. The mask belongs to
  // the whole process, so it is put back before the checks.
  const mode_t mask = umask(022);
  WriteFileSafely(files_, folder_ / "NEW.QUE", kNew);
  umask(mask);
  EXPECT_EQ(ReadBytes(folder_ / "NEW.QUE"), kNew);
  EXPECT_EQ(ModeOf(folder_ / "NEW.QUE"), 0644u);
}

struct FaultCase {
  const char* name;
  // The call to fail and its errno, then optionally which matching call, a piece of the path and
  // the open flags it must have.
  Fault fault;
  Error error;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Adds GetParam to the SafeWriteTest fixture, so the tests keep its folder and faulty file system.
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

// Each row breaks one step of the replacing save. A failed close counts as a failed save, because
// some file systems report a full disk or quota only then; ".tmp" aims that fault at the new file.
// By the time of RenameBusy the new file is complete and has to be removed again.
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
  // Two writes of 4 bytes succeed and the third fails, so 8 of the 35 bytes are in the new file
  // when the save gives up.
  files_.Inject(Fault{Call::kWrite, ENOSPC, 3});
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, Old(), kNew); }), Error::kDiskFull);
  EXPECT_EQ(ReadBytes(Old()), kOld);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
}

TEST_F(SafeWriteTest, FolderThatTakesNoNewFileIsWrittenInPlace) {
  WriteBytes(Old(), kOld);
  // O_TMPFILE limits the fault to the open of the unnamed new file; the open of the old one still
  // works. EACCES means that the folder takes no new file, whereas EOPNOTSUPP, used further down,
  // leads to a named temporary file.
  files_.Inject(Fault{Call::kOpen, EACCES, 1, "", O_TMPFILE});
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(SafeWriteTest, NoNewFileAndNoOldOneIsAnAccessError) {
  // The same refusal with no old file to write into: it becomes the result, and not even an empty
  // NEW.QE1 may appear.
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
  // 0602 cannot come out of a plain create under the usual mask 022, which clears the write bit
  // for others; it takes an explicit change of mode.
  chmod(Old().c_str(), 0602);
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ModeOf(Old()), 0602u);
  EXPECT_EQ(ReadBytes(Old()), kNew);
}

TEST_F(SafeWriteTest, WritesThroughSymlinksToTheirTarget) {
  std::filesystem::create_directory(folder_ / "real");
  WriteBytes(folder_ / "real/TARGET.QE1", kOld);
  // A relative link target counts from the folder that holds the link, so after two hops the new
  // file belongs in real, beside TARGET.QE1.
  std::filesystem::create_symlink("real/TARGET.QE1", folder_ / "HOP.QE1");
  std::filesystem::create_symlink("HOP.QE1", folder_ / "LINK.QE1");
  WriteFileSafely(files_, folder_ / "LINK.QE1", kNew);
  // Renaming onto the typed name would have put a plain file where the link was.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "LINK.QE1"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "HOP.QE1"));
  EXPECT_EQ(ReadBytes(folder_ / "real/TARGET.QE1"), kNew);
  EXPECT_EQ(FolderNames(folder_ / "real"), std::set<std::string>{"TARGET.QE1"});
}

TEST_F(SafeWriteTest, DanglingSymlinkCreatesItsTarget) {
  // stat reports ENOENT here although the name LINK.QE1 is taken, so the missing target has to be
  // worked out from the link itself.
  std::filesystem::create_symlink("MADE.QE1", folder_ / "LINK.QE1");
  WriteFileSafely(files_, folder_ / "LINK.QE1", kNew);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "LINK.QE1"));
  EXPECT_EQ(ReadBytes(folder_ / "MADE.QE1"), kNew);
}

TEST_F(SafeWriteTest, FileWithOtherNamesKeepsThem) {
  WriteBytes(Old(), kOld);
  std::filesystem::create_hard_link(Old(), folder_ / "OTHER.QE1");
  WriteFileSafely(files_, Old(), kNew);
  // Reading through the second name is the proof: a rename over OLD.QE1 would leave OTHER.QE1 with
  // the old inode and the old bytes.
  EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), kNew);
}

TEST_F(SafeWriteTest, FolderOrMissingFolderIsRefused) {
  std::filesystem::create_directory(folder_ / "DIR.QE1");
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, folder_ / "DIR.QE1", kNew); }), Error::kPathFileAccessError);
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, folder_ / "none/X.QE1", kNew); }), Error::kPathNotFound);
}

// A named pipe with no reader (whose open must not wait, nor take the bytes
// and drop them), the same when it may not be read, a socket, a device:
// refused like a folder, and left as they were.
TEST_F(SafeWriteTest, OnlyRegularFilesAreSaved) {
  const std::string pipe = folder_ / "PIPE.QE1";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string socket_path = folder_ / "SOCK.QE1";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The name must be shorter than it, not equal, because copy
  // adds no terminator and the zeroed address supplies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  // bind is what creates the socket file in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Target {
    std::string path;
    std::vector<Fault> faults;
  };
  // In the second row the read-write open fails and a write-only one follows. A non-blocking
  // write-only open of a pipe without a reader gives ENXIO, which ErrorOfErrno turns into
  // kDeviceUnavailable, yet the expected error stays kPathFileAccessError.
  const Target targets[] = {
      {pipe, {}},
      {pipe, {Fault(Call::kOpen, EACCES, 1, "PIPE", O_RDWR)}},  // then opened write-only
      {socket_path, {}},
      {"/dev/null", {}},
      {folder_.path(), {}},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(target.path + (target.faults.empty() ? "" : " (not readable)"));
    // A fresh object for each target, so a fault left unused by one row cannot hit the next.
    FaultyFileSystem files;
    for (const Fault& fault : target.faults) files.Inject(fault);
    EXPECT_EQ(FatalOf([&] { WriteFileSafely(files, target.path, kNew); }), Error::kPathFileAccessError);
    EXPECT_EQ(files.open_count(), 0u);
  }
  ::close(sock);
  // The type is checked as well as the names, since a rename would put a regular file under the
  // same name as the pipe.
  struct stat info {};
  ASSERT_EQ(::stat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(FolderNames(folder_.path()), (std::set<std::string>{"PIPE.QE1", "SOCK.QE1"}));
}

// --- The in-place path: a file with a second name -----------------------------

struct InPlaceCase {
  const char* name;
  std::vector<Fault> faults;
  std::size_t write_limit;  // 0: writes take everything
  Error error;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class InPlaceFaultTest : public SafeWriteTest, public ::testing::WithParamInterface<InPlaceCase> {};

// A failure at any step leaves both names with the whole old file.
TEST_P(InPlaceFaultTest, LeavesTheOldFileWhole) {
  // The new bytes are longer, so a half-done write both overwrites the old bytes and can grow the
  // file; undoing it must restore the bytes and the length.
  const std::string old_bytes(3000, 'o');
  const std::string new_bytes = std::string(5000, 'n');
  WriteBytes(Old(), old_bytes);
  // The second name is what forces the write in place.
  std::filesystem::create_hard_link(Old(), folder_ / "OTHER.QE1");
  for (const Fault& fault : GetParam().faults) files_.Inject(fault);
  files_.LimitWrites(GetParam().write_limit);
  EXPECT_EQ(FatalOf([&] { WriteFileSafely(files_, Old(), new_bytes); }), GetParam().error);
  EXPECT_EQ(ReadBytes(Old()), old_bytes);
  EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), old_bytes);
  EXPECT_EQ(FolderNames(folder_.path()), (std::set<std::string>{"OLD.QE1", "OTHER.QE1"}));
  EXPECT_EQ(files_.open_count(), 0u);
}

// The old bytes must be read before they are overwritten, and reserving space lets a full disk
// show up early. In WritePartWay four writes of 1000 bytes succeed: when the fifth fails, all 3000
// old bytes are overwritten and the file is 1000 longer than it was.
INSTANTIATE_TEST_SUITE_P(
    Steps, InPlaceFaultTest,
    ::testing::Values(InPlaceCase{"NoRoomToReserve", {{Call::kFallocate, ENOSPC}}, 0, Error::kDiskFull},
                      InPlaceCase{"SizeLimitOnReserve", {{Call::kFallocate, EFBIG}}, 0, Error::kDiskFull},
                      InPlaceCase{"FirstWrite", {{Call::kPWrite, ENOSPC}}, 0, Error::kDiskFull},
                      // Past the old length, after 4 KB of new bytes.
                      InPlaceCase{"WritePartWay", {{Call::kPWrite, ENOSPC, 5}}, 1000, Error::kDiskFull},
                      InPlaceCase{"CutToLength", {{Call::kFtruncate, EIO}}, 0, Error::kDeviceIoError},
                      InPlaceCase{"Flush", {{Call::kFsync, ENOSPC}}, 0, Error::kDiskFull},
                      InPlaceCase{"ReadingTheOldBytes", {{Call::kRead, EIO}}, 0, Error::kDeviceIoError}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SafeWriteTest, InPlaceWriteShortensAndLengthens) {
  // First 35 bytes, then 1, each over an old file of 14.
  for (const std::string& bytes : {std::string(kNew), std::string("x")}) {
    SCOPED_TRACE(bytes);
    WriteBytes(Old(), kOld);
    // create_hard_link fails if the name exists, so the link of the previous pass goes first; on
    // the first pass remove finds nothing and just returns false.
    std::filesystem::remove(folder_ / "OTHER.QE1");
    std::filesystem::create_hard_link(Old(), folder_ / "OTHER.QE1");
    WriteFileSafely(files_, Old(), bytes);
    // Without a cut to the new length, "x" would come back as "xld contents" and its line end.
    EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), bytes);
  }
  // A file system that cannot reserve space is written all the same.
  files_.Inject(Fault{Call::kFallocate, EOPNOTSUPP});
  // OTHER.QE1 is still linked from the last pass, so this save goes in place too.
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), kNew);
}

// Under a file-size limit (with SIGXFSZ ignored, as the program has it) a
// save is "Disk full", the old file whole and no file left over, on both
// paths.
TEST_F(SafeWriteTest, FileSizeLimitIsDiskFull) {
  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ ends the process; when it is ignored, a write past the limit returns EFBIG,
  // which maps to kDiskFull.
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  WriteBytes(Old(), kOld);
  // One file for each path: OLD.QE1 is replaced, while LINKED.QE1 has a second name and is written
  // in place.
  WriteBytes(folder_ / "LINKED.QE1", kOld);
  std::filesystem::create_hard_link(folder_ / "LINKED.QE1", folder_ / "OTHER.QE1");
  rlimit limit = old_limit;
  // Only the soft limit drops, because a lowered hard limit could not be raised again without
  // privilege. The 10000 bytes below do not fit in 4096.
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string big(10000, 'b');
  const auto replaced = FatalOf([&] { WriteFileSafely(files_, Old(), big); });
  const auto in_place = FatalOf([&] { WriteFileSafely(files_, folder_ / "LINKED.QE1", big); });
  // The limit and the signal action hold for the whole process, so both are restored before the
  // checks, whose output could otherwise hit the limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(replaced, Error::kDiskFull);
  EXPECT_EQ(in_place, Error::kDiskFull);
  EXPECT_EQ(ReadBytes(Old()), kOld);
  EXPECT_EQ(ReadBytes(folder_ / "OTHER.QE1"), kOld);
  EXPECT_EQ(FolderNames(folder_.path()), (std::set<std::string>{"LINKED.QE1", "OLD.QE1", "OTHER.QE1"}));
}

// --- The new file: its name and its mode ----------------------------------------

// Where the file system has no unnamed files, a hundred planted names of the
// old pattern, and names taken at random, do not stop the save.
TEST_F(SafeWriteTest, PlantedTemporaryNamesDoNotBlockASave) {
  WriteBytes(Old(), kOld);
  // OLD.QE1 is in the set too, so the comparison at the end shows that the save removed none of
  // the planted files and left none of its own.
  std::set<std::string> planted{"OLD.QE1"};
  for (int n = 0; n < 100; ++n) {
    const std::string name = ".OLD.QE1." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
    WriteBytes(folder_ / name, "planted");
    planted.insert(name);
  }
  // With unnamed files ruled out, the save turns to named ones; the exclusive creates then report
  // names already taken, and it has to try others.
  files_.Inject(Fault{Call::kOpen, EOPNOTSUPP, 1, "", O_TMPFILE});
  for (int n = 0; n < 5; ++n) files_.Inject(Fault{Call::kOpen, EEXIST, 1, "", O_EXCL});
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(FolderNames(folder_.path()), planted);
  EXPECT_EQ(files_.open_count(), 0u);
}

// An unnamed file that the system will not name (no /proc): the save is
// made again through a named one.
TEST_F(SafeWriteTest, UnnamedFileThatCannotBeNamedFallsBackToANamedOne) {
  WriteBytes(Old(), kOld);
  // An unnamed file gets its name by a link once its bytes are in. When that fails, the bytes have
  // to be written again into a second file, and the first must be closed or open_count would show
  // it.
  files_.Inject(Fault{Call::kLink, ENOENT});
  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
  EXPECT_EQ(files_.open_count(), 0u);
}

// Where it has them, the new file has no name until it is complete: nothing
// new shows in the folder while the bytes go in.
TEST_F(SafeWriteTest, NewFileIsUnnamedWhileItIsWritten) {
  WriteBytes(Old(), kOld);
  // Stays empty if the hook is not called, which keeps that case apart from an empty folder.
  std::optional<std::set<std::string>> seen;
  files_.BeforeFirstWrite([&](int) { seen = FolderNames(folder_.path()); });
  WriteFileSafely(files_, Old(), kNew);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::set<std::string>{"OLD.QE1"});
  EXPECT_EQ(ReadBytes(Old()), kNew);
}

// Every file made is for its user alone, and has its final mode before the
// first byte goes in, whichever way the new file is made.
TEST_F(SafeWriteTest, ModeIsNeverWiderThanTheFinalOneWhileWriting) {
  struct Case {
    const char* name;
    std::optional<unsigned> old_mode;  // nothing: a new file
    unsigned final_mode;
    // false makes the O_TMPFILE open fail, so a named temporary file is used.
    bool unnamed;
  };
  const Case cases[] = {
      {"private old file", 0600, 0600, true},
      {"group-readable old file", 0640, 0640, true},
      {"new file", std::nullopt, 0644, true},
      {"private old file, named temporary", 0600, 0600, false},
      {"new file, named temporary", std::nullopt, 0644, false},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem files;
    const std::string target = folder_ / "MODE.QE1";
    // Each row starts without the file, or a "new file" row would find the one saved before it.
    std::filesystem::remove(target);
    if (c.old_mode) {
      WriteBytes(target, kOld);
      chmod(target.c_str(), *c.old_mode);
    }
    if (!c.unnamed) files.Inject(Fault{Call::kOpen, EOPNOTSUPP, 1, "", O_TMPFILE});
    // 0 matches none of the final modes, so the test fails if the hook is not called.
    unsigned mode_at_write = 0;
    files.BeforeFirstWrite([&](int fd) {
      struct stat st {};
      // Asked by descriptor, as the file may have no name yet.
      fstat(fd, &st);
      mode_at_write = st.st_mode & 07777u;
    });
    WriteFileSafely(files, target, kNew);
    EXPECT_EQ(mode_at_write, c.final_mode);
    EXPECT_EQ(ModeOf(target), c.final_mode);
    for (const auto& opened : files.opens()) {
      // O_TMPFILE includes the bits of O_DIRECTORY, so a mere test for non-zero would also catch
      // the opening of a folder; all its bits must be there.
      if ((opened.flags & O_CREAT) != 0 || (opened.flags & O_TMPFILE) == O_TMPFILE) {
        // 0600 even where the file ends as 0640 or 0644: the wider mode comes by a later change,
        // and the next loop requires that change to come before the first byte.
        EXPECT_EQ(opened.mode, 0600u) << opened.path;
      }
    }
    for (const auto& change : files.mode_changes()) EXPECT_EQ(change.bytes_written, 0u);
  }
  umask(mask);
}

// An ACL entry, the group and other extended attributes of the replaced file
// stay. (A group this process may give: root may give any.)
TEST_F(SafeWriteTest, KeepsTheAclGroupAndExtendedAttributes) {
  WriteBytes(Old(), kOld);
  chmod(Old().c_str(), 0600);
  if (setxattr(Old().c_str(), "user.qx.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the test folder's file system keeps no user attributes: " << std::strerror(errno);
  }
  // user::rw-, user:12345:rw-, group::---, mask::rw-, other::---
  const std::string acl = [] {
    std::string bytes;
    // The attribute is built in the layout the Linux kernel reads: a 4-byte head, then five
    // entries of 8 bytes, 44 in all. The low byte goes first, so 12345 (0x3039) becomes 39 30 00
    // 00.
    auto put16 = [&](unsigned v) { bytes += static_cast<char>(v & 0xFF); bytes += static_cast<char>(v >> 8); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    put32(2);
    put16(0x01); put16(6); put32(0xFFFFFFFF);
    put16(0x02); put16(6); put32(12345);
    put16(0x04); put16(0); put32(0xFFFFFFFF);
    put16(0x10); put16(6); put32(0xFFFFFFFF);
    put16(0x20); put16(0); put32(0xFFFFFFFF);
    return bytes;
  }();
  if (setxattr(Old().c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the test folder's file system keeps no ACLs: " << std::strerror(errno);
  }
  const bool may_give_group = geteuid() == 0;
  if (may_give_group) {
    ASSERT_EQ(chown(Old().c_str(), geteuid(), 4321), 0);
  }
  // Read after the ACL is set: with a mask entry, the group bits of the mode show the mask, so
  // 0600 has become 0660.
  const unsigned mode_before = ModeOf(Old());
  ino_t inode_before = 0;
  {
    struct stat st {};
    stat(Old().c_str(), &st);
    // The old file keeps this number until the rename, so a new file made beside it cannot happen
    // to get the same one.
    inode_before = st.st_ino;
  }

  WriteFileSafely(files_, Old(), kNew);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  struct stat st {};
  ASSERT_EQ(stat(Old().c_str(), &st), 0);
  EXPECT_NE(st.st_ino, inode_before);  // a new file, not the old one written over
  EXPECT_EQ(st.st_mode & 07777u, mode_before);
  if (may_give_group) {
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // 256 bytes are ample for the 44 of the ACL. getxattr returns the stored length and adds no
  // terminator, so only that much is compared.
  std::string value(256, '\0');
  const ssize_t note = getxattr(Old().c_str(), "user.qx.note", value.data(), value.size());
  ASSERT_EQ(note, 4);
  EXPECT_EQ(value.substr(0, 4), "kept");
  const ssize_t got = getxattr(Old().c_str(), "system.posix_acl_access", value.data(), value.size());
  ASSERT_GT(got, 0);
  EXPECT_EQ(value.substr(0, static_cast<std::size_t>(got)), acl);
}

// An attribute that cannot be given to a new file sends the save in place,
// which keeps them all.
TEST_F(SafeWriteTest, AttributeThatCannotBeCopiedMeansInPlace) {
  WriteBytes(Old(), kOld);
  if (setxattr(Old().c_str(), "user.qx.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes here";
  }
  // Here the text in the fault matches the name of the attribute, so the failure comes when
  // user.qx.note is set on the new file.
  files_.Inject(Fault{Call::kSetXattr, EPERM, 1, "user.qx.note"});
  struct stat before {};
  stat(Old().c_str(), &before);
  WriteFileSafely(files_, Old(), kNew);
  struct stat after {};
  stat(Old().c_str(), &after);
  // The unchanged inode number is the sign of a write in place; a replacement would have brought
  // another.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes(Old()), kNew);
  EXPECT_EQ(FolderNames(folder_.path()), std::set<std::string>{"OLD.QE1"});
}

// --- Links in a sticky folder that everybody may write to --------------------

TEST_F(SafeWriteTest, FollowsALinkOnlyWhereTheSystemWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  constexpr unsigned kUser = 1234;
  constexpr unsigned kOther = 5678;
  constexpr unsigned kFolderOwner = 4321;
  struct Case {
    const char* name;
    unsigned folder_mode;
    unsigned link_owner;
    bool followed;
  };
  // A link is refused only if four things meet: the folder is sticky, it is world-writable, and
  // the link belongs neither to the user nor to the folder's owner. This is the rule of Linux's
  // protected_symlinks setting. Each row after the first undoes one of the four.
  const Case cases[] = {
      {"another user's link in a shared sticky folder", 01777, kOther, false},
      {"own link there", 01777, kUser, true},
      {"the folder owner's link there", 01777, kFolderOwner, true},
      {"another user's link, folder not sticky", 0777, kOther, true},
      {"another user's link, sticky folder not world-writable", 01775, kOther, true},
  };
  const std::string shared = folder_ / "shared";
  const std::string important = folder_ / "important.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This takes away the link of the previous row, not the file it points to.
    std::filesystem::remove_all(shared);
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    WriteBytes(important, "important\n");
    const std::string link = shared + "/FOO.QE1";
    ASSERT_EQ(symlink(important.c_str(), link.c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away important.txt.
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    FaultyFileSystem files;
    // The process itself stays root, so ordinary permissions do not get in the way of the rows
    // that are followed.
    files.PretendUser(kUser);
    const std::optional<Error> error = FatalOf([&] { WriteFileSafely(files, link, kNew); });
    if (c.followed) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(ReadBytes(important), kNew);
    } else {
      EXPECT_EQ(error, Error::kPathFileAccessError);
      EXPECT_EQ(ReadBytes(important), "important\n");
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      // The refusal has to come before the first open, as an open could already create or cut a
      // file.
      EXPECT_TRUE(files.opens().empty());
    }
  }
}

class FileReaderTest : public SafeWriteTest {};

TEST_F(FileReaderTest, ReadsEveryByteAcrossBuffers) {
  std::string bytes;
  // Two full buffers and a partial one, so the reader refills at both kinds of boundary.
  for (std::size_t i = 0; i < 2 * FileReader::kBufferSize + 77; ++i) {
    // i * 7 alone repeats every 256 bytes, so a swapped or repeated buffer could go unseen; i /
    // 251 shifts the pattern.
    bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
  }
  WriteBytes(Old(), bytes);
  std::string got;
  {
    FileReader reader(files_, Old());
    // The bytes include 0xFF, which Next must give as 255: as -1 it would look like the end.
    for (int c = reader.Next(); c >= 0; c = reader.Next()) got.push_back(static_cast<char>(c));
    EXPECT_EQ(reader.Next(), -1);
    // The descriptor is still open after the last byte; leaving the block closes it.
    EXPECT_EQ(files_.open_count(), 1u);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(files_.open_count(), 0u);
}

TEST_F(FileReaderTest, OpenAndReadFailures) {
  std::filesystem::create_directory(folder_ / "DIR.QE1");
  WriteBytes(Old(), kOld);
  EXPECT_EQ(FatalOf([&] { FileReader reader(files_, folder_ / "NONE.QE1"); }), Error::kFileNotFound);
  // A read-only open of a folder succeeds on Linux, so the constructor has to find out for itself
  // what it opened.
  EXPECT_EQ(FatalOf([&] { FileReader reader(files_, folder_ / "DIR.QE1"); }), Error::kPathFileAccessError);
  files_.Inject(Fault{Call::kRead, EIO});
  EXPECT_EQ(FatalOf([&] {
              FileReader reader(files_, Old());
              reader.Next();
            }),
            Error::kDeviceIoError);
  // The destructor of FileReader does not run when its constructor throws, so a refused file's
  // descriptor must be released on the way out of the constructor.
  EXPECT_EQ(files_.open_count(), 0u);
}

// A named pipe (no writer: the open must not wait for one), a device that
// never ends, a folder: refused at once, like a file the system refuses.
TEST_F(FileReaderTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo((folder_ / "PIPE.QE1").c_str(), 0600), 0);
  for (const std::string& path : {folder_ / "PIPE.QE1", std::string("/dev/zero"), folder_.path()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FatalOf([&] { FileReader reader(files_, path); }), Error::kPathFileAccessError);
  }
  EXPECT_EQ(files_.open_count(), 0u);
}

// A stop signal ends a long read between two buffers.
TEST_F(FileReaderTest, StopSignalEndsALongRead) {
  WriteBytes(Old(), std::string(3 * FileReader::kBufferSize, 'x'));
  int stop = 0;
  // 0 from signal means that no signal has come; wake_fd is -1 because the test has no descriptor
  // to offer.
  const StopWatch watch{.signal = [&] { return stop; }, .wake_fd = -1};
  FileReader reader(files_, Old(), &watch);
  std::size_t read = 0;
  int signo = 0;
  try {
    for (; reader.Next() >= 0; ++read) {
      // Set half-way through the first buffer: the rest of that buffer is still handed out, and
      // the signal is noticed when the next one is needed.
      if (read == FileReader::kBufferSize / 2) stop = SIGTERM;
    }
  } catch (const SignalStop& s) {
    signo = s.signo;
  }
  EXPECT_EQ(signo, SIGTERM);
  // The call that throws does not reach ++read, so the count is exactly one buffer.
  EXPECT_EQ(read, FileReader::kBufferSize);
}

}  // namespace
}  // namespace qx
