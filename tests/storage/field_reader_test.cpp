/*
 * Feeds literal bytes through a StringSource into a FieldReader and checks which text or number
 * fields come out and when the data counts as ended. Most rules sit in tables: a row gives a byte
 * string and the fields expected from it, and the test body reads them in order from one reader
 * before requiring AtEndOfData. The order matters because a byte put back by one read is where the
 * next begins. FatalOf turns errors that end the program into values to compare.
 */
#include "storage/field_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/fatal.h"
#include "support/fatal_of.h"

namespace qx {
namespace {

using namespace std::string_literals;

using test::FatalOf;

TEST(FieldReaderEnd, AtEndOfDataConsumesNothing) {
  // AtEndOfData is asked twice before the first read, so an implementation that took a byte while
  // looking would lose the "x".
  StringSource source("x,y");
  FieldReader reader(source);
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_EQ(reader.ReadTextField(), "x");
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_EQ(reader.ReadTextField(), "y");
  EXPECT_TRUE(reader.AtEndOfData());
}

TEST(FieldReaderEnd, CtrlZEndsTheDataForGood) {
  // The literal is split because "cd" would otherwise be read as more digits of the hex escape.
  // The bytes after the mark are there to show that later reads do not reach them.
  StringSource source("ab\x1A" "cd,ef"s);
  FieldReader reader(source);
  EXPECT_EQ(reader.ReadTextField(), "ab");
  EXPECT_TRUE(reader.AtEndOfData());
  EXPECT_TRUE(reader.AtEndOfData());
  EXPECT_EQ(FatalOf([&] { reader.ReadTextField(); }), Error::kInputPastEndOfFile);
  EXPECT_EQ(FatalOf([&] { reader.ReadNumberField(); }), Error::kInputPastEndOfFile);
}

TEST(FieldReaderEnd, OnlyBlanksLeftIsInputPastEndOfFile) {
  const std::vector<std::string> inputs = {"", "   ", "  \x1A  x"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(testing::PrintToString(input));
    // Text and number reads each get a fresh source and reader, so the failure of one cannot cause
    // the other's.
    StringSource text_source(input);
    FieldReader text_reader(text_source);
    EXPECT_EQ(FatalOf([&] { text_reader.ReadTextField(); }), Error::kInputPastEndOfFile);
    StringSource number_source(input);
    FieldReader number_reader(number_source);
    EXPECT_EQ(FatalOf([&] { number_reader.ReadNumberField(); }), Error::kInputPastEndOfFile);
  }
}

struct TextCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> fields;  // read in order; then the data has ended
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class FieldReaderText : public testing::TestWithParam<TextCase> {};

TEST_P(FieldReaderText, ReadsFieldsInOrder) {
  const TextCase& c = GetParam();
  StringSource source(c.bytes);
  FieldReader reader(source);
  for (const std::string& expected : c.fields) EXPECT_EQ(reader.ReadTextField(), expected);
  EXPECT_TRUE(reader.AtEndOfData());
}

// The NUL row needs the s suffix: without it the string would stop at the NUL. A CR or CR LF
// directly after the closing quote is used up with the field, while an LF or another byte stays
// for the next read, which still gives b in the row with LF between the quotes.
INSTANTIATE_TEST_SUITE_P(
    Quoted, FieldReaderText,
    testing::Values(
        TextCase{"CommasAndLineEndsInside", "\"a,b\r\nc\",\"d\"", {"a,b\r\nc", "d"}},
        TextCase{"BlanksKeptInside", "  \"  a  \"  ,x", {"  a  ", "x"}},
        TextCase{"NulDropped", "\"a\0b\""s, {"ab"}},
        TextCase{"CrLfTaken", "\"a\"\r\n\"b\"\r\n", {"a", "b"}},
        TextCase{"CrAloneTaken", "\"a\"\rb", {"a", "b"}},
        TextCase{"LfAfterQuotePutBack", "\"a\"\n\"b\"", {"a", "b"}},
        TextCase{"OtherBytePutBack", "\"a\"  b", {"a", "b"}},
        TextCase{"NoClosingQuote", "\"open to the end", {"open to the end"}},
        TextCase{"Empty", "\"\",\"\"", {"", ""}}),
    [](const auto& p) { return p.param.name; });

// An LF does not end a field but is dropped, and so is a CR right behind it. In ab LF CR CR cd the
// first CR goes with the LF and the second ends the field, giving ab and cd; a NUL between LF and
// CR breaks the pair, so that CR ends the field too. A quote after a leading tab ends the text at
// the next quote, and the rest up to the comma is thrown away.
INSTANTIATE_TEST_SUITE_P(
    Unquoted, FieldReaderText,
    testing::Values(
        TextCase{"EndsAtComma", "ab,cd", {"ab", "cd"}},
        TextCase{"CrLfTaken", "ab\r\ncd\r\n", {"ab", "cd"}},
        TextCase{"CrAloneTaken", "ab\rcd", {"ab", "cd"}},
        TextCase{"TrimsBlanksAndLeadingTabsOnly", " \t lead  trail \t  ,x", {"lead  trail \t", "x"}},
        TextCase{"LfDropped", "ab\ncd,x", {"abcd", "x"}},
        TextCase{"CrRightAfterLfDropped", "ab\n\rcd,x", {"abcd", "x"}},
        TextCase{"LaterCrEnds", "ab\n\r\rcd", {"ab", "cd"}},
        TextCase{"CrAfterNulAfterLfEnds", "ab\n\0\rcd"s, {"ab", "cd"}},
        TextCase{"StartsWithLf", "\n\rab,x", {"ab", "x"}},
        TextCase{"NulDropped", "a\0b,x"s, {"ab", "x"}},
        TextCase{"EmptyAtComma", ",x", {"", "x"}},
        TextCase{"QuoteAfterTab", "\t\"in\"side\",x", {"in", "x"}},
        TextCase{"QuoteAfterTabUnclosed", "\t\" open  ,x", {" open  ", "x"}},
        TextCase{"QuoteInsideIsOrdinary", "say \"hi\",x", {"say \"hi\"", "x"}},
        TextCase{"NumberReadAsCharacters", "1.50,2", {"1.50", "2"}}),
    [](const auto& p) { return p.param.name; });

struct NumberCase {
  std::string name;
  std::string bytes;
  std::vector<float> values;  // read in order; then the data has ended
  friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

class FieldReaderNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FieldReaderNumber, ReadsFieldsInOrder) {
  const NumberCase& c = GetParam();
  StringSource source(c.bytes);
  FieldReader reader(source);
  for (const float expected : c.values) EXPECT_EQ(reader.ReadNumberField(), expected);
  EXPECT_TRUE(reader.AtEndOfData());
}

// Blanks end a number, and a comma or CR LF after them belongs to the same separator, so "1  , 2"
// gives two fields and not an empty one between them. In "1 x" the x stays for the next read,
// which finds no digits and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Separators, FieldReaderNumber,
    testing::Values(
        NumberCase{"Commas", "1,2,3", {1, 2, 3}},
        NumberCase{"Blanks", "1 2   3", {1, 2, 3}},
        NumberCase{"BlankThenComma", "1  , 2", {1, 2}},
        NumberCase{"BlankThenCrLf", "1  \r\n2\r\n", {1, 2}},
        NumberCase{"CrWithoutLf", "1\r2", {1, 2}},
        NumberCase{"BlankThenOtherPutBack", "1 x", {1, 0}},
        NumberCase{"EmptyAtComma", ",5", {0, 5}},
        NumberCase{"LfKeptInField", "1\n2,3", {12, 3}},
        NumberCase{"CrRightAfterLfDropped", "1\n\r2,3", {12, 3}},
        NumberCase{"NulDropped", "1\0" "2,3"s, {12, 3}},
        NumberCase{"QuoteIsOrdinary", "\"5\",7", {0, 7}}),
    [](const auto& p) { return p.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Values, FieldReaderNumber,
    testing::Values(NumberCase{"Fraction", "2.5", {2.5f}},
                    NumberCase{"Exponent", "1E1", {10}},
                    NumberCase{"RoundedToSingle", "0.1", {0.1f}},
                    NumberCase{"Hexadecimal", "&H10", {16}},
                    NumberCase{"Negative", "-3", {-3}},
                    NumberCase{"NoDigits", "abc", {0}}),
    [](const auto& p) { return p.param.name; });

TEST(FieldReaderNumberErrors, ConversionFailuresEndTheProgram) {
  struct Case {
    std::string bytes;
    Error error;
  };
  // 1E39 lies above the largest single-precision value, about 3.4E38.
  const std::vector<Case> cases = {{"1E39,", Error::kOverflow}, {"2.5%,", Error::kTypeMismatch}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    StringSource source(c.bytes);
    FieldReader reader(source);
    EXPECT_EQ(FatalOf([&] { reader.ReadNumberField(); }), c.error);
  }
}

// A field of many megabytes is read and trimmed in time linear in its size.
TEST(FieldReaderHuge, HugeFieldsReadWhole) {
  // Four megabytes, with a different letter at either end of the body, so that trimming one byte
  // too many or too few shows.
  const std::size_t size = std::size_t{1} << 22;
  const std::string body = "x" + std::string(size, 'y') + "z";
  {
    StringSource source("   \t\t  " + body + "     \r\n");
    FieldReader reader(source);
    EXPECT_EQ(reader.ReadTextField(), body);
    EXPECT_TRUE(reader.AtEndOfData());
  }
  {
    StringSource source("\"" + body + "\"");
    FieldReader reader(source);
    EXPECT_EQ(reader.ReadTextField(), body);
  }
}

}  // namespace
}  // namespace qx
