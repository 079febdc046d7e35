// Save files that no save wrote: very long fields, very many branch entries,
// nothing but line feeds, noise. Each loads through the Load command as the
// format reads it, or ends with one of the reader's own messages; none
// crashes, loops or leaves a file open. (Their cost is measured by the
// hostile-files benchmark; these smaller ones check the results.)

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/program.h"
#include "storage/storage_test_support.h"

namespace qx {
namespace {


using test::FaultyFileSystem;
using test::ScratchFolder;
using test::WriteBytes;

class HostileFileTest : public ::testing::Test {
 protected:
  using Program = test::Program<>;

  // Loads HOSTILE.QE1 holding bytes, from the title screen on; keys_after
  // follow the confirmation.
  Outcome Load(Program& p, const std::string& bytes, const std::string& keys_after = "q") {
    WriteBytes("HOSTILE.QE1", bytes);
    p.term.Type("a1hostile\ry" + keys_after);
    Outcome ended = p.Run();
    EXPECT_EQ(files_.open_count(), 0u);
    return ended;
  }

  ScratchFolder folder_;
  FaultyFileSystem files_;
};

TEST_F(HostileFileTest, FourMegabyteFieldLoadsWhole) {
  std::string text;
  for (std::size_t i = 0; text.size() < 4u << 20; ++i) {
    text += "field " + std::to_string(i) + ", \x01\xB0\xFF ";
  }
  Program p(files_, test::kQuietHideStep, files_);
  const Outcome ended = Load(p, "2,0,1,0\r\n\"#\",\"" + text + "\"\r\n\"@\",\"short\"\r\n");
  ASSERT_EQ(ended.end, Outcome::End::kQuit);
  EXPECT_EQ(p.q.QSTN, 2.0f);
  EXPECT_EQ(p.q.slots[1].text.size(), text.size());
  EXPECT_TRUE(p.q.slots[1].text == text);
  EXPECT_TRUE(p.q.slots[1].phone_number);
  EXPECT_EQ(p.q.slots[2].text, "short");
  EXPECT_TRUE(p.q.slots[2].date);
}

TEST_F(HostileFileTest, TenThousandBranchEntriesEachPauseOnce) {
  constexpr int kEntries = 10000;
  std::string bytes = "1,0,0,0\r\n\"+\"\r\n" + std::to_string(kEntries) + "\r\n";
  for (int i = 1; i <= kEntries; ++i) {
    bytes += std::string("\"") + (i == kEntries ? ":" : "#") + "\",\"entry " + std::to_string(i) + "\"\r\n";
  }
  bytes += "\"+\"\r\n\"?\",\"After the block\"\r\n";
  Program p(files_, test::kQuietHideStep, files_);
  // Every pause is answered at once by a new key; the keys stay queued and
  // the main menu takes each as a command: none is one but the last.
  p.term.TypeLater(std::vector<Key>(kEntries, Key::Char('x')));
  p.term.TypeLater(Key::Char('q'));
  const Outcome ended = Load(p, bytes, "");
  ASSERT_EQ(ended.end, Outcome::End::kQuit);
  EXPECT_EQ(p.q.QSTN, 1.0f);
  EXPECT_EQ(p.q.WW, static_cast<float>(kEntries + 1));
  EXPECT_EQ(p.q.slots[1].text, "After the block");
  EXPECT_TRUE(p.q.slots[1].yes_no);
  EXPECT_EQ(p.work.branch.phone_number, 1.0f);
  EXPECT_EQ(p.work.branch.input, 1.0f);
  EXPECT_EQ(p.work.branch.yes_no, 0.0f);
  // One update per pause; the menus drawn for the queued keys need none.
  EXPECT_GE(p.term.presents(), kEntries);
  EXPECT_LE(p.term.presents(), kEntries + 5);
}

TEST_F(HostileFileTest, OnlyLineFeedsRunOutOfInput) {
  // A number field takes the line feeds and reads as 0; nothing is left for
  // the second counter.
  Program p(files_, test::kQuietHideStep, files_);
  const Outcome ended = Load(p, std::string(1u << 20, '\n'));
  ASSERT_EQ(ended.end, Outcome::End::kFatalError);
  EXPECT_EQ(ended.fatal->error, Error::kInputPastEndOfFile);
  EXPECT_EQ(p.q.QSTN, 0.0f);
}

TEST_F(HostileFileTest, MegabyteOfDigitsOverflows) {
  Program p(files_, test::kQuietHideStep, files_);
  const Outcome ended = Load(p, std::string(1u << 20, '7') + ",0,0,0\r\n");
  ASSERT_EQ(ended.end, Outcome::End::kFatalError);
  EXPECT_EQ(ended.fatal->error, Error::kOverflow);
}

class NoiseTest : public HostileFileTest, public ::testing::WithParamInterface<std::uint32_t> {};

// A header announcing ten questions, then random bytes (the end-of-data
// byte left out) with many quotes, commas, CRs and markers among them.
TEST_P(NoiseTest, LoadsOrEndsWithAReaderMessage) {
  std::mt19937 random(GetParam());
  const std::string frequent = "\",\r\n+?#:;@ 0123456789.E%&";
  std::string bytes = "10,0,0,0\r\n";
  while (bytes.size() < 256u << 10) {
    const auto r = static_cast<std::uint32_t>(random());
    char c = (r & 1) != 0 ? frequent[(r >> 1) % frequent.size()] : static_cast<char>((r >> 8) & 0xFF);
    if (c == '\x1A') c = '\x1B';
    bytes.push_back(c);
  }
  // Branch-block pauses take keys; every one of them lands on the menu.
  Program p(files_, test::kQuietHideStep, files_);
  p.term.TypeLater(std::vector<Key>(2000, Key::Char('x')));
  const Outcome ended = Load(p, bytes, "");
  SCOPED_TRACE("seed " + std::to_string(GetParam()));
  if (ended.end == Outcome::End::kFatalError) {
    const Error e = ended.fatal->error;
    EXPECT_TRUE(e == Error::kInputPastEndOfFile || e == Error::kOverflow || e == Error::kTypeMismatch)
        << ErrorText(e);
  } else {
    EXPECT_TRUE(test::RanOutOfKeys(ended)) << ended.error;
  }
  // A header may announce any count; there are ten slots to fill.
  EXPECT_LE(p.q.QSTN, 10.0f);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoiseTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u),
                         [](const auto& p) { return "Seed" + std::to_string(p.param); });

}  // namespace
}  // namespace qx
