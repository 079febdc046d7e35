/*
 * Makes random tokens, checks their shape, and derives from a token the hash and the form token,
 * both as SHA-256 in hex.
 */
#include "web/token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "answers/digest.h"

namespace qx::web {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string NewToken() {
  // Each character carries 6 bits, so 4 characters take 3 bytes; kTokenLength must be a multiple
  // of 4.
  std::array<unsigned char, kTokenLength * 6 / 8> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May return fewer bytes than asked or be interrupted by a signal, hence the loop.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  token.reserve(kTokenLength);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes 0, 0, 1 form the group 1 and give "AAAB".
    const unsigned group = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) token += kAlphabet[(group >> shift) & 0x3Fu];
  }
  return token;
}

bool IsTokenShaped(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  for (char c : text) {
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string TokenHash(std::string_view token) { return answers::Sha256Hex(token); }

std::string FormToken(std::string_view token) {
  // The prefix keeps this value different from TokenHash of the same token.
  std::string input = "qxsurvey form\n";
  input += token;
  return answers::Sha256Hex(input);
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Takes the same time wherever the first difference lies, unlike ==.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qx::web
