// A paste into a line input: keys typed ahead all at once. The line takes its
// first 255 characters, refuses the rest up to the pasted Enter with a single
// beep, and everything after that Enter reaches the next prompts in order.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/program.h"
#include "storage/storage_test_support.h"

namespace qx {
namespace {


using test::FaultyFileSystem;
using test::FolderNames;
using test::ReadBytes;
using test::ScratchFolder;

// About 10 KB of text without an Enter: letters, blanks, digits, commas,
// code page 437 letters and now and then a Ctrl+Z (which a question refuses
// as well).
std::string LongPastedLine() {
  std::string line;
  for (int i = 0; line.size() < 10000; ++i) {
    line += "Paste " + std::to_string(i) + ", ";
    if (i % 50 == 7) line += "\x82t\x82 ";
    if (i % 97 == 3) line += '\x1A';
  }
  return line;
}

TEST(Paste, FillsTheLineAndLeavesTheRestToTheNextPrompts) {
  ScratchFolder folder;
  FaultyFileSystem files;
  test::Program<> p(files, test::kQuietHideStep, files);
  const std::string first = LongPastedLine();
  // The first question overflows its line; the pasted Enter still ends it,
  // then the answer kind, a second question, the end of the entry, and a
  // whole Save dialog follow from the same paste.
  p.term.Type("a31");
  p.term.Type(first + "\r3" + "What is your first name ?\r1n" + "\r" + "2pasted\ry");
  const Outcome ended = p.Run();
  ASSERT_TRUE(test::RanOutOfKeys(ended)) << ended.error;

  std::string typed = first;
  std::erase(typed, '\x1A');
  const std::string taken = typed.substr(0, 255);
  EXPECT_EQ(p.q.QSTN, 2.0f);
  EXPECT_EQ(p.q.slots[1].text, taken);
  EXPECT_TRUE(p.q.slots[1].input);
  EXPECT_EQ(p.q.slots[2].text, "What is your first name ?");
  EXPECT_TRUE(p.q.slots[2].yes_no);
  EXPECT_EQ(FolderNames(folder.path()), (std::set<std::string>{"PASTED.QE1", "PASTED.QUE"}));
  EXPECT_EQ(ReadBytes("PASTED.QE1"),
            "2,0,1,0\r\n\":\",\"" + taken + "\"\r\n\"?\",\"What is your first name ?\"\r\n");
  // Nearly 10,000 refused characters, and the screen was brought up to date
  // only at the end of the paste: one beep, not a storm of them.
  EXPECT_EQ(p.term.beeps(), 1);
  EXPECT_EQ(p.term.keys_left(), 0u);
}

TEST(Paste, OvertypingAFullLineIsStillTaken) {
  ScratchFolder folder;
  FaultyFileSystem files;
  test::Program<> p(files, test::kQuietHideStep, files);
  p.term.Type("a31");
  p.term.Type(std::string(300, 'x'));
  p.term.Type(Key::Special(keynum::kHome));
  p.term.Type("Over" + std::string(20, 'y') + "\r1n\r");
  ASSERT_TRUE(test::RanOutOfKeys(p.Run()));
  EXPECT_EQ(p.q.slots[1].text, "Over" + std::string(20, 'y') + std::string(231, 'x'));
  EXPECT_EQ(p.term.beeps(), 1);
}

}  // namespace
}  // namespace qx
