#pragma once
// How many responses one client address may begin a minute. Each address
// (an IPv6 one by its /64 network, which one subscriber holds whole) has a
// bucket of per_minute starts that fills again at per_minute a minute, so a
// class beginning together is never held up while one client beginning
// without end gets a start every 60 / per_minute seconds. Only addresses
// that began something recently are remembered.
//
// The address is the one value the limit reads, whatever it came from.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qx::web {

class StartLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // per_minute 0: no bound.
  explicit StartLimit(unsigned per_minute) : per_minute_(per_minute) {}

  // 0 when address may begin one more now; else the seconds to wait.
  // Allows only looks; Take counts the start when it is allowed.
  std::int64_t Allows(std::string_view address, Clock::time_point now) const;
  std::int64_t Take(std::string_view address, Clock::time_point now);

  // The key an address is counted under: an IPv4 address as it is, an IPv6
  // one as its first 64 bits; a text that is neither, as it is.
  static std::string KeyOf(std::string_view address);

 private:
  struct Bucket {
    double starts = 0;  // starts left
    Clock::time_point at;
  };
  double Refilled(const Bucket& bucket, Clock::time_point now) const;
  std::int64_t WaitFor(double starts) const;
  void Forget(Clock::time_point now);

  unsigned per_minute_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point swept_;
};

}  // namespace qx::web
