// HTTPS through the real server with certificates that openssl makes, and
// a TLS client of OpenSSL's: the versions spoken, the headers and cookies
// over it, a certificate read again, and the files it refuses.

#include "web/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/hex.h"
#include "server_fixture.h"
#include "support/temp_folder.h"

namespace qx::web::testing {
namespace {

// A certificate for 127.0.0.1 and its key, made by the openssl command.
struct Pair {
  std::string certificate;
  std::string key;
};

// Builds `name`.crt and `name`.key in the folder, so "old" gives old.crt and old.key. The name
// goes into the subject unquoted and must be one plain word. Each call makes a fresh key, so two
// pairs never share a fingerprint, and a repeated name overwrites the earlier files. A failed
// command is recorded as a test failure, but the paths are still returned.
Pair MakePair(const test::TempFolder& folder, const std::string& name) {
  const Pair pair{folder / (name + ".crt"), folder / (name + ".key")};
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                              "-subj /CN=" + name + " -addext subjectAltName=IP:127.0.0.1 -keyout '" + pair.key +
                              "' -out '" + pair.certificate + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pair;
}

bool HaveOpenssl() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// One TLS connection of OpenSSL's, at the versions given.
class TlsClient {
 public:
  // The outcome of the handshake is stored, not asserted, because some tests expect a refusal.
  // SSL_connect is tried only when the TCP connection stands. Giving the same minimum and maximum
  // pins the client to one version.
  TlsClient(std::uint16_t port, int min_version, int max_version) : tcp_(port) {
    context_ = SSL_CTX_new(TLS_client_method());
    // Old versions must be offered for the server to be the one that refuses.
    SSL_CTX_set_security_level(context_, 0);
    // This list governs TLS 1.2 and older; the TLS 1.3 suites are configured separately and keep
    // their defaults.
    SSL_CTX_set_cipher_list(context_, "ALL:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context_, min_version);
    SSL_CTX_set_max_proto_version(context_, max_version);
    ssl_ = SSL_new(context_);
    // The SSL object borrows the descriptor without owning it: closing the socket stays with tcp_,
    // which is destroyed only after the destructor body has freed ssl_.
    SSL_set_fd(ssl_, tcp_.fd());
    handshake_ = tcp_.connected() && SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool handshake() const { return handshake_; }
  std::string version() const { return SSL_get_version(ssl_); }

  // The SHA-256 of the server's certificate, in hexadecimal.
  std::string Fingerprint() const {
    // The get1 call hands over a reference of its own, which X509_free below must release. Without
    // a peer certificate, as after a refused handshake, the result is an empty string.
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr) return {};
    // The buffer has room for the largest digest OpenSSL knows; SHA-256 sets length to 32, and
    // only those bytes are turned into hexadecimal.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    return HexOf(std::span<const unsigned char>(digest, length));
  }

  // Sends a request and reads one whole response (headers and a
  // Content-Length body).
  std::string Exchange(std::string_view request) {
    // An empty result means that nothing was sent, so a status check on it fails instead of the
    // read below waiting for a reply.
    if (!handshake_ || SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return {};
    std::string response;
    char buffer[16384];
    for (;;) {
      const std::size_t end = response.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string length = HeaderOf(response, "Content-Length");
        // With the blank line found at 100 and a Content-Length of 50, the response is whole at
        // 100 + 4 + 50 = 154 bytes. A response without the header counts as having no body.
        // Stopping at the length, not at the close, lets the same connection carry another
        // request.
        if (response.size() >= end + 4 + (length.empty() ? 0 : std::stoul(length))) return response;
      }
      const int got = SSL_read(ssl_, buffer, sizeof buffer);
      // The peer closed or the read failed: whatever came so far is returned, possibly cut short,
      // and left to the caller's checks.
      if (got <= 0) return response;
      response.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  Client tcp_;  // the connection under it
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshake_ = false;
};

class TlsTest : public ServerTest {
 protected:
  // A skip here returns before the base fixture is set up, and GoogleTest then leaves out the test
  // body.
  void SetUp() override {
    if (!HaveOpenssl()) GTEST_SKIP() << "the openssl command is not installed (./x test installs it)";
    ServerTest::SetUp();
  }
  test::TempFolder certificates_;
};

TEST_F(TlsTest, SpeaksTls12And13OnlyWithStrictTransportAndSecureCookies) {
  const Pair pair = MakePair(certificates_, "first");
  ServerOptions options;
  // The test keeps a shared pointer to the very object the server uses, so it can compare the
  // fingerprint a client sees with the one loaded.
  options.tls = std::make_shared<TlsCertificate>(pair.certificate, pair.key);
  StartServer(Small(), options);

  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    TlsClient client(server_->port(), version, version);
    ASSERT_TRUE(client.handshake()) << version;
    EXPECT_EQ(client.Fingerprint(), options.tls->Fingerprint());
    const std::string page = client.Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(StatusOf(page), 200) << client.version() << page;
    EXPECT_EQ(HeaderOf(page, "Strict-Transport-Security"), kStrictTransportSecurity);
    // Second request on the same TLS connection; the start of a response is where the cookie is
    // set, so its Secure attribute is checked here.
    const std::string begun = client.Exchange(PostForm("/start", "", ""));
    EXPECT_EQ(StatusOf(begun), 303);
    EXPECT_NE(HeaderOf(begun, "Set-Cookie").find("; Secure"), std::string::npos) << begun;
  }
  for (const int old : {TLS1_VERSION, TLS1_1_VERSION}) {
    // Only the old version is offered, so the server has nothing newer to settle on and the
    // handshake must fail.
    TlsClient client(server_->port(), old, old);
    EXPECT_FALSE(client.handshake()) << "TLS " << old << " was taken";
  }
  // Plain HTTP on the TLS port gets no page.
  Client plain(server_->port());
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::string reply;
  plain.ReadUntilClosed(reply, 2000ms);
  // The reply may be empty or an error of some kind; only a successful page is ruled out.
  EXPECT_FALSE(reply.starts_with("HTTP/1.1 200")) << reply;
}

TEST_F(TlsTest, ACertificateReadAgainServesNewConnectionsAndAFailedReadKeepsTheOld) {
  const Pair pair = MakePair(certificates_, "old");
  ServerOptions options;
  options.tls = std::make_shared<TlsCertificate>(pair.certificate, pair.key);
  StartServer(Small(), options);
  // Opened before the files change and held open, to show later that a reload leaves existing
  // connections working.
  TlsClient before(server_->port(), TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(before.handshake());
  const std::string old_print = before.Fingerprint();

  // Renewed: the new pair written over the old files.
  const Pair renewed = MakePair(certificates_, "renewed");
  // Both files are replaced before the reload is asked for, since a certificate beside another
  // pair's key is refused, as the end of this test shows.
  std::filesystem::copy_file(renewed.certificate, pair.certificate, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.key, pair.key, std::filesystem::copy_options::overwrite_existing);
  server_->ReloadCertificate();
  // Read through the pointer given to the server at the start, so the reload has to renew that
  // same object in place.
  const std::string new_print = options.tls->Fingerprint();
  EXPECT_NE(new_print, old_print);
  TlsClient after(server_->port(), TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(after.handshake());
  EXPECT_EQ(after.Fingerprint(), new_print);
  EXPECT_EQ(StatusOf(before.Exchange("GET / HTTP/1.1\r\nHost: t\r\n\r\n")), 200) << "an open connection goes on";

  // A half-written file fails to load: the pair in use stays.
  std::ofstream(pair.certificate, std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nMIIB\n";
  EXPECT_THROW(server_->ReloadCertificate(), TlsError);
  // The renewed certificate is put back whole and only the key is foreign. Both files can be read
  // by themselves, which leaves the mismatch as the one reason to refuse.
  std::filesystem::copy_file(MakePair(certificates_, "other").key, pair.key,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.certificate, pair.certificate, std::filesystem::copy_options::overwrite_existing);
  EXPECT_THROW(server_->ReloadCertificate(), TlsError) << "a key that is not the certificate's";
  TlsClient later(server_->port(), TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(later.handshake());
  // After two failed reloads a new client must still get the renewed certificate, neither the
  // first one nor a broken one.
  EXPECT_EQ(later.Fingerprint(), new_print);
}

// Runs a table of bad pairs through the constructor and looks in each error for the words that
// tell an operator which file is wrong and why.
TEST(TlsCertificate, RefusesWhatItCannotUseAndSaysWhy) {
  if (!HaveOpenssl()) GTEST_SKIP() << "the openssl command is not installed (./x test installs it)";
  test::TempFolder folder;
  const Pair good = MakePair(folder, "good");
  const Pair other = MakePair(folder, "other");
  const std::string missing = folder / "missing.pem";
  const std::string junk = folder / "junk.pem";
  std::ofstream(junk) << "not a certificate\n";
  const std::string encrypted = folder / "encrypted.key";
  ASSERT_EQ(std::system(("openssl pkey -in '" + good.key + "' -aes256 -passout pass:secret -out '" + encrypted +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  // `name` labels a failure in the output, while `says` is a fragment that has to occur somewhere
  // in the error's text, not the whole of it.
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string says;
  };
  // Nearly every row pairs one bad file with a good one, so the message can be tied to the bad
  // half. The paths in the expected text check that the right file is named.
  const Case cases[] = {
      {"a missing certificate", missing, good.key, "cannot read the certificate " + missing},
      {"a missing key", good.certificate, missing, "cannot read the key " + missing},
      {"a folder", folder.path().string(), good.key, "cannot read the certificate"},
      {"no certificate in it", junk, good.key, "the certificate " + junk + " cannot be used"},
      {"a key in place of the certificate", good.key, good.key, "cannot be used"},
      {"no key in it", good.certificate, junk, "the key " + junk + " cannot be used"},
      {"a key with a passphrase", good.certificate, encrypted, "without a passphrase"},
      {"another certificate's key", good.certificate, other.key,
       "the key " + other.key + " is not the key of the certificate " + good.certificate},
  };
  for (const Case& c : cases) {
    try {
      // The failure line after this is reached only if the constructor accepts the pair. An
      // exception of another type is not caught here and fails the test.
      TlsCertificate certificate(c.certificate, c.key);
      ADD_FAILURE() << c.name << ": taken";
    } catch (const TlsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // The good pair must load, or the refusals above would prove nothing about the bad files.
  EXPECT_NO_THROW(TlsCertificate(good.certificate, good.key));
}

}  // namespace
}  // namespace qx::web::testing
