/*
 * Checks how a typed file name becomes a path: names use a one-byte code page, are raised to upper
 * case and are turned into UTF-8 for the file system. The plain tests call UpperCaseName and the
 * two UTF-8 conversions directly. The parameterised suite runs ResolveFileName in a scratch folder
 * filled by SetUp, and the last test runs it under a pretended current folder. In both, FatalOf
 * turns a fatal error into a value, so a row expects either a path or an Error.
 */
#include "storage/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "console/fatal.h"
#include "system/file_system.h"
#include "storage_test_support.h"
#include "support/param_name.h"

namespace qx {
namespace {

using test::FatalOf;
using test::FaultyFileSystem;
using test::ScratchFolder;
using test::WriteBytes;

TEST(UpperCaseName, RaisesAsciiAndCodePageLettersOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The last row holds neighbours of the ASCII letters: a range one too wide would turn '{' (0x7B)
  // into '[' and '`' (0x60) into '@'.
  const Case cases[] = {
      {"survey", "SURVEY"},
      {"Mixed_09-x", "MIXED_09-X"},
      {"\x81\x82\x84\x86\x87\x91\x94\xA4", "\x9A\x90\x8E\x8F\x80\x92\x99\xA5"},
      // Letters without an upper-case form here, and the upper-case ones.
      {"\x83\x85\xA0\xE1\x9A\x90", "\x83\x85\xA0\xE1\x9A\x90"},
      {"{}~`@^", "{}~`@^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UpperCaseName(c.in), c.out);
  }
}

TEST(NameUtf8, EveryCodeFromBlankUpComesBack) {
  for (int code = 32; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string name(1, static_cast<char>(code));
    // Coming back unchanged also proves that no two codes share a UTF-8 form, or one of them would
    // return as the other.
    EXPECT_EQ(NameFromUtf8(NameToUtf8(name)), name);
  }
  // The literals are split because B and E are hex digits: \x9ABER in one piece would be read as
  // one oversized escape.
  EXPECT_EQ(NameToUtf8("\x9A" "BER"), "\xC3\x9C" "BER");      // Ü
  EXPECT_EQ(NameToUtf8("\xB0\xE1"), "\xE2\x96\x91\xC3\x9F");  // ░ ß
}

// Well-formed characters outside the code page (the euro sign, a four-byte emoji) and broken UTF-8
// get the same answer. One bad byte refuses the whole name, even with a sound 'a' before it.
// \xC1\x81 is an overlong form of 'A'.
TEST(NameUtf8, RefusesWhatHasNoCode) {
  // An overlong form is no character at all: "\xC0\xAF" is not a slash.
  for (const std::string bad : {"\xE2\x82\xAC", "a\xC3", "\xF0\x9F\x98\x80", "\x80x", "\xC3\x28", "\xC0\xAF", "\xC1\x81"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(NameFromUtf8(bad), std::nullopt);
  }
}

struct ResolveCase {
  const char* typed;
  const char* path;  // relative to the scratch folder, when found
  std::optional<Error> error;
};

// gtest finds this by the argument's type, so it must stay in the namespace of ResolveCase;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.typed; }

class ResolveFileNameTest : public ::testing::TestWithParam<ResolveCase> {
 protected:
  void SetUp() override {
    // These relative names must land in the scratch folder, so folder_ has to be the current
    // folder by now; as a member it is constructed before SetUp runs.
    std::filesystem::create_directory("docs");
    WriteBytes("docs/survey.qe1", "made by hand");
    WriteBytes("plain", "a file, not a folder");
    std::filesystem::create_directory("long folder name.d");
    std::filesystem::create_directory("twice");
    WriteBytes("twice/TWICE.QE1", "");
    // Two files that differ only in case need a case-sensitive file system. The row typed
    // twice.QE1 expects TWICE.QE1, so the all-capitals name wins.
    WriteBytes("twice/twice.qe1", "");
  }
  ScratchFolder folder_;
};

TEST_P(ResolveFileNameTest, GivesPathOrMessage) {
  const ResolveCase& c = GetParam();
  FaultyFileSystem files;
  std::string path;
  const std::optional<Error> error = FatalOf([&] { path = ResolveFileName(files, c.typed); });
  EXPECT_EQ(error, c.error);
  if (!c.error) {
    EXPECT_EQ(path, folder_ / c.path);
  }
  EXPECT_EQ(files.opened().size(), 0u) << "a name is resolved without opening anything";
}

// The name before the dot may have eight characters: abcdefgh passes, abcdefghi does not. An
// existing file keeps its own spelling (docs/survey.qe1), while a new one is made in capitals
// (docs/NEW.QUE). missing/../x.QE1 resolves because ".." is taken out before folders are looked
// up. One letter and a colon is a drive, hence kDeviceUnavailable; ab: and 1: are just bad names.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolveFileNameTest,
    ::testing::Values(
        ResolveCase{"survey.QE1", "SURVEY.QE1", {}},
        ResolveCase{"abcdefgh.QUE", "ABCDEFGH.QUE", {}},
        ResolveCase{"my file.QE1", "MY FILE.QE1", {}},
        ResolveCase{"docs/survey.QE1", "docs/survey.qe1", {}},
        ResolveCase{"DOCS\\Survey.QE1", "docs/survey.qe1", {}},
        ResolveCase{"docs/new.QUE", "docs/NEW.QUE", {}},
        ResolveCase{"docs/../survey.QE1", "SURVEY.QE1", {}},
        ResolveCase{"./docs/./x.QE1", "docs/X.QE1", {}},
        ResolveCase{"missing/../x.QE1", "X.QE1", {}},
        ResolveCase{"Long Folder Name.D/x.QE1", "long folder name.d/X.QE1", {}},
        ResolveCase{"twice/twice.QE1", "twice/TWICE.QE1", {}},
        ResolveCase{"\x81" "ber.QE1", "\xC3\x9C" "BER.QE1", {}},
        ResolveCase{"caf\x82.QE1", "CAF\xC3\x89.QE1", {}},
        ResolveCase{"abcdefghi.QE1", "", Error::kBadFileName},
        ResolveCase{"a.b.QE1", "", Error::kBadFileName},
        ResolveCase{"survey..QE1", "", Error::kBadFileName},
        ResolveCase{".QE1", "", Error::kBadFileName},
        ResolveCase{"docs/.QE1", "", Error::kBadFileName},
        ResolveCase{"docs//x.QE1", "", Error::kBadFileName},
        ResolveCase{"docs/abcdefghi.QE1", "", Error::kBadFileName},
        ResolveCase{"a\"b.QE1", "", Error::kBadFileName},
        ResolveCase{"a+b.QE1", "", Error::kBadFileName},
        ResolveCase{"a,b.QE1", "", Error::kBadFileName},
        ResolveCase{"a;b.QE1", "", Error::kBadFileName},
        ResolveCase{"a<b.QE1", "", Error::kBadFileName},
        ResolveCase{"a=b.QE1", "", Error::kBadFileName},
        ResolveCase{"a>b.QE1", "", Error::kBadFileName},
        ResolveCase{"a[b.QE1", "", Error::kBadFileName},
        ResolveCase{"a]b.QE1", "", Error::kBadFileName},
        ResolveCase{"a|b.QE1", "", Error::kBadFileName},
        ResolveCase{"ab:c.QE1", "", Error::kBadFileName},
        ResolveCase{"1:x.QE1", "", Error::kBadFileName},
        ResolveCase{"a\tb.QE1", "", Error::kBadFileName},
        ResolveCase{"a\x1f.QE1", "", Error::kBadFileName},
        ResolveCase{"docs;x/y.QE1", "", Error::kBadFileName},
        ResolveCase{"A:survey.QE1", "", Error::kDeviceUnavailable},
        ResolveCase{"z:\\docs\\x.QE1", "", Error::kDeviceUnavailable},
        ResolveCase{"missing/x.QE1", "", Error::kPathNotFound},
        ResolveCase{"plain/x.QE1", "", Error::kPathNotFound},
        ResolveCase{"docs/missing/x.QE1", "", Error::kPathNotFound}),
    [](const auto& p) { return test::ParamName(p.param.typed); });

// The limit counts what was typed, whatever the depth of the current folder;
// "." and ".." are taken out, and must not climb above the root.
TEST(ResolveFileName, FullPathLimitAndRoot) {
  struct Case {
    std::string current;
    std::string typed;
    std::optional<std::string> path;  // nothing: "Bad file name"
  };
  std::string dots;
  // 59 times "./" is 118 characters and surveyx.QE1 adds 11: 129 typed characters pass. One more
  // "./" makes 131 and is refused, as is the absolute name of 1 + 123 + 6 = 130.
  for (int i = 0; i < 59; ++i) dots += "./";
  // At 151 characters this folder alone is over the limit, so its rows pass only if the current
  // folder is left out of the count.
  const std::string deep = "/" + std::string(150, 'd');
  const Case cases[] = {
      // What was typed counts, not the current folder: 129 characters, then 130.
      {deep, dots + "surveyx.QE1", deep + "/SURVEYX.QE1"},
      {deep, "./" + dots + "surveyx.QE1", std::nullopt},
      {"/", "/" + std::string(123, 'a') + "/s.QE1", std::nullopt},
      {deep, "survey.QE1", deep + "/SURVEY.QE1"},
      {deep + "/" + deep.substr(1), "survey.QE1", deep + deep + "/SURVEY.QE1"},
      {deep, "../survey.QE1", "/SURVEY.QE1"},
      {"/qx-no-such/b", "../../x.QE1", "/X.QE1"},
      {"/qx-no-such/b", "../../../x.QE1", std::nullopt},
      {"/qx-no-such/b", "/../x.QE1", std::nullopt},
      {"/qx-no-such/b", "\\x.QE1", "/X.QE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " + " + c.typed);
    FaultyFileSystem files;
    files.PretendCurrentFolder(c.current);
    std::string path;
    const std::optional<Error> error = FatalOf([&] { path = ResolveFileName(files, c.typed); });
    if (c.path) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(path, *c.path);
    } else {
      EXPECT_EQ(error, Error::kBadFileName);
    }
  }
}

}  // namespace
}  // namespace qx
