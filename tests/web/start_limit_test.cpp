// The bound on responses begun per address: the bucket, its refill, and
// which addresses count as one.

#include "web/start_limit.h"

#include <gtest/gtest.h>

namespace qx::web {
namespace {

using namespace std::chrono_literals;

TEST(StartLimit, ABucketPerAddressFillsAgainOverAMinute) {
  StartLimit limit(2);
  // The time is passed in, so a minute of refill is tested without sleeping.
  const auto t0 = StartLimit::Clock::time_point{} + 1000h;
  EXPECT_EQ(limit.Allows("10.0.0.1", t0), 0);
  EXPECT_EQ(limit.Take("10.0.0.1", t0), 0);
  EXPECT_EQ(limit.Take("10.0.0.1", t0), 0);
  EXPECT_EQ(limit.Allows("10.0.0.1", t0), 30) << "one start every 30 s";
  // A start comes back every 60 / 2 = 30 s; 10 s have passed, so 20 remain. The refused call takes
  // nothing, as the one at 30 s succeeds.
  EXPECT_EQ(limit.Take("10.0.0.1", t0 + 10s), 20);
  EXPECT_EQ(limit.Take("10.0.0.2", t0), 0) << "another address has its own";
  EXPECT_EQ(limit.Take("10.0.0.1", t0 + 30s), 0);
  EXPECT_EQ(limit.Take("10.0.0.1", t0 + 30s), 30);
  // Long after, the bucket is full again (and forgotten).
  EXPECT_EQ(limit.Take("10.0.0.1", t0 + 1h), 0);
  EXPECT_EQ(limit.Take("10.0.0.1", t0 + 1h), 0);

  // A limit of 0 means no bound.
  StartLimit none(0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(none.Take("10.0.0.1", t0), 0);
}

TEST(StartLimit, AnIpv6AddressCountsByItsNetwork) {
  // The first four groups, 64 bits, make the key, so one network shares a bucket. IPv4 addresses
  // count whole.
  EXPECT_EQ(StartLimit::KeyOf("2001:db8:1:2::1"), StartLimit::KeyOf("2001:db8:1:2:ffff::9"));
  EXPECT_NE(StartLimit::KeyOf("2001:db8:1:2::1"), StartLimit::KeyOf("2001:db8:1:3::1"));
  EXPECT_EQ(StartLimit::KeyOf("192.0.2.7"), "192.0.2.7");
  EXPECT_NE(StartLimit::KeyOf("192.0.2.7"), StartLimit::KeyOf("192.0.2.8"));
  StartLimit limit(1);
  const auto t0 = StartLimit::Clock::time_point{} + 1000h;
  EXPECT_EQ(limit.Take("2001:db8:1:2::1", t0), 0);
  // The only start went to the other address of this network.
  EXPECT_GT(limit.Take("2001:db8:1:2::2", t0), 0);
}

}  // namespace
}  // namespace qx::web
