/*
 * Counts starts per address in buckets that refill with elapsed time, worked out on reading, so no
 * timer runs. Allows and Take both key the address through KeyOf and read its bucket under one
 * mutex. Only Take changes buckets: it first sweeps out the long idle ones, then spends a start.
 */
#include "web/start_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

namespace qx::web {

namespace {

constexpr std::chrono::seconds kMinute{60};

}  // namespace

// Zeroes the low 8 bytes, so 2001:db8:1:2:3::9 gives 2001:db8:1:2::/64. Text that inet_pton
// rejects comes back unchanged.
std::string StartLimit::KeyOf(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char shown[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &v6, shown, sizeof shown) != nullptr) return std::string(shown) + "/64";
  }
  return text;
}

// At 6 a minute, 1 start left and 10 s gone give 1 + 1 = 2, capped at per_minute_.
double StartLimit::Refilled(const Bucket& bucket, Clock::time_point now) const {
  const double minutes = std::chrono::duration<double>(now - bucket.at) / kMinute;
  return std::min<double>(per_minute_, bucket.starts + minutes * per_minute_);
}

// Expects starts below 1 and a nonzero rate: at 3 a minute, 0.5 left means 10 s. The floor of 1
// keeps a tiny shortfall from giving 0, which means allowed.
std::int64_t StartLimit::WaitFor(double starts) const {
  const double missing = 1.0 - starts;
  // (Less a hair, so that a wait of exactly 20 s is not rounded to 21.)
  const double seconds = std::ceil(missing * 60.0 / per_minute_ - 1e-6);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds));
}

std::int64_t StartLimit::Allows(std::string_view address, Clock::time_point now) const {
  if (per_minute_ == 0) return 0;
  const std::string key = KeyOf(address);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = buckets_.find(key);
  if (found == buckets_.end()) return 0;
  const double starts = Refilled(found->second, now);
  return starts >= 1.0 ? 0 : WaitFor(starts);
}

std::int64_t StartLimit::Take(std::string_view address, Clock::time_point now) {
  if (per_minute_ == 0) return 0;
  const std::string key = KeyOf(address);
  std::lock_guard<std::mutex> lock(mutex_);
  Forget(now);
  auto [found, added] = buckets_.try_emplace(key, Bucket{static_cast<double>(per_minute_), now});
  Bucket& bucket = found->second;
  const double starts = added ? bucket.starts : Refilled(bucket, now);
  // A refusal leaves the bucket as it was, so asking too early neither costs a start nor delays
  // the refill.
  if (starts < 1.0) return WaitFor(starts);
  bucket.starts = starts - 1.0;
  bucket.at = now;
  return 0;
}

// A bucket that has filled up again is as good as none.
void StartLimit::Forget(Clock::time_point now) {
  // Runs under Take's lock, sweeping at most once a minute; 60 s refill even an empty bucket.
  if (now - swept_ < kMinute) return;
  swept_ = now;
  std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.at >= kMinute; });
}

}  // namespace qx::web
