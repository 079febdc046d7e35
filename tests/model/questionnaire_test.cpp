/*
 * Checks how a question's flags become a kind, a marker or a list, and how a number picks a slot.
 * A question may have several flags at once, and the readers differ: AskingType takes the first in
 * the fixed order, ChooseMarker the last, and ListedTypes gives them all. ChooseMarker writes into
 * a string owned by the caller and leaves it alone if no flag is set, so its result depends on
 * earlier calls.
 */
#include "model/questionnaire.h"

#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qx {
namespace {

struct KindCodes {
  QuestionType type;
  char marker;
  char menu_key;
  std::string_view listing;
};

constexpr KindCodes kCodes[] = {
    {QuestionType::kYesNo, '?', '1', " A: Yes or No"},
    {QuestionType::kPhoneNumber, '#', '2', " A: Phone Number"},
    {QuestionType::kInput, ':', '3', " A: Input"},
    {QuestionType::kOptional, ';', '4', " A: Optional"},
    {QuestionType::kDate, '@', '5', " A: Date"},
};

TEST(QuestionTypeCodes, EachKindHasItsMarkerKeyAndListingLine) {
  for (const KindCodes& codes : kCodes) {
    SCOPED_TRACE(codes.listing);
    EXPECT_EQ(KindOf(codes.type).marker, codes.marker);
    EXPECT_EQ(KindOf(codes.type).menu_key, codes.menu_key);
    EXPECT_EQ(ListingLine(codes.type), codes.listing);
    EXPECT_EQ(TypeOfMarker(std::string(1, codes.marker)), codes.type);
    EXPECT_EQ(TypeOfMenuKey(Key::Char(static_cast<std::uint8_t>(codes.menu_key))), codes.type);

    Question question;
    // The flag is set through the returned reference and read through a const view, which
    // exercises both forms of Flag. The loop then shows that this one flag changed and no other.
    question.Flag(codes.type) = true;
    const Question& view = question;
    for (QuestionType other : kAllQuestionTypes) EXPECT_EQ(view.Flag(other), other == codes.type);
  }
  // kNone has no flag to refer to, so asking for it throws.
  EXPECT_THROW(Question().Flag(QuestionType::kNone), std::invalid_argument);
}

TEST(QuestionTypeCodes, OtherTextsNameNoKind) {
  // The blank of a line without a kind names none here, nor the menu key
  // that kind lacks.
  using namespace std::string_view_literals;
  for (std::string_view text :
       {""sv, "+"sv, "?:"sv, "!"sv, "x"sv, "0"sv, "6"sv, "11"sv, " 1"sv, " "sv, "\0"sv}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TypeOfMarker(text), std::nullopt);
  }
  // Nor does any key but the five menu keys: code 0 (the menu key of no
  // kind) and keys without a character whose numbers are '1' and '5' are
  // none of them.
  for (Key key : {Key::Char('0'), Key::Char('6'), Key::Char('x'), Key::Char(' '), Key::Char('?'),
                  Key::Char(0), Key::Special('1'), Key::Special('5')}) {
    SCOPED_TRACE(testing::Message() << int{key.code} << (key.extended ? " without a character" : ""));
    EXPECT_EQ(TypeOfMenuKey(key), std::nullopt);
  }
}

// The arguments follow the order in which the flag rules look at the kinds: the leftmost true one
// is asked, the rightmost one is written.
Question WithFlags(bool yn, bool pn, bool i, bool o, bool d) {
  Question q;
  q.yes_no = yn;
  q.phone_number = pn;
  q.input = i;
  q.optional = o;
  q.date = d;
  return q;
}

TEST(FlagRules, SeveralFlagsListAllAskTheFirstAndWriteTheLast) {
  const Question yes_no_and_date = WithFlags(true, false, false, false, true);
  EXPECT_EQ(AskingType(yes_no_and_date), QuestionType::kYesNo);
  EXPECT_EQ(ListedTypes(yes_no_and_date),
            (std::vector<QuestionType>{QuestionType::kYesNo, QuestionType::kDate}));
  std::string marker;
  ChooseMarker(marker, yes_no_and_date);
  EXPECT_EQ(marker, "@");

  const Question phone_input_optional = WithFlags(false, true, true, true, false);
  EXPECT_EQ(AskingType(phone_input_optional), QuestionType::kPhoneNumber);
  EXPECT_EQ(ListedTypes(phone_input_optional),
            (std::vector<QuestionType>{QuestionType::kPhoneNumber, QuestionType::kInput,
                                       QuestionType::kOptional}));
  // The register still holds "@" from above and is replaced, not added to.
  ChooseMarker(marker, phone_input_optional);
  EXPECT_EQ(marker, ";");
}

TEST(FlagRules, NoFlagAsksNothingListsNothingAndKeepsTheRegister) {
  const Question none;
  EXPECT_EQ(AskingType(none), std::nullopt);
  EXPECT_TRUE(ListedTypes(none).empty());

  std::string marker;
  ChooseMarker(marker, none);
  EXPECT_EQ(marker, "");  // nothing chosen since start-up

  ChooseMarker(marker, WithFlags(false, true, false, false, false));
  // No flag is set this time, so the "#" of the call before has to survive.
  ChooseMarker(marker, none);
  EXPECT_EQ(marker, "#");  // left from the line before
}

TEST(SlotOf, RoundsHalvesToEven) {
  struct Case {
    float number;
    int slot;
  };
  // A tie goes to the even neighbour: 1.5 and 2.5 both give 2, and 3.5 gives 4. So 10.5 still
  // gives 10 and -0.5 gives 0, which keeps both within the slots.
  const Case cases[] = {{0.0F, 0},  {-0.5F, 0}, {0.5F, 0}, {0.6F, 1}, {1.5F, 2},
                        {2.5F, 2},  {3.5F, 4},  {3.4F, 3}, {2.49F, 2}, {9.5F, 10},
                        {10.4F, 10}, {10.5F, 10}, {-0.4F, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(SlotOf(c.number), c.slot);
  }
}

TEST(SlotOf, NumbersOutsideTheSlotsPickNone) {
  // -0.51 rounds to -1 and 10.51 to 11, just outside 0 to 10. The huge values, the infinities and
  // NaN have no int value, so converting them before testing the range would be undefined
  // behaviour.
  const float none[] = {-1.0F,  -0.51F, 10.51F, 11.0F, 11.5F, 1E30F, -1E30F,
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};
  for (float number : none) {
    SCOPED_TRACE(number);
    EXPECT_EQ(SlotOf(number), std::nullopt);
  }
}

}  // namespace
}  // namespace qx
