#pragma once
// How numbers look on screen and in the save file.

#include <string>

namespace qx {

// The number display form: sign place ("-" or a blank), at most 7
// significant digits, a trailing blank. 3 gives " 3 ", 0.5 gives " .5 ",
// 12345678 gives " 1.234568E+07 ".
std::string FormatNumber(float value);

// The same without the trailing blank and without the blank in the sign
// place: 3 gives "3", -1 gives "-1".
std::string FileNumberForm(float value);

}  // namespace qx
