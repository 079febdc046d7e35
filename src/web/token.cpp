/*
 * Makes random tokens, checks their shape and derives two digests from them, one for storage and
 * one for forms.
 */
#include "web/token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "answers/digest.h"
#include "survey/base64.h"

namespace qx::web {

std::string NewToken() {
  // 32 * 6 / 8 = 24 bytes, a multiple of three, so base64 gives exactly 32 characters without
  // padding.
  std::array<unsigned char, kTokenLength * 6 / 8> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked; the loop continues after those already filled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return survey::Base64(bytes, survey::Base64Alphabet::kUrlSafe);
}

bool IsTokenShaped(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  return std::all_of(text.begin(), text.end(), survey::IsUrlSafeBase64Digit);
}

std::string TokenHash(std::string_view token) { return answers::Sha256Hex(token); }

std::string FormToken(std::string_view token) {
  // The prefix makes this digest differ from TokenHash of the same token, so the stored hash
  // cannot serve as the form token.
  std::string input = "qxsurvey form\n";
  input += token;
  return answers::Sha256Hex(input);
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes of both, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qx::web
