/*
 * Works out the client address and scheme of a request from its connection and its forwarding
 * headers. Addresses are parsed into one byte form, in which the configured networks are kept and
 * compared by prefix. ClientOf first checks the peer against those networks, and only then reads
 * the headers, from their right end. The networks have to be added before the requests that rely
 * on them.
 */
#include "web/forwarded.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "console/ascii.h"

namespace qx::web {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// At most five digits, the length of 65535; the value is not compared with that bound, as the port
// is dropped anyway.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One element of X-Forwarded-For: an address, which some proxies write
// with its port ("192.0.2.1:4711", "[2001:db8::1]:4711") or an IPv6
// address in brackets.
std::optional<IpAddress> ForwardedElement(std::string_view element) {
  element = Trim(element);
  if (element.starts_with('[')) {
    const std::size_t close = element.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = element.substr(close + 1);
    // After the bracket comes either nothing or a colon with a port; "[::1]x" is refused.
    if (!rest.empty() && !(rest[0] == ':' && AllDigits(rest.substr(1)))) return std::nullopt;
    const std::optional<IpAddress> address = IpAddress::Parse(element.substr(1, close - 1));
    if (!address || address->v4) return std::nullopt;
    return address;
  }
  // Exactly one colon means IPv4 with a port, since IPv6 text has at least two. An IPv6 address
  // without brackets therefore falls through to the plain parse, its last group never taken for a
  // port.
  if (std::count(element.begin(), element.end(), ':') == 1) {
    const std::size_t colon = element.find(':');
    if (!AllDigits(element.substr(colon + 1))) return std::nullopt;
    const std::optional<IpAddress> address = IpAddress::Parse(element.substr(0, colon));
    if (!address || !address->v4) return std::nullopt;
    return address;
  }
  return IpAddress::Parse(element);
}

bool IsHttps(std::string_view scheme) {
  return SameAsciiLetters(scheme, "https");
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // inet_pton wants a terminated text; no address is longer than this.
  char buffer[64];
  // The size test leaves room for the terminator. A NUL inside the text would end it early for
  // inet_pton, and the rest would go unchecked.
  if (text.empty() || text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  IpAddress address;
  if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
    address.v4 = true;
    return address;
  }
  if (inet_pton(AF_INET6, buffer, address.bytes.data()) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
    std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
    address.v4 = true;
  }
  return address;
}

std::string IpAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

bool TrustedProxies::Add(std::string_view text) {
  const std::size_t slash = text.find('/');
  // Without a slash, substr(0, npos) is the whole text and the prefix stays at full length, which
  // makes a network of one address.
  const std::optional<IpAddress> base = IpAddress::Parse(text.substr(0, slash));
  if (!base) return false;
  const int most = base->v4 ? 32 : 128;
  int bits = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // from_chars accepts a minus sign and stops at the first character that is no digit, hence the
    // tests for a negative value and for the end of the text.
    if (digits.empty() || digits.size() > 3 || error != std::errc() ||
        end != digits.data() + digits.size() || bits < 0 || bits > most) {
      return false;
    }
  }
  networks_.push_back(Network{*base, bits});
  return true;
}

bool TrustedProxies::Contains(const IpAddress& address) const {
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& network) {
    if (network.base.v4 != address.v4) return false;
    const int whole = network.bits / 8;
    if (std::memcmp(network.base.bytes.data(), address.bytes.data(), static_cast<std::size_t>(whole)) != 0) {
      return false;
    }
    const int rest = network.bits % 8;
    // Needed before the read below: a /128 has 16 whole bytes, and index 16 is past the array.
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    const auto at = static_cast<std::size_t>(whole);
    return (network.base.bytes[at] & mask) == (address.bytes[at] & mask);
  });
}

bool TrustedProxies::Contains(std::string_view address) const {
  const std::optional<IpAddress> parsed = IpAddress::Parse(address);
  return parsed && Contains(*parsed);
}

ForwardedClient ClientOf(const TrustedProxies& trusted, std::string_view peer, bool tls,
                         std::string_view forwarded_for, std::string_view forwarded_proto) {
  ForwardedClient client{std::string(peer), tls};
  const std::optional<IpAddress> from = IpAddress::Parse(peer);
  if (!from || !trusted.Contains(*from)) return client;
  client.address = from->Text();

  // From the right: past every trusted proxy to the first address that is
  // not one.
  std::string_view rest = forwarded_for;
  while (!Trim(rest).empty()) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view element = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
    if (Trim(element).empty()) continue;
    const std::optional<IpAddress> hop = ForwardedElement(element);
    if (!hop) break;
    client.address = hop->Text();
    if (!trusted.Contains(*hop)) break;
  }

  const std::size_t comma = forwarded_proto.rfind(',');
  const std::string_view scheme =
      Trim(comma == std::string_view::npos ? forwarded_proto : forwarded_proto.substr(comma + 1));
  // A missing value keeps the connection's own scheme; any value other than https makes it false,
  // even over TLS.
  if (!scheme.empty()) client.https = IsHttps(scheme);
  return client;
}

}  // namespace qx::web
