#include "storage/field_reader.h"

#include "console/fatal.h"
#include "console/text_to_number.h"

namespace qx {

namespace {

constexpr int kBlank = 0x20;
constexpr int kComma = 0x2C;
constexpr int kQuote = 0x22;
constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kNul = 0x00;
constexpr int kCtrlZ = 0x1A;

}  // namespace

int FieldReader::ReadByte() {
  if (has_put_back_) {
    has_put_back_ = false;
    return put_back_;
  }
  if (end_met_) return kEnd;
  const int byte = source_.Next();
  if (byte < 0 || byte == kCtrlZ) {
    end_met_ = true;
    return kEnd;
  }
  return byte;
}

void FieldReader::PutBack(int byte) {
  if (byte == kEnd) return;  // the end stays met on its own
  put_back_ = byte;
  has_put_back_ = true;
}

bool FieldReader::AtEndOfData() {
  const int byte = ReadByte();
  if (byte == kEnd) return true;
  PutBack(byte);
  return false;
}

bool FieldReader::AtEndOfFields() {
  int byte = ReadByte();
  while (byte == kBlank) byte = ReadByte();
  if (byte == kEnd) return true;
  PutBack(byte);
  return false;
}

int FieldReader::ReadFirstNonBlank() {
  int byte = ReadByte();
  while (byte == kBlank) byte = ReadByte();
  if (byte == kEnd) FatalError(Error::kInputPastEndOfFile);
  return byte;
}

void FieldReader::TakeLineFeedAfterCr() {
  const int byte = ReadByte();
  if (byte != kLf) PutBack(byte);
}

void FieldReader::TakeSeparatorAfterBlanks() {
  int byte = ReadByte();
  while (byte == kBlank) byte = ReadByte();
  if (byte == kComma) return;
  if (byte == kCr) {
    TakeLineFeedAfterCr();
    return;
  }
  PutBack(byte);
}

std::string FieldReader::ReadTextField() {
  const int first = ReadFirstNonBlank();
  if (first == kQuote) return ReadQuotedText();
  return ReadUnquotedText(first);
}

std::string FieldReader::ReadQuotedText() {
  std::string value;
  for (;;) {
    const int byte = ReadByte();
    if (byte == kEnd) return value;  // no closing quote: the field just ends
    if (byte == kQuote) break;
    if (byte != kNul) value.push_back(static_cast<char>(byte));
  }
  TakeSeparatorAfterBlanks();
  return value;
}

std::string FieldReader::ReadUnquotedText(int first) {
  std::string kept;
  bool after_lf = false;  // the previous byte was an LF
  for (int byte = first; byte != kEnd; byte = ReadByte()) {
    if (byte == kComma) break;
    if (byte == kCr) {
      if (after_lf) {
        // An LF and the CR right after it neither end the field nor stay in it.
        after_lf = false;
        continue;
      }
      TakeLineFeedAfterCr();
      break;
    }
    after_lf = byte == kLf;
    if (byte == kLf || byte == kNul) continue;
    kept.push_back(static_cast<char>(byte));
  }

  // Trimmed in place: a field may be very long, so no second copy of it.
  const std::size_t begin = kept.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  if (kept[begin] == static_cast<char>(kQuote)) {
    // A quoted value inside the kept bytes: up to the next quote, or their end.
    const std::size_t close = kept.find(static_cast<char>(kQuote), begin + 1);
    if (close != std::string::npos) kept.resize(close);
    kept.erase(0, begin + 1);
    return kept;
  }
  kept.resize(kept.find_last_not_of(' ') + 1);
  kept.erase(0, begin);
  return kept;
}

float FieldReader::ReadNumberField() {
  std::string text;
  bool after_lf = false;  // the previous byte was an LF
  for (int byte = ReadFirstNonBlank(); byte != kEnd; byte = ReadByte()) {
    if (byte == kComma) break;
    if (byte == kBlank) {
      TakeSeparatorAfterBlanks();
      break;
    }
    if (byte == kCr) {
      if (after_lf) {
        after_lf = false;
        continue;
      }
      TakeLineFeedAfterCr();
      break;
    }
    after_lf = byte == kLf;
    if (byte != kNul) text.push_back(static_cast<char>(byte));
  }
  return ToSingle(FieldTextToNumber(text));
}

}  // namespace qx
