#pragma once
// The field reader of the save file: bytes one at a time with a one-byte
// put-back, the end of the data at the physical end or the first Ctrl+Z, and
// the text and number fields built on them.

#include <string>

#include "storage/byte_source.h"

namespace qx {

class FieldReader {
 public:
  explicit FieldReader(ByteSource& source) : source_(source) {}

  // True when no byte is left before the end of the data; consumes nothing.
  bool AtEndOfData();
  // True when nothing but blanks is left before the end of the data, so that
  // no further field can be read; takes the blanks.
  bool AtEndOfFields();

  // One text field, quoted or not. "Input past end of file" through
  // FatalError when only blanks are left.
  std::string ReadTextField();

  // One number field, converted and held in single precision. "Input past
  // end of file", "Overflow" or "Type mismatch" through FatalError.
  float ReadNumberField();

 private:
  static constexpr int kEnd = -1;

  // The next byte of the data, or kEnd; the end, once met, stays met.
  int ReadByte();
  // Makes byte the next one ReadByte delivers.
  void PutBack(int byte);
  // The first byte that is not a blank; FatalError when the data ends first.
  int ReadFirstNonBlank();
  // After a CR that ended a field: takes an LF that follows, else puts the
  // byte back.
  void TakeLineFeedAfterCr();
  // After a closing quote or a blank that ended a field: skips blanks, then
  // takes a comma or a CR (with its LF) and puts anything else back.
  void TakeSeparatorAfterBlanks();

  std::string ReadQuotedText();
  std::string ReadUnquotedText(int first);

  ByteSource& source_;
  int put_back_ = kEnd;
  bool has_put_back_ = false;
  bool end_met_ = false;
};

}  // namespace qx
