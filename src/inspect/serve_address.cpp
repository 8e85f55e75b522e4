// SPDX-License-Identifier: MIT
// The addresses of kestrum-book serve. Whether the server is reachable from the network is judged
// by the address bound, not by how --host spells it: "127.example.org" may be anywhere, "127.1"
// and "localhost" are loopback because they resolve there.
#include "inspect/serve_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace inspect {

namespace {

// Pending connections the kernel keeps before they are accepted.
constexpr int LISTEN_BACKLOG = 1024;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether name is an IPv4 address in dotted decimal or an IPv6 address in brackets.
bool is_ip_literal(std::string_view name) {
  char text[INET6_ADDRSTRLEN + 2];
  unsigned char address[sizeof(in6_addr)];
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    if (name.size() >= sizeof text) return false;
    name.copy(text, name.size());
    text[name.size()] = '\0';
    return inet_pton(AF_INET6, text, address) == 1;
  }
  if (name.size() >= sizeof text) return false;
  name.copy(text, name.size());
  text[name.size()] = '\0';
  return inet_pton(AF_INET, text, address) == 1;
}

// Whether the bound address is loopback only, or every interface.
void judge(const sockaddr* address, Listener& out) {
  if (address->sa_family == AF_INET) {
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    out.loopback = ip >> 24 == 127;
    out.wildcard = ip == INADDR_ANY;
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    out.loopback =
        IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
    out.wildcard = IN6_IS_ADDR_UNSPECIFIED(&ip);
  }
}

// A socket listening on address at port, or -1 with errno set.
int listen_at(const addrinfo& info, int port) {
  sockaddr_storage address;
  std::memcpy(&address, info.ai_addr, info.ai_addrlen);
  if (info.ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(uint16_t(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(uint16_t(port));
  }
  const int fd = socket(info.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR lets a new server take the port of one just stopped, whose connections linger
  // in TIME_WAIT; on Linux it never lets two sockets listen on one address and port.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 address is served on IPv6 only: :: does not take the IPv4 port as well.
  if (info.ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), info.ai_addrlen) != 0 ||
      listen(fd, LISTEN_BACKLOG) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::string url_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

bool host_header_names_server(std::string_view header, const std::string& host, int port,
                              bool wildcard) {
  // The name ends at the colon before the port; an IPv6 address keeps its colons in brackets.
  const size_t bracket = header.rfind(']');
  const size_t colon = header.rfind(':');
  std::string_view name = header;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = header.substr(colon + 1);
    if (digits != std::to_string(port)) return false;
    name = header.substr(0, colon);
  } else if (port != 80) {
    return false;
  }
  if (name.empty()) return false;
  for (const std::string_view known :
       {std::string_view("localhost"), std::string_view("127.0.0.1"), std::string_view("[::1]")}) {
    if (same_name(name, known)) return true;
  }
  if (same_name(name, url_host(host))) return true;
  return wildcard && is_ip_literal(name);
}

Listener listen_on(const std::string& host, int port) {
  Listener out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int failed = getaddrinfo(host.c_str(), nullptr, &hints, &found); failed != 0) {
    out.resolve_error = failed == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failed);
    return out;
  }
  out.error = EADDRNOTAVAIL;
  for (const addrinfo* info = found; info; info = info->ai_next) {
    if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
    const int fd = listen_at(*info, port);
    if (fd < 0) {
      out.error = errno;
      // A port taken on the first address is taken: the next address would be another server.
      if (errno == EADDRINUSE) break;
      continue;
    }
    sockaddr_storage bound;
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    judge(reinterpret_cast<const sockaddr*>(&bound), out);
    out.port = ntohs(bound.ss_family == AF_INET
                         ? reinterpret_cast<const sockaddr_in*>(&bound)->sin_port
                         : reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    out.fd = fd;
    out.error = 0;
    break;
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace inspect
