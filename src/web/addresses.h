#pragma once
// The addresses a server can be reached at, for the links it prints.

#include <string>
#include <string_view>
#include <vector>

namespace qx::web {

// Whether the numeric address is the machine's own (127.0.0.0/8, ::1),
// which no other device can reach.
bool IsLoopback(std::string_view address);

// The addresses through which other devices (a phone on the same network)
// reach a server listening on address: the address itself, or, for every
// interface's (0.0.0.0, ::), the addresses of the interfaces that are up,
// IPv4 ones for 0.0.0.0 and IPv6 ones for ::, without loopback and
// link-local addresses (which a link cannot name without its interface),
// each once, in the system's order.
std::vector<std::string> ReachableAddresses(std::string_view address);

// "http://192.0.2.10:8080/", "https://[2001:db8::1]:8443/".
std::string LinkTo(bool https, std::string_view address, unsigned port);

}  // namespace qx::web
