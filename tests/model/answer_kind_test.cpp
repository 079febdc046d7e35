/*
 * Checks the table of answer kinds and the functions that format values with it. The first test
 * compares each kind's row with a second copy kept here and looks the kind up again by its marker.
 * The others turn kept values into shown ones and place digits in masks, where "#" stands for a
 * digit and other characters are copied as they are.
 */
#include "model/answer_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace qx {
namespace {

struct Row {
  QuestionType type;
  char marker;
  std::string_view name;
  std::string_view title;
  std::string_view mask;
  std::string_view hint;
};

constexpr Row kRows[] = {
    {QuestionType::kNone, ' ', "none", "No answer", "", ""},
    {QuestionType::kYesNo, '?', "yes-no", "Yes or No", "", ""},
    {QuestionType::kPhoneNumber, '#', "phone", "Phone Number", "###-###-####",
     "10 digits, for example 555-123-4567"},
    {QuestionType::kInput, ':', "input", "Input", "", ""},
    {QuestionType::kOptional, ';', "optional", "Optional", "", "You may leave this empty."},
    {QuestionType::kDate, '@', "date", "Date", "##-##-##", "month-day-year, for example 12-31-99"},
};

TEST(AnswerKind, EachKindHasItsRow) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const AnswerKind& kind = KindOf(row.type);
    EXPECT_EQ(kind.type, row.type);
    EXPECT_EQ(kind.marker, row.marker);
    EXPECT_EQ(kind.name, row.name);
    EXPECT_EQ(kind.title, row.title);
    EXPECT_EQ(kind.mask, row.mask);
    EXPECT_EQ(kind.hint, row.hint);
    // The way back from marker to kind. It includes the blank, which gives kNone as a value and
    // not an empty optional.
    EXPECT_EQ(KindOfMarker(row.marker), row.type);
  }
  // The plus sign opens a branch line and 0x1A ends the data, but neither is the marker of a kind.
  for (char other : {'!', '+', 'x', '\0', '\x1a'}) {
    EXPECT_EQ(KindOfMarker(other), std::nullopt) << static_cast<int>(other);
  }
}

TEST(AnswerKind, ShowsAKeptValueAsPeopleReadIt) {
  struct Case {
    QuestionType type;
    // Phone numbers and dates are kept as bare digits; the dashes appear only when shown.
    std::string_view kept;
    std::string_view shown;
  };
  const Case cases[] = {
      {QuestionType::kYesNo, "Y", "Yes"},
      {QuestionType::kYesNo, "N", "No"},
      {QuestionType::kPhoneNumber, "5551234567", "555-123-4567"},
      {QuestionType::kDate, "010203", "01-02-03"},
      {QuestionType::kInput, "5551234567", "5551234567"},
      {QuestionType::kOptional, "", ""},
      {QuestionType::kNone, "Y", "Y"},
      // A value that does not fit its kind is shown as kept.
      {QuestionType::kPhoneNumber, "555123", "555123"},
      {QuestionType::kPhoneNumber, "555123456x", "555123456x"},
      {QuestionType::kDate, "1222", "1222"},
      {QuestionType::kDate, "01-02-03", "01-02-03"},
      {QuestionType::kYesNo, "maybe", "maybe"},
      {QuestionType::kYesNo, "y", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(KindOf(c.type).name) + " " + std::string(c.kept));
    EXPECT_EQ(KindOf(c.type).show(c.kept), c.shown);
  }
}

TEST(AnswerKind, MasksPlaceTheirDigits) {
  const std::string_view phone = KindOf(QuestionType::kPhoneNumber).mask;
  EXPECT_EQ(MaskDigits(phone), 10u);
  EXPECT_EQ(MaskDigits(""), 0u);
  // Digits count from 0, and so do places in the mask. Digit 3 comes after the first dash and
  // lands at place 4, digit 9 comes after both and lands at 11.
  EXPECT_EQ(MaskPlace(phone, 0), 0u);
  EXPECT_EQ(MaskPlace(phone, 3), 4u);
  EXPECT_EQ(MaskPlace(phone, 9), 11u);
  // Gives the fixed characters that follow once that many digits are in: none after two, a dash
  // after three.
  EXPECT_EQ(MaskAfter(phone, 2), "");
  EXPECT_EQ(MaskAfter(phone, 3), "-");
  EXPECT_EQ(MaskAfter(phone, 6), "-");
  EXPECT_EQ(MaskAfter(phone, 10), "");
  EXPECT_EQ(MaskAfter("(##) ##", 2), ") ");
  EXPECT_EQ(FillMask(KindOf(QuestionType::kDate).mask, "04"), "04-##-##");
  EXPECT_EQ(FillMask(phone, "5551234567"), "555-123-4567");
}

}  // namespace
}  // namespace qx
