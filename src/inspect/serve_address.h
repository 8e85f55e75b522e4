// SPDX-License-Identifier: MIT
// The addresses of kestrum-book serve: whether --host is a loopback address, which Host headers
// name the server (so that a page of another site, reaching it through a name rebound to this
// machine's address, is refused), and the listening socket on a port that no one else has.
#pragma once

#include <string>
#include <string_view>

namespace inspect {

// The host as the authority of a URL: an IPv6 address in brackets.
std::string url_host(const std::string& host);

// Whether a request's Host header names the server listening on host and port: localhost,
// 127.0.0.1, [::1] or host itself (case ignored), followed by ":port" (the port may be left out
// only when it is 80). Listening on every interface (wildcard), any IP address written as
// numbers names it too: a name may be pointed at this machine by anyone, an address is the
// machine itself.
bool host_header_names_server(std::string_view header, const std::string& host, int port,
                              bool wildcard);

// A listening TCP socket.
struct Listener {
  int fd = -1;                // -1 when none was opened
  int port = 0;               // the port it listens on
  bool loopback = false;      // on 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104 only
  bool wildcard = false;      // on every interface (0.0.0.0, ::)
  int error = 0;              // when fd is -1: errno of the failure, or 0 when host is no address
  std::string resolve_error;  // when host is no address: why
};

// Opens a socket listening on host and port (0: a port the system chooses), the first address
// of host that can be bound. Another socket listening on the same address and port makes it
// fail with EADDRINUSE: the port is not shared (no SO_REUSEPORT).
Listener listen_on(const std::string& host, int port);

}  // namespace inspect
