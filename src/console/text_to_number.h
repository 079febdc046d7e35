#pragma once
// Turning typed or stored text into a number.

#include <string_view>

namespace qx {

// All rules: the 128-character window, leading blanks, "&H"/"&O" numbers,
// decimal numbers with blanks skipped inside, type characters. Ends the
// program through FatalError with "Overflow" or "Type mismatch".
double TextToNumber(std::string_view text);

// The same for a save-file number field, which has already been cut out of
// the file: every rule but the 128-character window.
double FieldTextToNumber(std::string_view text);

// Rounds a double to single precision as a number held in a single-precision
// variable; "Overflow" through FatalError when it lies beyond that range.
float ToSingle(double value);

}  // namespace qx
