#pragma once
// Hexadecimal digits: the value of one, and bytes written as them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qx {

// The value (0..15) of a hexadecimal digit of either case.
std::optional<std::uint8_t> HexDigitValue(char c);

// bytes as two lower-case hexadecimal digits each, the high half first.
std::string HexOf(std::span<const unsigned char> bytes);

}  // namespace qx
