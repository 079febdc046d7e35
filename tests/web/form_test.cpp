/*
 * Follows a typed answer from the posted body to the value kept: the body is split and decoded
 * into fields, one field is looked up by name, and its text is checked against the kind of
 * question. Tables of cases drive most of this, with refusals tested beside successes: no value
 * for a malformed body or a repeated name, a message for an answer not taken. The last test covers
 * tokens, the two values derived from them and the comparison of secrets.
 */
#include "web/form.h"

#include <gtest/gtest.h>

#include <set>

#include "support/typed_answers.h"
#include "web/token.h"

namespace qx::web {
namespace {

TEST(FormBody, SplitsAndDecodesFields) {
  struct Case {
    std::string_view body;
    FormFields fields;
  };
  // Splitting comes before decoding, so %26 ends up as an ampersand inside the value and %2B as a
  // plus, while a bare plus is a space. Only the first equals sign separates: "answer=a=b" gives
  // "a=b". The empty piece in "&&" is passed over.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"answer=two+words", {{"answer", "two words"}}},
      {"answer=%3Cb%3E%26%2B", {{"answer", "<b>&+"}}},
      {"answer=%C3%A9t%C3%A9", {{"answer", "\xC3\xA9t\xC3\xA9"}}},
      {"answer=a%00b", {{"answer", std::string("a\0b", 3)}}},
      {"answer=&&form=x", {{"answer", ""}, {"form", "x"}}},
      {"answer=a=b", {{"answer", "a=b"}}},
  };
  for (const Case& c : cases) {
    const auto fields = ParseFormBody(c.body);
    ASSERT_TRUE(fields.has_value()) << c.body;
    EXPECT_EQ(*fields, c.fields) << c.body;
  }
}

TEST(FormBody, RefusesMalformedBodies) {
  // One bad piece refuses the whole body: "answer=1&x" does not yield its good first field.
  for (std::string_view body : {"answer", "=x", "answer=%", "answer=%4", "answer=%zz", "a%=1",
                                "%=1", "answer=1&x"}) {
    EXPECT_FALSE(ParseFormBody(body).has_value()) << body;
  }
  // The length of 10 carries the raw zero byte in; without it the view would end at "answer=a",
  // which is well formed. Escaped as %00, the same byte is accepted.
  EXPECT_FALSE(ParseFormBody(std::string_view("answer=a\0b", 10)).has_value());
}

TEST(FormBody, FieldValueRefusesRepeatedNames) {
  const FormFields fields = {{"form", "t"}, {"answer", "Y"}, {"answer", "N"}};
  EXPECT_EQ(FieldValue(fields, "form"), "t");
  // Neither the first nor the last value wins, and the caller sees the same empty result as for a
  // missing name.
  EXPECT_FALSE(FieldValue(fields, "answer").has_value());
  EXPECT_FALSE(FieldValue(fields, "missing").has_value());
}

TEST(CheckAnswer, KeepsWhatEachKindTakes) {
  const std::string longest(255, 'x');
  std::string longest_accented;
  // Each of these characters takes two bytes, so 510 bytes must pass: the limit of 255 counts
  // characters.
  for (int i = 0; i < 255; ++i) longest_accented += "\xC3\xA9";
  struct Case {
    QuestionType kind;
    std::string sent;
    std::string kept;
  };
  // The literal is broken after \x01 because a hex escape would otherwise take in the "c" that
  // follows.
  const Case cases[] = {
      {QuestionType::kYesNo, "Y", "Y"},
      {QuestionType::kYesNo, "N", "N"},
      {QuestionType::kPhoneNumber, " 555.123 45-67 ", "5551234567"},
      {QuestionType::kInput, "Zo\xC3\xAB", "Zo\xC3\xAB"},
      {QuestionType::kInput, longest, longest},
      {QuestionType::kInput, longest_accented, longest_accented},
      {QuestionType::kInput, "a\tb\x01" "c\x7F", "abc"},
      {QuestionType::kInput, "\t x \x01", "x"},  // controls go before the blanks are trimmed
      {QuestionType::kInput, "a\xC2\x85z", "az"},  // U+0085, a C1 control
      {QuestionType::kOptional, "", ""},
      {QuestionType::kOptional, "<script>", "<script>"},
      {QuestionType::kNone, "anything", ""},
  };
  for (const Case& c : cases) {
    const CheckedAnswer checked = CheckAnswer(c.kind, c.sent);
    EXPECT_TRUE(checked.ok) << KindOf(c.kind).name << " '" << c.sent << "'";
    EXPECT_EQ(checked.value, c.kept) << KindOf(c.kind).name << " '" << c.sent << "'";
  }
}

TEST(CheckAnswer, RefusesWithAMessage) {
  struct Case {
    QuestionType kind;
    std::string sent;
  };
  // Text that is empty once cleaned, such as a tab and a control, fails for kInput, though
  // kOptional takes an empty answer. The length limit and the UTF-8 check hold for both.
  const Case cases[] = {
      {QuestionType::kYesNo, ""},
      {QuestionType::kYesNo, "y"},
      {QuestionType::kYesNo, "Yes"},
      {QuestionType::kYesNo, "YN"},
      {QuestionType::kPhoneNumber, "\xD9\xA1\xD9\xA2\xD9\xA3" "4567890"},  // Arabic-Indic digits
      {QuestionType::kInput, ""},
      {QuestionType::kInput, "\t\x01"},
      {QuestionType::kInput, std::string(256, 'x')},
      {QuestionType::kOptional, std::string(256, 'x')},
      {QuestionType::kInput, "\xC3"},          // cut short
      {QuestionType::kInput, "\xC0\xAF"},      // overlong
      {QuestionType::kInput, "\xED\xA0\x80"},  // a surrogate
      {QuestionType::kOptional, "\xFF"},
  };
  for (const Case& c : cases) {
    const CheckedAnswer checked = CheckAnswer(c.kind, c.sent);
    EXPECT_FALSE(checked.ok) << KindOf(c.kind).name << " '" << c.sent << "'";
    EXPECT_FALSE(checked.message.empty()) << KindOf(c.kind).name << " '" << c.sent << "'";
  }
}

// What people type, through the form's check: kept as the table says, or
// refused with a message that names what is expected.
TEST(CheckAnswer, TypedAnswersAreNeverMisread) {
  for (const test::TypedAnswer& c : test::TypedAnswers()) {
    SCOPED_TRACE(std::string(KindOf(c.kind).name) + " '" + std::string(c.typed) + "'");
    const CheckedAnswer checked = CheckAnswer(c.kind, c.typed);
    EXPECT_EQ(checked.ok, c.kept.has_value());
    if (c.kept) {
      EXPECT_EQ(checked.value, *c.kept);
    } else {
      EXPECT_NE(checked.message.find(KindOf(c.kind).hint), std::string::npos) << checked.message;
      // Searching for an empty hint would succeed even in an empty message, so this is checked
      // separately.
      EXPECT_FALSE(checked.message.empty());
    }
  }
}

TEST(CheckAnswer, MessagesSayWhatIsExpected) {
  EXPECT_EQ(CheckAnswer(QuestionType::kDate, "1-2-2003").message,
            "Please type the date as month-day-year, for example 12-31-99.");
  // This date has the right shape but no such day exists, so it gets a message different from that
  // of a misshapen one.
  EXPECT_EQ(CheckAnswer(QuestionType::kDate, "02-30-90").message,
            "There is no such date. Please type it as month-day-year, for example 12-31-99.");
  EXPECT_EQ(CheckAnswer(QuestionType::kPhoneNumber, "555-1234").message,
            "Please type a phone number of 10 digits, for example 555-123-4567.");
  EXPECT_EQ(CheckAnswer(QuestionType::kInput, "   ").message, "Please type an answer.");
}

TEST(Tokens, AreRandomShapedAndHashedApart) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = NewToken();
    ASSERT_TRUE(IsTokenShaped(token)) << token;
    EXPECT_TRUE(seen.insert(token).second) << "a token came twice: " << token;
  }
  const std::string token = *seen.begin();
  EXPECT_EQ(TokenHash(token).size(), 64u);
  EXPECT_NE(TokenHash(token), FormToken(token));
  // The set is sorted and holds many tokens, so its first and last are two different ones.
  EXPECT_NE(FormToken(token), FormToken(*seen.rbegin()));
  // The last two are near misses: 32 characters ending in an exclamation mark, and 33 digits.
  for (std::string_view text : {"", "short", "0123456789012345678901234567890!",
                                "012345678901234567890123456789012"}) {
    EXPECT_FALSE(IsTokenShaped(text)) << text;
  }
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
}

}  // namespace
}  // namespace qx::web
