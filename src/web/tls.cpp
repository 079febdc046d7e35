/*
 * Loads a PEM chain and key into a Pair, checks that they belong together, and hands the current
 * Pair to GnuTLS at each handshake. Attach stores the TlsCertificate in the session, and Retrieve,
 * the function Callback returns, finds it there. Reload builds a new Pair first, then swaps it in
 * and moves the old one to the retired list. One mutex guards the current and retired pairs, which
 * Retrieve, Reload and Fingerprint may touch from different threads.
 */
#include "web/tls.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "answers/digest.h"
#include "system/read_file.h"

namespace qx::web {

namespace {

// A chain longer than this, or a file larger, is no certificate of ours.
constexpr unsigned kLongestChain = 16;
constexpr std::size_t kLargestFile = 1024 * 1024;

// How long a replaced pair is kept for the handshakes that began with it:
// longer than any connection may take to send its headers.
constexpr std::chrono::hours kRetiredKept{2};

std::string ReadPem(const std::string& what, const std::string& path) {
  std::string bytes;
  const int error = sys::ReadSmallFile(path, kLargestFile, bytes);
  if (error == EFBIG) throw TlsError(what + " " + path + " is too large to be one");
  if (error != 0) throw TlsError("cannot read the " + what + " " + path + ": " + std::strerror(error));
  return bytes;
}

// The datum borrows the string's memory: the string must outlive it and not be resized meanwhile.
gnutls_datum_t Datum(std::string& bytes) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(bytes.data()),
                        static_cast<unsigned>(bytes.size())};
}

// The public key as DER, to compare a certificate's with a private key's.
std::string PublicKeyBytes(gnutls_pubkey_t key) {
  // GnuTLS allocates the output, so it is copied and freed here. A failure gives an empty string,
  // which Read refuses for the key.
  gnutls_datum_t out{};
  if (gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &out) != GNUTLS_E_SUCCESS) return {};
  std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return bytes;
}

}  // namespace

// One certificate chain and its key, as the library takes them.
struct TlsCertificate::Pair {
  std::array<gnutls_pcert_st, kLongestChain> chain{};
  // Counts the entries of chain that are initialised, and the destructor releases just those. It
  // stays 0 until the import has succeeded, so a Pair dropped by an exception in Read is released
  // correctly at whichever step it stopped.
  unsigned length = 0;
  gnutls_privkey_t key = nullptr;

  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    for (unsigned i = 0; i < length; ++i) gnutls_pcert_deinit(&chain[i]);
    if (key != nullptr) gnutls_privkey_deinit(key);
  }

  // Returns a complete, matching pair or throws; no caller sees a half-filled one.
  static std::unique_ptr<Pair> Read(const std::string& certificate_file, const std::string& key_file) {
    std::string certificate = ReadPem("certificate", certificate_file);
    std::string key_text = ReadPem("key", key_file);
    auto pair = std::make_unique<Pair>();

    // Goes in as the room in chain and comes back as the number of certificates read.
    unsigned length = kLongestChain;
    const gnutls_datum_t certificate_datum = Datum(certificate);
    int result = gnutls_pcert_list_import_x509_raw(pair->chain.data(), &length, &certificate_datum,
                                                   GNUTLS_X509_FMT_PEM, 0);
    if (result < 0 || length == 0) {
      throw TlsError("the certificate " + certificate_file + " cannot be used: " +
                     (result < 0 ? gnutls_strerror(result) : "it holds no certificate"));
    }
    pair->length = length;

    if (gnutls_privkey_init(&pair->key) != GNUTLS_E_SUCCESS) throw TlsError("out of memory for a key");
    const gnutls_datum_t key_datum = Datum(key_text);
    result = gnutls_privkey_import_x509_raw(pair->key, &key_datum, GNUTLS_X509_FMT_PEM, nullptr, 0);
    std::fill(key_text.begin(), key_text.end(), '\0');
    if (result < 0) {
      throw TlsError("the key " + key_file + " cannot be used: " + gnutls_strerror(result) +
                     " (a PEM private key without a passphrase is needed)");
    }

    gnutls_pubkey_t of_key = nullptr;
    if (gnutls_pubkey_init(&of_key) != GNUTLS_E_SUCCESS) throw TlsError("out of memory for a key");
    // Derives the public half from the private key, so that both sides can be compared as DER
    // bytes.
    const bool derived = gnutls_pubkey_import_privkey(of_key, pair->key, 0, 0) == GNUTLS_E_SUCCESS;
    const std::string key_public = derived ? PublicKeyBytes(of_key) : std::string();
    gnutls_pubkey_deinit(of_key);
    // The first certificate of the chain is the server's own, the one the key must match. The test
    // for empty matters: if both exports failed, two empty strings would compare equal.
    if (key_public.empty() || key_public != PublicKeyBytes(pair->chain[0].pubkey)) {
      throw TlsError("the key " + key_file + " is not the key of the certificate " + certificate_file);
    }
    return pair;
  }
};

// What the library calls.
struct TlsCallbacks {
  // The pair in use for a handshake of a session that Attach gave a
  // certificate. It stays valid past the handshake: a pair replaced is
  // kept for hours (kRetiredKept).
  static int Retrieve(gnutls_session_t session, const gnutls_datum_t* /*issuers*/, int /*issuer_count*/,
                      const gnutls_pk_algorithm_t* /*algorithms*/, int /*algorithm_count*/,
                      gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key) {
    const auto* served = static_cast<const TlsCertificate*>(gnutls_session_get_ptr(session));
    // Without an attached certificate there is no pair to offer, and a negative result makes the
    // handshake fail.
    if (served == nullptr) return -1;
    // The lock covers only the copying of three pointers. They stay good after it because a reload
    // moves ownership of the Pair, not the Pair itself, which keeps its place on the heap.
    std::lock_guard<std::mutex> lock(served->mutex_);
    TlsCertificate::Pair& pair = *served->current_;
    *chain = pair.chain.data();
    *length = pair.length;
    *key = pair.key;
    return 0;
  }
};

// Reads through the members, as the parameters have been moved from by then. This relies on
// current_ being declared after both file names.
TlsCertificate::TlsCertificate(std::string certificate_file, std::string key_file)
    : certificate_file_(std::move(certificate_file)), key_file_(std::move(key_file)),
      current_(Pair::Read(certificate_file_, key_file_)) {}

// Defined here because destroying the unique_ptr members needs the full definition of Pair.
TlsCertificate::~TlsCertificate() = default;

void TlsCertificate::Reload() {
  // Reading comes before the lock: a bad file throws with nothing changed, and handshakes do not
  // wait for the disk.
  std::unique_ptr<Pair> next = Pair::Read(certificate_file_, key_file_);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Old pairs go only when a reload succeeds: one replaced at 10:00 survives a reload at 11:30 and
  // goes at one at 12:30.
  std::erase_if(retired_, [&](const Retired& old) { return now - old.since > kRetiredKept; });
  retired_.push_back(Retired{std::move(current_), now});
  current_ = std::move(next);
}

std::string TlsCertificate::Fingerprint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const gnutls_datum_t& der = current_->chain[0].cert;
  return answers::Sha256Hex(std::string_view(reinterpret_cast<const char*>(der.data), der.size));
}

void* TlsCertificate::Callback() {
  // The typed pointer lets the compiler check Retrieve's signature before the cast to void* hides
  // it.
  gnutls_certificate_retrieve_function2* callback = &TlsCallbacks::Retrieve;
  return reinterpret_cast<void*>(callback);
}

// The session keeps a bare pointer, so this object must outlive each session attached to it.
void TlsCertificate::Attach(void* session) {
  gnutls_session_set_ptr(static_cast<gnutls_session_t>(session), this);
}

}  // namespace qx::web
