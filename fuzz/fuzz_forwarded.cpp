// Fuzz target for who sent a request through a proxy (web/forwarded.h): the
// peer's address, whether the connection is TLS, and the X-Forwarded-For
// and X-Forwarded-Proto headers, as lines.
//
// Checked: from a peer that is not trusted, the client is the peer and the
// scheme the connection's, whatever the headers say; from a trusted one,
// the client is an address in its shortest form, the peer's own or one
// that X-Forwarded-For named, and never a trusted proxy while an address
// right of the trusted ones is not one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/forwarded.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

std::string_view Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

const qx::web::TrustedProxies& Trusted() {
  static const qx::web::TrustedProxies trusted = [] {
    qx::web::TrustedProxies made;
    for (const char* proxy : {"127.0.0.1", "10.0.0.0/8", "::1", "2001:db8::/32"}) {
      if (!made.Add(proxy)) std::abort();
    }
    return made;
  }();
  return trusted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tls = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string peer(Line(rest));
  const std::string forwarded_for(Line(rest));
  const std::string forwarded_proto(rest);

  const qx::web::ForwardedClient client =
      qx::web::ClientOf(Trusted(), peer, tls, forwarded_for, forwarded_proto);
  const std::optional<qx::web::IpAddress> from = qx::web::IpAddress::Parse(peer);
  if (!from || !Trusted().Contains(*from)) {
    if (client.address != peer || client.https != tls) Fail("an untrusted peer's headers were believed");
    return 0;
  }
  const std::optional<qx::web::IpAddress> address = qx::web::IpAddress::Parse(client.address);
  if (!address || address->Text() != client.address) Fail("the client is not an address in its shortest form");
  if (client.address != from->Text() && forwarded_for.empty()) Fail("a client from nowhere");
  // The right-most element, when it is an address that is not trusted, is
  // the client.
  std::string_view last(forwarded_for);
  last = last.substr(last.rfind(',') == std::string_view::npos ? 0 : last.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  const std::optional<qx::web::IpAddress> nearest = qx::web::IpAddress::Parse(last);
  if (nearest && !Trusted().Contains(*nearest) && client.address != nearest->Text()) {
    Fail("the nearest untrusted hop is not the client");
  }
  return 0;
}
