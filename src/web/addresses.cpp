/*
 * Turns the address a server listens on into addresses and links for other devices. A wildcard is
 * expanded by walking the system's interface list. Each candidate is put in text form, which
 * serves both the loopback test and the search for duplicates.
 */
#include "web/addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "web/forwarded.h"

namespace qx::web {

bool IsLoopback(std::string_view address) {
  const std::optional<IpAddress> parsed = IpAddress::Parse(address);
  if (!parsed) return false;
  if (parsed->v4) return parsed->bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return parsed->bytes == kLoopback;
}

std::vector<std::string> ReachableAddresses(std::string_view address) {
  const bool any_v4 = address == "0.0.0.0";
  const bool any_v6 = address == "::";
  if (!any_v4 && !any_v6) return {std::string(address)};
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may come without an address, so the pointer is tested before the family is read
    // through it.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const int family = entry->ifa_addr->sa_family;
    IpAddress ip;
    if (family == AF_INET && any_v4) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::copy_n(reinterpret_cast<const unsigned char*>(&v4->sin_addr), 4, ip.bytes.begin());
      ip.v4 = true;
    } else if (family == AF_INET6 && any_v6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) || IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) continue;
      std::copy_n(v6->sin6_addr.s6_addr, 16, ip.bytes.begin());
    } else {
      continue;
    }
    const std::string text = ip.Text();
    if (IsLoopback(text) || std::find(found.begin(), found.end(), text) != found.end()) continue;
    found.push_back(text);
  }
  // getifaddrs allocated the list; the loop has no return in it, so the list is freed whatever was
  // found.
  freeifaddrs(list);
  return found;
}

std::string LinkTo(bool https, std::string_view address, unsigned port) {
  // Only IPv6 text holds a colon; without brackets its last group would run into the port.
  const bool v6 = address.find(':') != std::string_view::npos;
  std::string link = https ? "https://" : "http://";
  link += v6 ? "[" + std::string(address) + "]" : std::string(address);
  return link + ":" + std::to_string(port) + "/";
}

}  // namespace qx::web
