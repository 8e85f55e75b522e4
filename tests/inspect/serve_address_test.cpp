// SPDX-License-Identifier: MIT
// The addresses of serve: which Host headers name the server, and a port listened on once only.
#include "inspect/serve_address.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace inspect {
namespace {

TEST(ServeAddress, OnlyTheNamesOfTheServerWithItsPortAreAnswered) {
  struct Case {
    const char* header;
    const char* host;  // the --host value
    int port;
    bool wildcard;
    bool names_server;
  };
  const Case CASES[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, false, true},
      {"localhost:8080", "127.0.0.1", 8080, false, true},
      {"LOCALHOST:8080", "127.0.0.1", 8080, false, true},
      {"[::1]:8080", "127.0.0.1", 8080, false, true},
      {"[::1]:8080", "::1", 8080, false, true},
      {"[::1]", "::1", 80, false, true},
      {"book.lan:8080", "book.lan", 8080, false, true},
      {"Book.LAN:8080", "book.lan", 8080, false, true},
      {"192.0.2.7:8080", "192.0.2.7", 8080, false, true},
      {"localhost", "127.0.0.1", 80, false, true},  // the port of http:// may be left out
      {"localhost", "127.0.0.1", 8080, false, false},
      {"localhost:80", "127.0.0.1", 8080, false, false},
      {"localhost:08080", "127.0.0.1", 8080, false, false},
      {"localhost:8080 ", "127.0.0.1", 8080, false, false},
      {"localhost.:8080", "127.0.0.1", 8080, false, false},
      {"localhost:", "127.0.0.1", 8080, false, false},
      {":8080", "127.0.0.1", 8080, false, false},
      {"", "127.0.0.1", 8080, false, false},
      {"evil.example:8080", "127.0.0.1", 8080, false, false},
      {"127.0.0.1.evil.example:8080", "127.0.0.1", 8080, false, false},
      {"::1:8080", "::1", 8080, false, false},  // an IPv6 address without brackets
      {"192.0.2.7:8080", "127.0.0.1", 8080, false, false},
      // Listening on every interface, an address written as numbers is the machine itself.
      {"192.0.2.7:8080", "0.0.0.0", 8080, true, true},
      {"[2001:db8::7]:8080", "::", 8080, true, true},
      {"0.0.0.0:8080", "0.0.0.0", 8080, true, true},
      {"evil.example:8080", "0.0.0.0", 8080, true, false},
      {"192.0.2.7:8081", "0.0.0.0", 8080, true, false},
      {"[192.0.2.7]:8080", "0.0.0.0", 8080, true, false},
      {"2001:db8::7:8080", "::", 8080, true, false},
      {"192.0.2:8080", "0.0.0.0", 8080, true, false},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.header) + " on " + c.host);
    EXPECT_EQ(host_header_names_server(c.header, c.host, c.port, c.wildcard), c.names_server);
  }
}

TEST(ServeAddress, APortListenedOnIsNotSharedAndLoopbackIsTheAddressBound) {
  const Listener first = listen_on("127.0.0.1", 0);
  ASSERT_GE(first.fd, 0);
  EXPECT_GT(first.port, 0);
  EXPECT_TRUE(first.loopback);
  EXPECT_FALSE(first.wildcard);
  const Listener second = listen_on("127.0.0.1", first.port);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(second.error, EADDRINUSE);
  // Every interface takes the port of loopback too: it is refused as well.
  const Listener everywhere = listen_on("0.0.0.0", first.port);
  EXPECT_EQ(everywhere.fd, -1);
  EXPECT_EQ(everywhere.error, EADDRINUSE);
  close(first.fd);

  const Listener shorthand = listen_on("127.1", 0);  // 127.0.0.1, as the resolver reads it
  ASSERT_GE(shorthand.fd, 0);
  EXPECT_TRUE(shorthand.loopback);
  close(shorthand.fd);
  const Listener wildcard = listen_on("0.0.0.0", 0);
  ASSERT_GE(wildcard.fd, 0);
  EXPECT_FALSE(wildcard.loopback);
  EXPECT_TRUE(wildcard.wildcard);
  close(wildcard.fd);
  const Listener nowhere = listen_on("no-such-host.invalid", 0);
  EXPECT_EQ(nowhere.fd, -1);
  EXPECT_FALSE(nowhere.resolve_error.empty());
}

}  // namespace
}  // namespace inspect
