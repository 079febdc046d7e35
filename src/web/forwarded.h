#pragma once
// Who sent a request that came through a reverse proxy. Only a connection
// from a proxy the server was told to trust (--trust-proxy) may say so, in
// the X-Forwarded-For and X-Forwarded-Proto headers that the proxy sets;
// from anyone else those headers are ignored, since a client can send any
// headers it likes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::web {

// A numeric IPv4 or IPv6 address, IPv4-mapped IPv6 addresses as IPv4.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;  // the first 4 bytes hold it

  // "192.0.2.1", "2001:db8::1"; nothing for anything else.
  static std::optional<IpAddress> Parse(std::string_view text);
  // The address in its shortest form ("2001:db8::1").
  std::string Text() const;
};

// The addresses and networks of the proxies in front of the server.
class TrustedProxies {
 public:
  // An address ("127.0.0.1", "::1") or a network ("10.0.0.0/8",
  // "2001:db8::/32"); false for any other text.
  bool Add(std::string_view text);
  bool empty() const { return networks_.empty(); }
  bool Contains(const IpAddress& address) const;
  bool Contains(std::string_view address) const;

 private:
  struct Network {
    IpAddress base;
    int bits = 0;
  };
  std::vector<Network> networks_;
};

struct ForwardedClient {
  std::string address;  // numeric, as IpAddress::Text writes it
  bool https = false;
};

// The client and scheme of a request over a connection from peer (https
// when the connection itself is TLS). From a trusted peer: the right-most
// address of X-Forwarded-For that is not itself a trusted proxy (each proxy
// appends the address it was reached from, so what stands left of the
// first untrusted one is the client's to make up), and the scheme of the
// last X-Forwarded-Proto value. forwarded_for holds every
// X-Forwarded-For header of the request, joined with commas in their
// order; an element that is not an address stops the walk at the last
// trusted one. From any other peer, the peer and the connection's scheme.
ForwardedClient ClientOf(const TrustedProxies& trusted, std::string_view peer, bool tls,
                         std::string_view forwarded_for, std::string_view forwarded_proto);

}  // namespace qx::web
