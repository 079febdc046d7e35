#pragma once
// Tokens that tie a browser (or an invitation link) to one response: 192
// bits from the system's random source, written in the URL-safe base64
// alphabet (32 characters). The database keeps only a token's SHA-256.

#include <string>
#include <string_view>

namespace qx::web {

inline constexpr std::size_t kTokenLength = 32;

// A new token from getrandom(2). Throws std::system_error when the system
// has no randomness to give.
std::string NewToken();

// Whether text has the shape of a token (32 characters of A-Z a-z 0-9 - _);
// anything else is refused before it reaches the database.
bool IsTokenShaped(std::string_view text);

// What the database keeps for a token: the hex SHA-256 of it.
std::string TokenHash(std::string_view token);

// The token every form of the response carries (against cross-site form
// posts): derived from the response's token, so it needs no storage, and
// telling nothing about the token itself.
std::string FormToken(std::string_view token);

// Compares two texts in time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace qx::web
