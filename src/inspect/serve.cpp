// SPDX-License-Identifier: MIT
// kestrum-book serve. HTTP is cpp-httplib's: it parses requests with bounded request lines and
// header lines and serves each connection on a thread of a fixed pool. Signals that stop the
// server are taken by a thread of their own with sigwait, so no handler touches the server.
#include "inspect/serve.h"

#include <httplib.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "inspect/command_books.h"
#include "inspect/commands.h"
#include "inspect/serve_api.h"

extern char** environ;

namespace inspect {

namespace {

// Connections served at once, each on its own thread of the pool: a client that sends its
// request slowly holds one thread and no other client. Far more than a person browsing needs.
constexpr size_t SERVE_THREADS = 64;
// A connection that sends or takes nothing for this long is closed.
constexpr time_t IDLE_SECONDS = 5;
// Requests on one kept-alive connection before it is closed (the page makes one a move).
constexpr size_t KEEP_ALIVE_REQUESTS = 100;
// The library bounds the request line and each header line (8 KiB); this bounds their number.
constexpr size_t MAX_HEADERS = 64;
// Requests carry no body: GET and HEAD only.
constexpr size_t MAX_BODY = 0;

bool is_loopback(const std::string& host) {
  return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

std::string json_error(const char* message) {
  return std::string("{\"error\": \"") + message + "\"}\n";
}

// Starts the desktop's browser on url, where xdg-open exists; says so when it does not.
void open_browser(const std::string& url) {
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed =
      posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    error("no browser to start (xdg-open: %s): open the address yourself\n", std::strerror(failed));
  }
}

}  // namespace

int run_serve(const Options& options) {
  Book book;
  PolyglotBook polyglot;
  bool is_polyglot = false;
  // Checked whole before it is served, so that the threads' lookups find no fault to keep.
  if (!load_checked_book(options, book, polyglot, is_polyglot)) {
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  const BookService service(book, is_polyglot ? &polyglot : nullptr);

  // The signals that stop the server wait for the thread that takes them; every thread started
  // from here on inherits the mask. A client that goes away while it is answered is no reason
  // to end.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // the browser that --open starts is not waited for

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(SERVE_THREADS); };
  server.set_read_timeout(IDLE_SECONDS);
  server.set_write_timeout(IDLE_SECONDS);
  server.set_keep_alive_timeout(IDLE_SECONDS);
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  server.set_payload_max_length(MAX_BODY);
  // An answer goes out in two writes, head and body: without this, the second waits for the
  // client's delayed acknowledgement of the first: 45 ms a request on a kept-alive loopback
  // connection without, 0.15 ms with (3000 requests from Python's http.client, three rounds).
  server.set_tcp_nodelay(true);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy", "default-src 'self'"}});
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD") {
      response.status = 405;
      response.set_header("Allow", "GET, HEAD");
      response.set_content(json_error("only GET and HEAD are served"), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.headers.size() > MAX_HEADERS) {
      response.status = 431;
      response.set_content(json_error("too many header lines"), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(".*", [&service](const httplib::Request& request, httplib::Response& response) {
    const Parameters parameters(request.params.begin(), request.params.end());
    Answer answer = service.answer(request.path, parameters);
    response.status = answer.status;
    response.set_content(std::move(answer.body), answer.content_type);
  });

  const std::string host = options.host;
  if (!is_loopback(host)) {
    error(
        "warning: listening on %s, not on the loopback address: the book is readable "
        "from the network\n",
        host.c_str());
  }
  int port = options.port;
  bool bound = false;
  if (port == 0) {
    port = server.bind_to_any_port(host);
    bound = port > 0;
  } else if (port > 0) {
    bound = server.bind_to_port(host, port);
  } else {
    for (int p = DEFAULT_SERVE_PORT; p < DEFAULT_SERVE_PORT + SERVE_PORT_TRIES && !bound; ++p) {
      bound = server.bind_to_port(host, p);
      port = p;
    }
  }
  if (!bound) {
    if (options.port < 0) {
      error("cannot listen on %s: ports %d to %d are taken; --port N chooses one\n", host.c_str(),
            DEFAULT_SERVE_PORT, DEFAULT_SERVE_PORT + SERVE_PORT_TRIES - 1);
    } else {
      error("cannot listen on %s port %d: %s\n", host.c_str(), options.port,
            errno ? std::strerror(errno) : "the address cannot be used");
    }
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  const std::string url = "http://" +
                          (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
                          std::to_string(port) + "/";
  std::printf("kestrum-book: serving %s at %s (Ctrl-C stops)\n", options.book_path, url.c_str());
  std::fflush(stdout);
  if (options.open_browser) open_browser(url);

  // A stop before the server runs would be lost: the stopper waits for it to run, or for the
  // listen to have ended by itself.
  std::atomic<bool> stop_asked = false;
  std::atomic<bool> listen_over = false;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stop_asked = true;
    while (!server.is_running() && !listen_over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  listen_over = true;
  // A listen that failed leaves the stopper waiting: a signal of our own releases it.
  if (!stop_asked) kill(getpid(), SIGTERM);
  stopper.join();
  return listened ? EXIT_DONE : EXIT_NOT_FOUND_OR_BAD_FILE;
}

}  // namespace inspect
