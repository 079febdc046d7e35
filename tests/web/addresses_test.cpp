// The addresses a server prints links for.

#include "web/addresses.h"

#include <gtest/gtest.h>

#include "web/forwarded.h"

namespace qx::web {
namespace {

TEST(Addresses, LoopbackIsTheMachinesOwn) {
  for (const char* own : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopback(own)) << own;
  for (const char* other : {"0.0.0.0", "::", "192.0.2.1", "128.0.0.1", "::2", "x"}) {
    EXPECT_FALSE(IsLoopback(other)) << other;
  }
}

TEST(Addresses, EveryInterfacesAddressBecomesTheMachinesReachableOnes) {
  EXPECT_EQ(ReachableAddresses("192.0.2.10"), std::vector<std::string>{"192.0.2.10"});
  EXPECT_EQ(ReachableAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  // What is found depends on the machine, so each address is checked for its properties instead of
  // against a list, and an empty result passes.
  for (const bool v4 : {true, false}) {
    const std::vector<std::string> found = ReachableAddresses(v4 ? "0.0.0.0" : "::");
    for (const std::string& address : found) {
      const std::optional<IpAddress> parsed = IpAddress::Parse(address);
      ASSERT_TRUE(parsed) << address;
      EXPECT_EQ(parsed->v4, v4) << address;
      EXPECT_FALSE(IsLoopback(address)) << address;
      EXPECT_FALSE(address.starts_with("fe80:")) << "link-local: " << address;
      EXPECT_EQ(std::count(found.begin(), found.end(), address), 1) << address;
    }
  }
}

// The brackets keep the colons of an IPv6 address apart from the one before the port.
TEST(Addresses, LinksBracketIpv6) {
  EXPECT_EQ(LinkTo(false, "192.0.2.10", 8080), "http://192.0.2.10:8080/");
  EXPECT_EQ(LinkTo(true, "2001:db8::1", 8443), "https://[2001:db8::1]:8443/");
}

}  // namespace
}  // namespace qx::web
