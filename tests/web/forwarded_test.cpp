// Who sent a request through a proxy: only a trusted peer's forwarded
// headers count, read from the right past every trusted proxy.

#include "web/forwarded.h"

#include <gtest/gtest.h>

namespace qx::web {
namespace {

TEST(TrustedProxies, TakeAddressesAndNetworksOnly) {
  TrustedProxies trusted;
  for (const char* good : {"127.0.0.1", "::1", "10.0.0.0/8", "192.0.2.128/25", "2001:db8::/32", "0.0.0.0/0"}) {
    EXPECT_TRUE(trusted.Add(good)) << good;
  }
  // A prefix may be as long as the address, 32 or 128 bits, so /33 and /129 are each one too many.
  // Add takes the whole text or nothing: a trailing blank or a letter after the number is enough
  // to refuse it.
  for (const char* bad : {"", "localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1",
                          "10.0.0.0/8x", "1.2.3", "[::1]", "10.0.0.1 "}) {
    EXPECT_FALSE(trusted.Add(bad)) << bad;
  }
  TrustedProxies some;
  ASSERT_TRUE(some.Add("192.0.2.128/25"));
  ASSERT_TRUE(some.Add("2001:db8::/32"));
  ASSERT_TRUE(some.Add("203.0.113.7"));
  const std::pair<const char*, bool> cases[] = {
      {"192.0.2.128", true},  {"192.0.2.255", true},   {"192.0.2.127", false},
      {"203.0.113.7", true},  {"203.0.113.8", false},  {"::ffff:203.0.113.7", true},
      {"2001:db8:ffff::1", true}, {"2001:db9::1", false}, {"not an address", false},
  };
  for (const auto& [address, trusted_one] : cases) EXPECT_EQ(some.Contains(address), trusted_one) << address;
  // The length is given because a view of the bare literal would end at the NUL: 11 characters of
  // address, the NUL and 4 more make 16.
  EXPECT_FALSE(IpAddress::Parse(std::string_view("203.0.113.7\0junk", 16))) << "a text with a NUL in it";
}

TEST(ClientOf, BelievesOnlyTrustedProxiesAndStopsAtTheFirstUntrustedHop) {
  TrustedProxies trusted;
  ASSERT_TRUE(trusted.Add("127.0.0.1"));
  ASSERT_TRUE(trusted.Add("10.0.0.0/8"));
  struct Case {
    const char* name;
    const char* peer;
    // Whether the peer's own connection uses TLS. It decides https when the headers are ignored or
    // name no scheme.
    bool tls;
    const char* forwarded_for;
    const char* forwarded_proto;
    const char* client;
    bool https;
  };
  const Case cases[] = {
      {"untrusted peer: headers ignored", "198.51.100.1", false, "192.0.2.1", "https", "198.51.100.1", false},
      {"untrusted peer over TLS", "198.51.100.1", true, "192.0.2.1", "http", "198.51.100.1", true},
      {"one proxy", "127.0.0.1", false, "192.0.2.1", "https", "192.0.2.1", true},
      {"no header: the proxy itself", "127.0.0.1", false, "", "", "127.0.0.1", false},
      {"a client's own claim left of it", "127.0.0.1", false, "6.6.6.6, 192.0.2.1", "http", "192.0.2.1", false},
      {"two trusted hops", "127.0.0.1", false, "192.0.2.1, 10.1.2.3", "https", "192.0.2.1", true},
      {"every hop trusted", "127.0.0.1", false, "10.0.0.9, 10.0.0.8", "", "10.0.0.9", false},
      {"headers joined", "127.0.0.1", false, "6.6.6.6,192.0.2.1,10.0.0.2", "", "192.0.2.1", false},
      {"blanks and tabs", "127.0.0.1", false, " \t192.0.2.1 \t", "", "192.0.2.1", false},
      {"empty elements", "127.0.0.1", false, ",,192.0.2.1,,", "", "192.0.2.1", false},
      {"with ports", "127.0.0.1", false, "192.0.2.1:4711", "", "192.0.2.1", false},
      {"IPv6 in brackets with a port", "127.0.0.1", false, "[2001:DB8::1]:4711", "", "2001:db8::1", false},
      {"IPv6 bare", "127.0.0.1", false, "2001:db8:0::1", "", "2001:db8::1", false},
      {"mapped IPv4", "::ffff:127.0.0.1", false, "::ffff:192.0.2.1", "", "192.0.2.1", false},
      {"garbage stops at the last trusted", "127.0.0.1", false, "192.0.2.1, unknown, 10.0.0.3", "", "10.0.0.3", false},
      {"garbage right away", "127.0.0.1", false, "unknown", "", "127.0.0.1", false},
      {"an injected line", "127.0.0.1", false, "192.0.2.1\r\nX: y", "", "127.0.0.1", false},
      {"a port out of shape", "127.0.0.1", false, "192.0.2.1:http", "", "127.0.0.1", false},
      {"IPv4 in brackets", "127.0.0.1", false, "[192.0.2.1]", "", "127.0.0.1", false},
      {"scheme in capitals", "127.0.0.1", false, "192.0.2.1", "HTTPS", "192.0.2.1", true},
      {"the nearest proxy's scheme", "127.0.0.1", true, "192.0.2.1", "https, http", "192.0.2.1", false},
      {"no scheme: the connection's", "127.0.0.1", true, "192.0.2.1", "", "192.0.2.1", true},
      {"another scheme is not https", "127.0.0.1", false, "192.0.2.1", "httpsx", "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    const ForwardedClient client = ClientOf(trusted, c.peer, c.tls, c.forwarded_for, c.forwarded_proto);
    EXPECT_EQ(client.address, c.client) << c.name;
    EXPECT_EQ(client.https, c.https) << c.name;
  }
  // With an empty list the loopback peer trusted above is a stranger: its own address and its tls
  // flag count, not the headers.
  const ForwardedClient nobody = ClientOf(TrustedProxies{}, "127.0.0.1", false, "192.0.2.1", "https");
  EXPECT_EQ(nobody.address, "127.0.0.1") << "no proxy trusted unless given";
  EXPECT_FALSE(nobody.https);
}

}  // namespace
}  // namespace qx::web
