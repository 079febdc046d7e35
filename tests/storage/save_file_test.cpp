/*
 * Checks the save file writer and reader against exact bytes, then feeds the output of one to the
 * other. The writer takes a questionnaire and a starting marker register and gives back the bytes
 * and the register it ends with, which matters because a question without a kind is written with
 * whatever the register holds. The reader tests share a fixture whose questionnaire, branch flags
 * and console last through a whole test, so a second load builds on what the first one left.
 * Blocks of branch questions are read in two modes: shown on the screen with a pause after each
 * entry, or kept with the question before them.
 */
#include "storage/save_file.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "format/questionnaire_file.h"
#include "support/fatal_of.h"
#include "support/flag_markers.h"
#include "support/param_name.h"
#include "support/scripted_terminal.h"

namespace qx {
namespace {

using namespace std::string_literals;

using test::FatalOf;
using test::FlagMarkers;
using test::EntriesOf;
using test::MakeEntry;
using test::MakeQuestion;

// Questions are numbered from 1, so slot 0 stays empty. WW is set to 1 so that the header has a
// second value that is not zero and a swap of its fields would show.
Questionnaire ExampleQuestionnaire() {
  Questionnaire q;
  q.QSTN = 2;
  q.WW = 1;
  q.slots[1] = MakeQuestion("Do you operate a BBS ?", "?");
  q.slots[2] = MakeQuestion("What is your first name ?", ":");
  return q;
}

// The header holds QSTN, WX, WW and QTN in that order. Each question line puts the marker before
// the text, and lines end in CR LF.
const std::string kExampleFile =
    "2,0,1,0\r\n"
    "\"?\",\"Do you operate a BBS ?\"\r\n"
    "\":\",\"What is your first name ?\"\r\n";

// ---------------------------------------------------------------------------
// Writer

TEST(WriteSaveFile, WritesTheExampleByteForByte) {
  Questionnaire q = ExampleQuestionnaire();
  const WrittenFile out = WriteSaveFile(q, "");  // from an empty marker register
  EXPECT_EQ(out.bytes, kExampleFile);
  // The header is 7 characters and CR LF, 9 bytes. Each question adds 5 bytes up to its text
  // (quoted marker, comma, opening quote), the text of 22 or 25, and 3 for the closing quote and
  // CR LF.
  EXPECT_EQ(out.bytes.size(), 9u + 5 + 22 + 3 + 5 + 25 + 3);
  // The register ends as the marker of the last question, not of the first.
  EXPECT_EQ(out.marker, ":");
}

TEST(WriteSaveFile, QuestionLinesFollowTheUnroundedCount) {
  struct Case {
    float qstn;
    std::string header;
    int lines;
  };
  const std::vector<Case> cases = {
      {0, "0,0,0,0", 0}, {-1, "-1,0,0,0", 0}, {0.5f, ".5,0,0,0", 0},
      {2.5f, "2.5,0,0,0", 2}, {10, "10,0,0,0", 10}, {12, "12,0,0,0", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Questionnaire q;
    q.QSTN = c.qstn;
    // Slot 0 is filled too, so that a loop starting at 0 would put q0 in the output and fail the
    // comparison.
    for (int n = 0; n <= kMaxQuestions; ++n) {
      q.slots[static_cast<std::size_t>(n)] = MakeQuestion("q" + std::to_string(n), "?");
    }
    const std::string out = WriteSaveFile(q, "").bytes;  // from an empty marker register
    std::string expected = c.header + "\r\n";
    for (int n = 1; n <= c.lines; ++n) expected += "\"?\",\"q" + std::to_string(n) + "\"\r\n";
    EXPECT_EQ(out, expected);
  }
}

TEST(WriteSaveFile, FlaglessFirstQuestionInAFreshProgramHasAnEmptyMarker) {
  Questionnaire q;
  q.QSTN = 2;
  q.slots[1] = MakeQuestion("First", "");
  q.slots[2] = MakeQuestion("Second", "#");
  const std::string out = WriteSaveFile(q, "").bytes;  // from an empty marker register
  EXPECT_EQ(out, "2,0,0,0\r\n\"\",\"First\"\r\n\"#\",\"Second\"\r\n");
}

// A question without a kind reads the register but does not change it, so the same marker serves
// both lines.
TEST(WriteSaveFile, FlaglessQuestionTakesTheMarkerLeftInTheRegister) {
  Questionnaire q;
  q.QSTN = 2;
  q.slots[1] = MakeQuestion("First", "");
  q.slots[2] = MakeQuestion("Second", "");
  const std::string out = WriteSaveFile(q, ";").bytes;  // the marker left by an earlier save
  EXPECT_EQ(out, "2,0,0,0\r\n\";\",\"First\"\r\n\";\",\"Second\"\r\n");
}

// One save writes the save file first; the register it leaves carries over
// to the questionnaire file.
TEST(WriteSaveFile, LeavesTheRegisterTheQuestionnaireFileStartsFrom) {
  Questionnaire q;
  q.QSTN = 2;
  q.slots[1] = MakeQuestion("When were you born ?", "");
  q.slots[2] = MakeQuestion("Since when ?", "@");
  const WrittenFile save = WriteSaveFile(q, "");
  EXPECT_EQ(save.bytes, "2,0,0,0\r\n\"\",\"When were you born ?\"\r\n\"@\",\"Since when ?\"\r\n");
  // Passing save.marker on is what carries the register over. The first question has an empty
  // marker in the save file but gets "@" here, because the second question left "@" behind.
  const WrittenFile que = WriteQuestionnaireFile(q, save.marker);
  EXPECT_EQ(que.bytes, "@ When were you born ?\n\r\n@ Since when ?\n\r\n");
  EXPECT_EQ(que.marker, "@");
}

// A question's branch questions follow its line as a block; each entry has
// its own marker (none for no kind) and leaves the register alone, and the
// second header number is 0 so that only the closing "+" ends a block.
TEST(WriteSaveFile, BranchQuestionsFollowTheirQuestionAsABlock) {
  Questionnaire q;
  q.QSTN = 3;
  q.WX = 2;  // from a load: a block would end at its second entry
  q.WW = 1;
  q.slots[1] = MakeQuestion("Tea ?", "?");
  q.slots[1].entries = {MakeEntry("Which ?", ":"), MakeEntry("Note", ""), MakeEntry("Milk ?", "?")};
  // With no kind of its own it takes "?", the marker slot 1 left in the register.
  q.slots[2] = MakeQuestion("Name ?", "");
  q.slots[3] = MakeQuestion("Ten", "?");
  for (int k = 1; k <= kMaxBranchEntries; ++k) q.slots[3].entries.push_back(MakeEntry("e" + std::to_string(k), "@"));
  // QSTN is 3, so neither this question nor its branch question may appear in the output.
  q.slots[4] = MakeQuestion("Past the count", "?");
  q.slots[4].entries = {MakeEntry("never written", ":")};
  const WrittenFile out = WriteSaveFile(q, "");
  std::string ten;
  for (int k = 1; k <= kMaxBranchEntries; ++k) ten += "\"@\",\"e" + std::to_string(k) + "\"\r\n";
  EXPECT_EQ(out.bytes,
            "3,0,1,0\r\n"
            "\"?\",\"Tea ?\"\r\n\"+\"\r\n3\r\n\":\",\"Which ?\"\r\n\"\",\"Note\"\r\n\"?\",\"Milk ?\"\r\n\"+\"\r\n"
            "\"?\",\"Name ?\"\r\n"
            "\"?\",\"Ten\"\r\n\"+\"\r\n10\r\n" + ten + "\"+\"\r\n");
  // Slot 3 ends with ten "@" entries, so a final "?" shows that entries do not write to the
  // register.
  EXPECT_EQ(out.marker, "?");

  // Without a block among the questions written, WX is written as it is.
  q.slots[1].entries.clear();
  q.slots[3].entries.clear();
  // The first 9 bytes are the header with its CR LF. Slot 4 still has an entry, but it lies past
  // the count and so does not force WX to 0.
  EXPECT_EQ(WriteSaveFile(q, "").bytes.substr(0, 9), "3,2,1,0\r\n");
}

// ---------------------------------------------------------------------------
// Reader

// Records the screen each time the program waits for a key.
class RecordingTerminal : public test::ScriptedTerminal {
 public:
  // A negative timeout is the wait without a limit; polls with a timeout of zero or more are not
  // recorded. The screen is taken before the key is handed on, so waits[i] is what stood there
  // when pause i began.
  std::optional<Key> ReadKey(int timeout_ms) override {
    if (timeout_ms < 0) waits.push_back(test::ScreenText(shown()));
    return ScriptedTerminal::ReadKey(timeout_ms);
  }
  std::vector<std::string> waits;
};

// Counts the bytes taken from the file.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::string bytes) : inner_(std::move(bytes)) {}
  // A negative value marks the end of the data and is not counted, so taken matches the number of
  // real bytes handed out.
  int Next() override {
    const int byte = inner_.Next();
    if (byte >= 0) ++taken;
    return byte;
  }
  std::size_t taken = 0;

 private:
  StringSource inner_;
};

class ReadSaveFileTest : public testing::Test {
 protected:
  // Makes a new source for each call but reads into the same q, branch and console. A test that
  // loads twice therefore sees flags and screen rows from the first load, and must reset q itself
  // if it wants a clean start.
  void Load(std::string bytes, BranchBlocks blocks = BranchBlocks::kShown) {
    StringSource source(std::move(bytes));
    ReadSaveFile(source, q, branch, console, blocks);
  }

  // Declared before console, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the terminal outlives the console.
  RecordingTerminal terminal;
  Console console{terminal};
  Questionnaire q;
  BranchFlags branch;
};

// The part of a slot the load cases compare. The markers come in the order FlagMarkers gives them,
// not the order they were set: ";" followed by a later "?" reads "?;".
struct SlotView {
  std::string text;
  std::string markers;  // FlagMarkers of the slot
};

struct LoadCase {
  std::string name;
  std::string bytes;
  std::array<float, 4> counters;  // QSTN, WX, WW, QTN
  std::array<SlotView, 3> slots;  // slots 1 to 3 after the load
  // Found by GoogleTest through the argument type, so a failure prints the case name instead of
  // the raw bytes.
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadSaveFileCase : public ReadSaveFileTest, public testing::WithParamInterface<LoadCase> {};

// Every case starts from slot 3 holding an older question, so that slots the
// file does not reach can be told apart.
TEST_P(ReadSaveFileCase, LoadsAsTheFormatReads) {
  const LoadCase& c = GetParam();
  q.slots[3] = MakeQuestion("old", ";");
  Load(c.bytes);
  EXPECT_EQ(q.QSTN, c.counters[0]);
  EXPECT_EQ(q.WX, c.counters[1]);
  EXPECT_EQ(q.WW, c.counters[2]);
  EXPECT_EQ(q.QTN, c.counters[3]);
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    EXPECT_EQ(q.slots[n].text, c.slots[n - 1].text);
    EXPECT_EQ(FlagMarkers(q.slots[n]), c.slots[n - 1].markers);
  }
  // None of these files has a branch block, so a load must leave the screen blank.
  EXPECT_EQ(test::ScreenText(console.screen()), "");
}

// What slot 3 shows when the load does not reach it; kUntouched is the same for slots 1 and 2,
// which start out empty.
const SlotView kOld{"old", ";"};
const SlotView kUntouched{"", ""};
const std::array<SlotView, 3> kExampleSlots = {
    SlotView{"Do you operate a BBS ?", "?"}, SlotView{"What is your first name ?", ":"}, kOld};

// Running out of data between questions is no error: "FewerLinesThanAnnounced" keeps QSTN at 3,
// fills two slots and leaves slot 3 old. Ctrl+Z ends the data even between quotes, so "Ab" is
// stored and question 2 is not reached. An unquoted text loses the blanks around it and stops at
// the comma. In the last case slot 3 gets a new text, but its ";" stays beside the new "?".
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSaveFileCase,
    testing::Values(
        LoadCase{"Example", kExampleFile, {2, 0, 1, 0}, kExampleSlots},
        LoadCase{"CtrlZAfterLastLine", kExampleFile + "\x1A", {2, 0, 1, 0}, kExampleSlots},
        LoadCase{"CtrlZInsideText",
                 "2,0,0,0\r\n\"?\",\"Ab\x1A" "cd\"\r\n\":\",\"B\"\r\n",
                 {2, 0, 0, 0},
                 {SlotView{"Ab", "?"}, kUntouched, kOld}},
        LoadCase{"BlanksInsteadOfCommasInHeader",
                 "2 0 1 0\r\n\"?\",\"Do you operate a BBS ?\"\r\n\":\",\"What is your first name ?\"\r\n",
                 {2, 0, 1, 0},
                 kExampleSlots},
        LoadCase{"FractionAndExponentInHeader",
                 "2.5,1E1,0,0\r\n\"?\",\"A\"\r\n\":\",\"B\"\r\n",
                 {2.5f, 10, 0, 0},
                 {SlotView{"A", "?"}, SlotView{"B", ":"}, kOld}},
        LoadCase{"UnquotedLine",
                 "1,0,0,0\r\n?,  \tHi there  ,more\r\n",
                 {1, 0, 0, 0},
                 {SlotView{"Hi there", "?"}, kUntouched, kOld}},
        LoadCase{"BlanksKeptBetweenQuotes",
                 "1,0,0,0\r\n\"#\",\"  Hi  \"\r\n",
                 {1, 0, 0, 0},
                 {SlotView{"  Hi  ", "#"}, kUntouched, kOld}},
        LoadCase{"CommasKeptBetweenQuotes",
                 "1,0,0,0\r\n\";\",\"Name, age, town\"\r\n",
                 {1, 0, 0, 0},
                 {SlotView{"Name, age, town", ";"}, kUntouched, kOld}},
        LoadCase{"MarkerAndTextOnTwoLines",
                 "1,0,0,0\r\n\"@\"\r\n\"When ?\"\r\n",
                 {1, 0, 0, 0},
                 {SlotView{"When ?", "@"}, kUntouched, kOld}},
        // An LF ends no field: QTN reads 0 LF "?" and the fields shift.
        LoadCase{"LfOnlyLineEnds",
                 "2,0,0,0\n\"?\",\"A\"\n\":\",\"B\"\n",
                 {2, 0, 0, 0},
                 {SlotView{":", ""}, kUntouched, kOld}},
        LoadCase{"MoreLinesThanAnnounced",
                 "1,0,0,0\r\n\"?\",\"A\"\r\n\":\",\"B\"\r\n",
                 {1, 0, 0, 0},
                 {SlotView{"A", "?"}, kUntouched, kOld}},
        LoadCase{"FewerLinesThanAnnounced",
                 "3,0,0,0\r\n\"?\",\"A\"\r\n\":\",\"B\"\r\n",
                 {3, 0, 0, 0},
                 {SlotView{"A", "?"}, SlotView{"B", ":"}, kOld}},
        LoadCase{"HeaderOnly", "1,0,0,0\r\n", {1, 0, 0, 0}, {kUntouched, kUntouched, kOld}},
        LoadCase{"NoQuestionsAnnounced",
                 "0,0,0,0\r\n\"?\",\"A\"\r\n",
                 {0, 0, 0, 0},
                 {kUntouched, kUntouched, kOld}},
        LoadCase{"EmptyAndUnknownMarkersSetNothing",
                 "2,0,0,0\r\n\"\",\"A\"\r\n\"x\",\"B\"\r\n",
                 {2, 0, 0, 0},
                 {SlotView{"A", ""}, SlotView{"B", ""}, kOld}},
        LoadCase{"FlagsAreAddedNeverCleared",
                 "3,0,0,0\r\n\"\",\"A\"\r\n\"\",\"B\"\r\n\"?\",\"new\"\r\n",
                 {3, 0, 0, 0},
                 {SlotView{"A", ""}, SlotView{"B", ""}, SlotView{"new", "?;"}}}),
    [](const auto& p) { return p.param.name; });

TEST_F(ReadSaveFileTest, InputPastEndOfFile) {
  // The data ends inside an item here, which is fatal: in the header, between a marker and its
  // text, or after a "+" whose block count is missing. A header alone, by contrast, loads without
  // error.
  const std::vector<std::string> files = {
      "", "  ", "1,0,0", "1,0,0\r\n", "1,0,0,0\r\n\"?\",", "1,0,0,0\r\n\"?\"\r\n",
      "1,0,0,0\r\n\"?\"\x1A,\"A\"\r\n"s, "1,0,0,0\r\n\"+\"\r\n"};
  for (const std::string& file : files) {
    // Prints the file with its control characters escaped, so that CR, LF and Ctrl+Z can be read
    // in the failure trace.
    SCOPED_TRACE(testing::PrintToString(file));
    EXPECT_EQ(FatalOf([&] { Load(file); }), Error::kInputPastEndOfFile);
  }
}

TEST_F(ReadSaveFileTest, HeaderNumberOutOfRangeIsOverflow) {
  // The counters are single precision, whose largest value is about 3.4E38, so 1E39 does not fit.
  EXPECT_EQ(FatalOf([&] { Load("1E39,0,0,0\r\n"); }), Error::kOverflow);
}

TEST_F(ReadSaveFileTest, MoreThanTenAnnouncedHoldsAtTenAndReadsNoFurther) {
  std::string file = "12,0,0,0\r\n";
  std::string tail;
  for (int n = 1; n <= 12; ++n) {
    (n <= 10 ? file : tail) += "\"#\",\"Q" + std::to_string(n) + "\"\r\n";
  }
  // Calls the reader directly because Load makes its own source and would hide the byte count.
  CountingSource source(file + tail);
  ReadSaveFile(source, q, branch, console);
  EXPECT_EQ(q.QSTN, 10);
  for (std::size_t n = 1; n <= 10; ++n) {
    EXPECT_EQ(q.slots[n].text, "Q" + std::to_string(n));
    EXPECT_TRUE(q.slots[n].phone_number);
  }
  EXPECT_EQ(source.taken, file.size());
}

// A block: the opening "+", its count, two entries and the closing "+", then one question. It has
// no header, so each test can put its own WX in front and move the place where the block ends.
const std::string kBlockFile =
    "\"+\"\r\n"
    "2\r\n"
    "\"?\",\"A\"\r\n"
    "\"#\",\"B\"\r\n"
    "\"+\"\r\n"
    "\":\",\"Q1\"\r\n";

// Each entry takes two rows, its text and then its marker with the branch flags. The flags add up:
// after A the row shows the first flag, and after B, the "#" entry, the second is set as well.
TEST_F(ReadSaveFileTest, BranchBlockShowsEachEntryAndPauses) {
  terminal.TypeLater("xy");
  Load("1,0,0,0\r\n" + kBlockFile);

  ASSERT_EQ(terminal.waits.size(), 2u);
  EXPECT_EQ(terminal.waits[0], "A\n? 1  0  0  0  0");
  EXPECT_EQ(terminal.waits[1], "A\n? 1  0  0  0  0\nB\n# 1  1  0  0  0");
  // Read by position because the screen text used above leaves out the two blanks that end this
  // row: 15 visible characters and 2 blanks make 17.
  EXPECT_EQ(test::RowText(console.screen(), 2, 1, 17), "? 1  0  0  0  0  ");

  EXPECT_EQ(q.QSTN, 1);
  // WW starts at 1 when the block opens and goes up by one after each entry, so two entries leave
  // it at 3.
  EXPECT_EQ(q.WW, 3);
  EXPECT_EQ(q.slots[1].text, "Q1");
  EXPECT_EQ(FlagMarkers(q.slots[1]), ":");
  EXPECT_EQ(branch.yes_no, 1);
  EXPECT_EQ(branch.phone_number, 1);
  EXPECT_EQ(branch.input + branch.optional + branch.date, 0);

  // The keys that ended the pauses wait for the next read.
  EXPECT_EQ(terminal.keys_left(), 0u);
  EXPECT_EQ(console.PollKey(), Key::Char('x'));
  EXPECT_EQ(console.PollKey(), Key::Char('y'));
  EXPECT_EQ(console.PollKey(), std::nullopt);
}

// Opening the block sets WW to 1, which already equals WX, so the block ends right after its
// count. A is then read as question 1, nothing is shown and both typed keys stay in the terminal.
TEST_F(ReadSaveFileTest, BlockEndsBeforeAnEntryWhenWwReachesWx) {
  terminal.TypeLater("xy");
  Load("1,1,0,0\r\n" + kBlockFile);
  EXPECT_TRUE(terminal.waits.empty());
  EXPECT_EQ(test::ScreenText(console.screen()), "");
  EXPECT_EQ(terminal.keys_left(), 2u);
  EXPECT_EQ(q.QSTN, 1);
  EXPECT_EQ(q.WX, 1);
  EXPECT_EQ(q.WW, 1);
  EXPECT_EQ(q.slots[1].text, "A");
  EXPECT_EQ(FlagMarkers(q.slots[1]), "?");
}

// A is shown and WW goes from 1 to 2, which equals WX, so the block ends there. B is the next line
// in the file and becomes question 1.
TEST_F(ReadSaveFileTest, BlockEndingAtWxLeavesItsRestForTheQuestions) {
  terminal.TypeLater("x");
  Load("1,2,0,0\r\n" + kBlockFile);
  EXPECT_EQ(terminal.waits.size(), 1u);
  EXPECT_EQ(q.WW, 2);
  EXPECT_EQ(q.slots[1].text, "B");
  EXPECT_EQ(FlagMarkers(q.slots[1]), "#");
}

// The limit of ten applies to question slots, not to entries being shown: all twelve are shown and
// paused after, and WW ends at 1 + 12 = 13. The question after the closing "+" still lands in slot
// 1.
TEST_F(ReadSaveFileTest, BlockOfMoreThanTenEntriesIsReadOn) {
  std::string file = "1,0,0,0\r\n\"+\"\r\n12\r\n";
  for (int n = 1; n <= 12; ++n) file += "\"@\",\"E" + std::to_string(n) + "\"\r\n";
  file += "\"+\"\r\n\"?\",\"Q1\"\r\n";
  terminal.TypeLater(std::string(12, 'k'));
  Load(file);
  EXPECT_EQ(terminal.waits.size(), 12u);
  EXPECT_EQ(q.WW, 13);
  EXPECT_EQ(q.slots[1].text, "Q1");
  EXPECT_EQ(q.slots[2].text, "");
}

TEST_F(ReadSaveFileTest, BranchFlagsSurviveFromAnEarlierLoad) {
  terminal.TypeLater("xy");
  Load("0,0,0,0\r\n");  // no question: the block is never reached
  Load("1,0,0,0\r\n\"+\"\r\n1\r\n\":\",\"C\"\r\n\"+\"\r\n\"?\",\"Q\"\r\n");
  Load("1,0,0,0\r\n\"+\"\r\n1\r\n\"?\",\"D\"\r\n\"+\"\r\n\"?\",\"Q\"\r\n");
  ASSERT_EQ(terminal.waits.size(), 2u);
  // The second load wrote rows 1 and 2 and the third wrote 3 and 4, as the screen is not cleared
  // between loads. The 1 in the third column comes from the ":" entry C of the load before.
  EXPECT_EQ(test::RowTrimmed(console.screen(), 4), "? 1  0  1  0  0");
}

TEST_F(ReadSaveFileTest, BlockRunningToTheEndOfTheData) {
  terminal.TypeLater("x");
  EXPECT_EQ(FatalOf([&] { Load("1,0,0,0\r\n\"+\"\r\n2\r\n\"?\",\"A\"\r\n"); }),
            Error::kInputPastEndOfFile);
  // Entry A was shown and paused after before the missing data was noticed, so what a block shows
  // is not undone by the error.
  EXPECT_EQ(terminal.waits.size(), 1u);
}

// ---------------------------------------------------------------------------
// Write, then read back

class SaveFileRoundTrip : public ReadSaveFileTest {
 protected:
  // Reads into the fixture's q and returns a copy. Flags already set in q survive the load, so a
  // caller that loops has to empty q first.
  Questionnaire SaveAndLoad(Questionnaire& saved) {
    Load(WriteSaveFile(saved, "").bytes);  // from an empty marker register
    return q;
  }
};

// A text of up to max_length bytes, any but NUL, the quote and Ctrl+Z, which
// no quoted text carries back.
std::string RandomText(std::mt19937& random, int max_length) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::string text;
  for (int length = pick(0, max_length); length > 0; --length) {
    // CR, LF and commas are drawn on purpose, since text between quotes carries them. Excluded
    // bytes are drawn again, which keeps the length as picked.
    int byte = pick(1, 255);
    while (byte == 0x22 || byte == 0x1A) byte = pick(1, 255);
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

// Random counters and questions: texts of up to max_text bytes, each of one
// kind; given with_entries, a third of them with up to ten branch questions
// of any kind or none.
Questionnaire RandomQuestionnaire(std::mt19937& random, int max_text, bool with_entries) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto marker = [](int index) {
    return std::string(1, KindOf(kAllQuestionTypes[static_cast<std::size_t>(index)]).marker);
  };
  Questionnaire saved;
  const int count = pick(0, kMaxQuestions);
  saved.QSTN = static_cast<float>(count);
  saved.WX = static_cast<float>(pick(0, 1000));
  saved.WW = static_cast<float>(pick(0, 1));
  // Kept to five digits because the header writes seven at most; a larger value could come back
  // rounded.
  saved.QTN = static_cast<float>(pick(0, 99999));
  for (std::size_t n = 1; n <= static_cast<std::size_t>(count); ++n) {
    const std::string text = RandomText(random, max_text);
    // Index 0 to 4 always gives a kind. A question without one would be written with the
    // register's marker and come back with a flag it did not have.
    saved.slots[n] = MakeQuestion(text, marker(pick(0, 4)));
    if (!with_entries) continue;
    // One draw in three gives 1 to 10 entries, the others none.
    for (int k = pick(0, 2) == 0 ? pick(1, kMaxBranchEntries) : 0; k > 0; --k) {
      // Of six equally likely draws, 5 means no kind. That is allowed for entries because they are
      // written with an empty marker and do not touch the register.
      const int kind = pick(0, 5);
      saved.slots[n].entries.push_back(MakeEntry(RandomText(random, max_text), kind == 5 ? "" : marker(kind)));
    }
  }
  return saved;
}

TEST_F(SaveFileRoundTrip, RandomQuestionnairesComeBackWhole) {
  // A fixed seed makes a failing round repeat on the next run. Another standard library may draw
  // other values from it, since the distributions are not specified exactly.
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Questionnaire saved = RandomQuestionnaire(random, 255, false);
    // Without this, flags from earlier rounds would stay set and pile up in the slots.
    q = Questionnaire{};
    const Questionnaire loaded = SaveAndLoad(saved);
    EXPECT_EQ(loaded.QSTN, saved.QSTN);
    EXPECT_EQ(loaded.WX, saved.WX);
    EXPECT_EQ(loaded.WW, saved.WW);
    EXPECT_EQ(loaded.QTN, saved.QTN);
    // Goes through all ten slots, so that one past the count which was filled by mistake is caught
    // too.
    for (std::size_t n = 1; n <= kMaxQuestions; ++n) {
      EXPECT_EQ(loaded.slots[n].text, saved.slots[n].text) << "slot " << n;
      EXPECT_EQ(FlagMarkers(loaded.slots[n]), FlagMarkers(saved.slots[n])) << "slot " << n;
    }
  }
}

// A line has room for one marker, and of "?" and "@" it is "@" that is written. The question
// without a kind then takes "@" from the register and comes back with a flag it never had.
TEST_F(SaveFileRoundTrip, OnlyTheWrittenMarkerComesBack) {
  Questionnaire saved;
  saved.QSTN = 2;
  saved.slots[1] = MakeQuestion("Both", "?@");
  saved.slots[2] = MakeQuestion("None", "");
  const Questionnaire loaded = SaveAndLoad(saved);
  EXPECT_EQ(FlagMarkers(loaded.slots[1]), "@");
  EXPECT_EQ(FlagMarkers(loaded.slots[2]), "@");
}

TEST_F(SaveFileRoundTrip, FractionalHeaderComesBackUnchanged) {
  Questionnaire saved;
  saved.QSTN = 2.5f;
  saved.WX = 0.5f;
  saved.WW = -1;
  // Fits a float exactly, but the header holds seven digits, so it goes out as 1.234568E+07 and is
  // read back as 12345680.
  saved.QTN = 12345678;
  const std::string file = WriteSaveFile(saved, "").bytes;  // from an empty marker register
  EXPECT_EQ(file.substr(0, file.find('\r')), "2.5,.5,-1,1.234568E+07");
  Load(file);
  EXPECT_EQ(q.QSTN, 2.5f);
  EXPECT_EQ(q.WX, 0.5f);
  EXPECT_EQ(q.WW, -1);
  EXPECT_EQ(q.QTN, 12345680);
}

struct QuoteCase {
  std::string text;
  std::string line;  // the question line as written
  bool comes_back;
  friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }
};

class SaveFileQuotedText : public SaveFileRoundTrip, public testing::WithParamInterface<QuoteCase> {};

// A text with a quote goes out bare when the reader takes that form back
// unchanged; otherwise quoted, as every other text.
TEST_P(SaveFileQuotedText, WritesTheFormThatReadsBack) {
  const QuoteCase& c = GetParam();
  Questionnaire saved;
  saved.QSTN = 2;
  saved.slots[1] = MakeQuestion(c.text, "?");
  saved.slots[2] = MakeQuestion("next", ":");
  const std::string file = WriteSaveFile(saved, "").bytes;  // from an empty marker register
  EXPECT_EQ(file, "2,0,0,0\r\n" + c.line + "\":\",\"next\"\r\n");
  Load(file);
  EXPECT_EQ(q.slots[1].text == c.text, c.comes_back) << testing::PrintToString(q.slots[1].text);
  // When the text comes back cut, its remainder can shift the fields after it, so question 2 is
  // checked only where the text survived.
  if (c.comes_back) {
    EXPECT_EQ(q.slots[2].text, "next");
    EXPECT_EQ(FlagMarkers(q.slots[2]), ":");
  }
}

// The bare form is lost if the text starts with a quote or a blank, ends in a space, or contains a
// comma, CR, LF or NUL. Such a text is written between quotes, where its inner quote cuts it
// short. A tab at the end does no harm, so the second case goes out bare. Commas and blanks
// without a quote are simply quoted and come back.
INSTANTIATE_TEST_SUITE_P(
    Texts, SaveFileQuotedText,
    testing::Values(
        QuoteCase{"Say \"hi\"", "\"?\",Say \"hi\"\r\n", true},
        QuoteCase{"a\"b\tc\t", "\"?\",a\"b\tc\t\r\n", true},
        QuoteCase{"\"lead", "\"?\",\"\"lead\"\r\n", false},
        QuoteCase{" a\"b", "\"?\",\" a\"b\"\r\n", false},
        QuoteCase{"\ta\"b", "\"?\",\"\ta\"b\"\r\n", false},
        QuoteCase{"a\"b ", "\"?\",\"a\"b \"\r\n", false},
        QuoteCase{"a,\"b", "\"?\",\"a,\"b\"\r\n", false},
        QuoteCase{"a\"b\r\nc", "\"?\",\"a\"b\r\nc\"\r\n", false},
        QuoteCase{"a\"b\nc", "\"?\",\"a\"b\nc\"\r\n", false},
        QuoteCase{"a\"b\0c"s, "\"?\",\"a\"b\0c\"\r\n"s, false},
        QuoteCase{" a, b ", "\"?\",\" a, b \"\r\n", true},
        QuoteCase{"", "\"?\",\"\"\r\n", true}),
    [](const auto& p) { return test::ParamName(p.param.text); });

// ---------------------------------------------------------------------------
// Branch blocks kept with their question

struct KeptCase {
  std::string name;
  std::string bytes;
  // Each entry is its marker, its text and "|", so ":A|B|" is A of kind ":" followed by B without
  // a kind.
  std::array<std::string, 3> entries;  // of slots 1 to 3
  std::array<std::string, 3> texts;
  // WW after the load. A kept block leaves the header's value alone, while a shown one replaces it
  // with its own count.
  float ww;
  std::size_t waits;  // pauses, for entries shown
  friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};

class ReadKeptBlocks : public ReadSaveFileTest, public testing::WithParamInterface<KeptCase> {};

// Slot 2 held branch questions before the load, and slot 3 lies past every
// file's count.
TEST_P(ReadKeptBlocks, EachBlockGoesWithTheQuestionBeforeIt) {
  const KeptCase& c = GetParam();
  q.slots[2] = MakeQuestion("old", "?");
  q.slots[2].entries = {MakeEntry("old entry", ";")};
  q.slots[3] = MakeQuestion("old", "?");
  q.slots[3].entries = {MakeEntry("kept", ";")};
  // Three keys are more than any case needs, so a pause that should not happen shows up in the
  // number of waits.
  terminal.TypeLater("xyz");
  Load(c.bytes, BranchBlocks::kKept);
  for (std::size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    EXPECT_EQ(q.slots[n].text, c.texts[n - 1]);
    EXPECT_EQ(EntriesOf(q.slots[n]), c.entries[n - 1]);
  }
  EXPECT_EQ(q.WW, c.ww);
  EXPECT_EQ(terminal.waits.size(), c.waits);
}

const std::string kTwoBlock = "\"+\"\r\n2\r\n\":\",\"A\"\r\n\"\",\"B\"\r\n\"+\"\r\n";

// A slot that receives a question loses its old entries even if no block follows, while slots the
// file does not reach keep theirs. After the last question the reader still looks for a block:
// blanks or an ordinary line there change nothing, and of two blocks in a row the first is kept.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadKeptBlocks,
    testing::Values(
        KeptCase{"AfterTheFirstQuestion", "2,0,1,0\r\n\"?\",\"Q1\"\r\n" + kTwoBlock + "\"#\",\"Q2\"\r\n",
                 {":A|B|", "", ";kept|"}, {"Q1", "Q2", "old"}, 1, 0},
        // Where the format's reader stops: the count is reached.
        KeptCase{"AfterTheLastQuestion", "2,0,7,0\r\n\"?\",\"Q1\"\r\n\"?\",\"Q2\"\r\n" + kTwoBlock,
                 {"", ":A|B|", ";kept|"}, {"Q1", "Q2", "old"}, 7, 0},
        KeptCase{"BlanksAfterTheLastQuestion", "1,0,0,0\r\n\"?\",\"Q1\"\r\n   ",
                 {"", ";old entry|", ";kept|"}, {"Q1", "old", "old"}, 0, 0},
        KeptCase{"ALineAfterTheLastQuestion", "1,0,0,0\r\n\"?\",\"Q1\"\r\n\"?\",\"Q2\"\r\n" + kTwoBlock,
                 {"", ";old entry|", ";kept|"}, {"Q1", "old", "old"}, 0, 0},
        // Before the first question: shown, paused after and counted in WW
        // as ever, and dropped.
        KeptCase{"BeforeTheFirstQuestion", "1,0,0,0\r\n" + kTwoBlock + "\"?\",\"Q1\"\r\n",
                 {"", ";old entry|", ";kept|"}, {"Q1", "old", "old"}, 3, 2},
        // The format's end of a block at WX holds: with WX at 1 the block
        // ends after its count, and A is question 2.
        KeptCase{"EndedAtWx", "2,1,0,0\r\n\"?\",\"Q1\"\r\n" + kTwoBlock,
                 {"", "", ";kept|"}, {"Q1", "A", "old"}, 0, 0},
        KeptCase{"TwoBlocksAfterOneQuestion",
                 "1,0,0,0\r\n\"?\",\"Q1\"\r\n" + kTwoBlock + kTwoBlock,
                 {":A|B|", ";old entry|", ";kept|"}, {"Q1", "old", "old"}, 0, 0}),
    [](const auto& p) { return p.param.name; });

// Entries 11 and 12 must still be read, though they are not stored; otherwise E11 would be taken
// for question 2.
TEST_F(ReadSaveFileTest, KeptBlockPastTenKeepsTheFirstTenAndReadsOn) {
  std::string file = "2,0,0,0\r\n\"?\",\"Q1\"\r\n\"+\"\r\n12\r\n";
  std::string ten;
  for (int k = 1; k <= 12; ++k) {
    file += "\";\",\"E" + std::to_string(k) + "\"\r\n";
    if (k <= kMaxBranchEntries) ten += ";E" + std::to_string(k) + "|";
  }
  Load(file + "\"+\"\r\n\"#\",\"Q2\"\r\n", BranchBlocks::kKept);
  EXPECT_EQ(EntriesOf(q.slots[1]), ten);
  EXPECT_EQ(q.slots[2].text, "Q2");
  EXPECT_EQ(FlagMarkers(q.slots[2]), "#");
}

// After the last question as before it.
TEST_F(ReadSaveFileTest, KeptBlockRunningToTheEndOfTheData) {
  // One tail has an entry but no closing "+", the other lacks even the count. Both follow the only
  // announced question, so the error comes from the look past the last question.
  for (const std::string tail : {"\"+\"\r\n2\r\n\"?\",\"A\"\r\n", "\"+\"\r\n"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(FatalOf([&] { Load("1,0,0,0\r\n\"?\",\"Q1\"\r\n" + tail, BranchBlocks::kKept); }),
              Error::kInputPastEndOfFile);
  }
}

// Written and read back in the mode, any questionnaire with branch questions
// comes back whole and is written again byte for byte.
TEST_F(SaveFileRoundTrip, BranchQuestionsComeBackAndWriteTheSameBytes) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Questionnaire saved = RandomQuestionnaire(random, 40, true);
    const int count = static_cast<int>(saved.QSTN);
    const std::string file = WriteSaveFile(saved, "").bytes;
    q = Questionnaire{};
    Load(file, BranchBlocks::kKept);
    // No keys were typed, and none are needed, because kept blocks do not pause.
    EXPECT_TRUE(terminal.waits.empty());
    // WX is not compared: the writer puts 0 there when a block is written, so it may differ from
    // the saved value.
    for (std::size_t n = 1; n <= static_cast<std::size_t>(count); ++n) {
      EXPECT_EQ(q.slots[n].text, saved.slots[n].text) << "slot " << n;
      EXPECT_EQ(q.slots[n].entries, saved.slots[n].entries) << "slot " << n;
    }
    // The second write also starts from an empty register, and a WX loaded as 0 is written as 0
    // again, so the bytes can match exactly.
    EXPECT_EQ(WriteSaveFile(q, "").bytes, file);
  }
}

}  // namespace
}  // namespace qx
