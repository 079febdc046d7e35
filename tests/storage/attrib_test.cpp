// The hide step's command as the program carries it out itself: the
// patterns, the command line after "/C", and the files it goes to work on.

#include "storage/attrib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage_test_support.h"

namespace qx::test {
namespace {


TEST(MatchesPattern, WildcardsWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // "*" may stand for nothing, and "?" takes exactly one character, not one byte: it matches the
  // two-byte ü. "*.*" also takes names without a dot, and "*." takes only those. Case is ignored
  // beyond ASCII as well. Some literals are split because the letters after a hex escape would be
  // read as more hex digits.
  const Case cases[] = {
      {"SURVEY.QE1", "*.QE1", true},
      {"survey.qe1", "*.QE1", true},
      {"Survey.Qe1", "*.qe1", true},
      {"SURVEY.QUE", "*.QE1", false},
      {"SURVEY.QE10", "*.QE1", false},
      {"SURVEY.QE1.tmp", "*.QE1", false},
      {"A.B.QE1", "*.QE1", true},
      {".QE1", "*.QE1", true},
      {"QE1", "*.QE1", false},
      {"SURVEY", "*.*", true},
      {"SURVEY", "*.", true},
      {"SURVEY.QE1", "*.", false},
      {"SURVEY", "SURVEY", true},
      {"SURVEY.QE1", "S?RVEY.QE?", true},
      {"SRVEY.QE1", "S?RVEY.QE1", false},
      {"ab", "a*b*", true},
      {"axxbxxc", "a*b*c", true},
      {"axxbxx", "a*b*c", false},
      {"\xC3\xBC" "ber.qe1", "\xC3\x9C" "BER.QE1", true},  // ü and Ü
      {"\xC3\xBC" "ber.qe1", "?BER.QE1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match);
  }
}

TEST(CommandWords, TakesTheLineAfterSlashC) {
  using Words = std::vector<std::string>;
  struct Case {
    Words args;
    Words words;
  };
  // The switch may be in either case and may have the command attached to it. Spaces and tabs both
  // separate words, so one long argument and several short ones give the same list. Without the
  // switch there are no words.
  const Case cases[] = {
      {{"/C", "attrib +h *.QE1"}, {"attrib", "+h", "*.QE1"}},
      {{"/C", "attrib", "+h", "*.QE1"}, {"attrib", "+h", "*.QE1"}},
      {{"/c", "  attrib\t+h  *.QE1 "}, {"attrib", "+h", "*.QE1"}},
      {{"/Cattrib", "+h", "*.QE1"}, {"attrib", "+h", "*.QE1"}},
      {{"attrib", "+h", "*.QE1"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWords(c.args), c.words);
  }
}

// Which files the command goes to work on: the matching regular files of the
// folder, whatever their case; nothing for other commands.
TEST(RunInterpreterCommand, OpensExactlyTheMatchingFiles) {
  ScratchFolder folder;
  WriteBytes("ONE.QE1", "");
  WriteBytes("two.qe1", "");
  WriteBytes("THREE.QUE", "");
  // A folder and a symbolic link whose names match the pattern; neither may be opened.
  std::filesystem::create_directory("DIR.QE1");
  std::filesystem::create_symlink("ONE.QE1", "LINK.QE1");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> opened;
  };
  // Patterns are worked through in turn, so THREE.QUE, which fits both "*.que" and "t*", is opened
  // twice. Without "+h", or with a command other than attrib, no file is opened.
  const Case cases[] = {
      {{"attrib", "+h", "*.QE1"}, {"./ONE.QE1", "./two.qe1"}},
      {{"ATTRIB", "+H", "*.que", "t*"}, {"./THREE.QUE", "./THREE.QUE", "./two.qe1"}},
      {{"attrib", "*.QE1"}, {}},
      {{"attrib", "-h", "*.QE1"}, {}},
      {{"del", "+h", "*.QE1"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words[0]);
    FaultyFileSystem files;
    RunInterpreterCommand(files, ".", c.words);
    // The order of opening is compared too, and the count below shows that each file was closed
    // again.
    EXPECT_EQ(files.opened(), c.opened);
    EXPECT_EQ(files.open_count(), 0u);
  }
}

}  // namespace
}  // namespace qx::test
