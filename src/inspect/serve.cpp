// SPDX-License-Identifier: MIT
// kestrum-book serve. HTTP is libmicrohttpd's, event-driven: a few threads each wait on epoll for
// their share of the connections, so that a client that sends slowly, sends nothing or reads
// nothing holds its connection's memory and no thread. A connection's request head lives in a
// pool of CONNECTION_MEMORY bytes, which bounds it; requests on one connection are answered one
// after the other, in order. The signals that stop the server are taken by the main thread with
// sigwait, so no handler touches the server.
#include "inspect/serve.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "inspect/command_books.h"
#include "inspect/commands.h"
#include "inspect/serve_address.h"
#include "inspect/serve_api.h"
#include "inspect/serve_connections.h"

extern char** environ;

namespace inspect {

namespace {

// Threads that answer, each with its share of the connections. The answers take well under a
// millisecond (bench/serve_bench.cpp), so a few keep a slow one from delaying the rest; chosen,
// not measured.
constexpr unsigned SERVE_THREADS = 4;
// A connection's memory for its request head and the head of its answer (the body is apart). A
// head that does not fit is answered 431 (414 while in the request line) and the connection
// closed.
constexpr size_t CONNECTION_MEMORY = 32 * 1024;
// Connections open at once, at most (fewer where the limit of open files is lower): with their
// heads full, 128 MiB.
constexpr unsigned MAX_CONNECTIONS = 4096;
// Off loopback, connections from one client address at once: a browser opens six.
constexpr unsigned CONNECTIONS_PER_ADDRESS = 64;
// Files the process keeps open besides its connections: the book, the standard streams, the
// listening socket, each thread's epoll and wake-up descriptors.
constexpr unsigned OTHER_FILES = 64;
// A connection that sends or takes nothing for this long is closed.
constexpr unsigned IDLE_SECONDS = 5;
// A request head must be in within this time of the connection's start, or of the answer before
// it: a client that sends a byte now and then keeps the idle time from running out, not this.
constexpr std::chrono::seconds HEAD_TIME{10};
// Header lines of a request, at most.
constexpr size_t MAX_HEADERS = 64;
// The longest request target (path and query) and header line, in bytes.
constexpr size_t MAX_TARGET = 8192;
constexpr size_t MAX_HEADER_LINE = 8192;

const char* const ALLOWED_METHODS = "GET, HEAD";
// Scripts, styles and requests of the page's own origin only, and no page may frame it.
const char* const CONTENT_POLICY = "default-src 'self'; frame-ancestors 'none'";

Answer json_error(int status, const char* message) {
  return Answer{status, "application/json; charset=utf-8",
                std::string("{\"error\": \"") + message + "\"}\n"};
}

// The header lines of a request, counted, with the longest and the Host lines.
struct RequestHead {
  size_t lines = 0;
  size_t longest = 0;
  size_t host_lines = 0;
  const char* host = nullptr;
};

MHD_Result count_header(void* cls, MHD_ValueKind, const char* name, const char* value) {
  RequestHead& head = *static_cast<RequestHead*>(cls);
  ++head.lines;
  head.longest = std::max(head.longest, std::strlen(name) + 2 + (value ? std::strlen(value) : 0));
  if (strcasecmp(name, MHD_HTTP_HEADER_HOST) == 0) {
    ++head.host_lines;
    head.host = value;
  }
  return MHD_YES;
}

struct QueryArguments {
  Parameters parameters;
  size_t bytes = 0;
};

MHD_Result add_parameter(void* cls, MHD_ValueKind, const char* name, const char* value) {
  QueryArguments& query = *static_cast<QueryArguments*>(cls);
  query.parameters.emplace_back(name, value ? value : "");
  query.bytes += query.parameters.back().first.size() + query.parameters.back().second.size() + 2;
  return MHD_YES;
}

// The server: the routes, and the names a request's Host may give it.
class WebServer {
 public:
  WebServer(const Routes& routes, const std::string& host, int port, bool wildcard)
      : routes_(routes), host_(host), port_(port), wildcard_(wildcard) {}
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer() { stop(); }

  // Answers connections on the listening socket fd, which it then owns. Returns 1, or 0 when
  // the server cannot start (fd is closed).
  int start(int fd, unsigned connections, bool loopback) {
    const unsigned per_address = loopback ? 0 : CONNECTIONS_PER_ADDRESS;  // 0: no limit
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &WebServer::on_request,
        this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, SERVE_THREADS,
        MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, per_address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_CONNECTION_TIMEOUT,
        IDLE_SECONDS, MHD_OPTION_NOTIFY_CONNECTION, &WebServer::on_connection, this,
        MHD_OPTION_NOTIFY_COMPLETED, &WebServer::on_answered, this, MHD_OPTION_END);
    if (!daemon_) {
      close(fd);
      return 0;
    }
    connections_.watch(HEAD_TIME);
    return 1;
  }

  // Stops accepting, resets every connection and ends the threads. A connection closed in the
  // ordinary way would linger in the kernel, unseen by its client, while an answer that its
  // client does not read waits to be sent; a reset ends it at once.
  void stop() {
    if (!daemon_) return;
    const int listening = MHD_quiesce_daemon(daemon_);
    if (listening >= 0) close(listening);
    connections_.stop_watching();
    connections_.reset_on_close();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

 private:
  // The socket of a connection, or -1.
  static int socket_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
  }

  // libmicrohttpd tells a connection's start, and its end before it closes the socket.
  static void on_connection(void* self, MHD_Connection* connection, void**,
                            MHD_ConnectionNotificationCode event) {
    OpenConnections& connections = static_cast<WebServer*>(self)->connections_;
    const int fd = socket_of(connection);
    if (fd < 0) return;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
      connections.opened(fd);
    } else {
      connections.closed(fd);
    }
  }

  // libmicrohttpd tells that a request is over: its answer sent, or the connection ended.
  static void on_answered(void* self, MHD_Connection* connection, void**,
                          MHD_RequestTerminationCode) {
    const int fd = socket_of(connection);
    if (fd >= 0) static_cast<WebServer*>(self)->connections_.answered(fd);
  }

  // libmicrohttpd calls this when the head of a request is in (context still null), then with
  // each part of its body, then once more with none. A fault of the head is answered at once,
  // and the connection closed after it, since the rest of the request is not read; a request
  // without fault is answered at the last call, which keeps the connection open.
  static MHD_Result on_request(void* self, MHD_Connection* connection, const char* path,
                               const char* method, const char*, const char*, size_t* upload_size,
                               void** context) {
    WebServer& server = *static_cast<WebServer*>(self);
    if (!*context) {
      *context = self;
      if (const int fd = socket_of(connection); fd >= 0) server.connections_.head_in(fd);
      std::optional<Answer> fault = server.head_fault(connection, method);
      return fault ? send(connection, *fault, fault->status == 405 ? ALLOWED_METHODS : nullptr)
                   : MHD_YES;
    }
    if (*upload_size != 0) return MHD_NO;  // a body, which no request may have: close
    return send(connection, server.answer(connection, path));
  }

  // What is wrong with the head of a request, if anything.
  std::optional<Answer> head_fault(MHD_Connection* connection, const char* method) const {
    RequestHead head;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &count_header, &head);
    if (head.lines > MAX_HEADERS) return json_error(431, "too many header lines");
    if (head.longest > MAX_HEADER_LINE) return json_error(431, "a header line is too long");
    if (head.host_lines != 1 || !host_header_names_server(head.host, host_, port_, wildcard_)) {
      return json_error(421, "the Host header does not name this server");
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return json_error(405, "only GET and HEAD are served");
    }
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if ((length && std::strcmp(length, "0") != 0) ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                    MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
      return json_error(413, "requests carry no body");
    }
    return std::nullopt;
  }

  Answer answer(MHD_Connection* connection, const char* path) const {
    QueryArguments query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &add_parameter, &query);
    if (std::strlen(path) + query.bytes > MAX_TARGET) {
      return json_error(414, "the address is too long");
    }
    return routes_.answer(path, query.parameters);
  }

  static MHD_Result send(MHD_Connection* connection, const Answer& answer,
                         const char* allow = nullptr) {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "Content-Security-Policy", CONTENT_POLICY);
    if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  const Routes& routes_;
  const std::string host_;
  const int port_;
  const bool wildcard_;
  MHD_Daemon* daemon_ = nullptr;
  OpenConnections connections_;
};

// Raises the limit of open files as far as the system lets this process, up to what the
// connections need; returns the connections the limit leaves room for.
unsigned connection_room() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024 - OTHER_FILES;
  const rlim_t wanted = MAX_CONNECTIONS + OTHER_FILES;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  return unsigned(std::min<rlim_t>(MAX_CONNECTIONS, files.rlim_cur - OTHER_FILES));
}

// Starts the desktop's browser on url, where xdg-open exists; says so when it does not. The
// browser gets the signals as a program started from a shell has them.
void open_browser(const std::string& url) {
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "xdg-open", &actions, &attributes,
                                  const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    error("no browser to start (xdg-open: %s): open the address yourself\n", std::strerror(failed));
  }
}

// Listens on the port of options: the one given, any free one for 0, else the first free one
// from DEFAULT_SERVE_PORT on. Says why when it cannot.
Listener listen_for(const Options& options) {
  const std::string host = options.host;
  if (options.port >= 0) {
    Listener listener = listen_on(host, options.port);
    if (listener.fd < 0 && listener.resolve_error.empty()) {
      error(
          "cannot listen on %s port %d: %s%s\n", host.c_str(), options.port,
          std::strerror(listener.error),
          listener.error == EADDRINUSE ? " (another server has it; --port N chooses another)" : "");
    }
    if (listener.fd < 0 && !listener.resolve_error.empty()) {
      error("cannot listen on %s: %s\n", host.c_str(), listener.resolve_error.c_str());
    }
    return listener;
  }
  Listener listener;
  for (int port = DEFAULT_SERVE_PORT; port < DEFAULT_SERVE_PORT + SERVE_PORT_TRIES; ++port) {
    listener = listen_on(host, port);
    if (listener.fd >= 0 || listener.error != EADDRINUSE) break;
  }
  if (listener.fd >= 0) return listener;
  if (!listener.resolve_error.empty()) {
    error("cannot listen on %s: %s\n", host.c_str(), listener.resolve_error.c_str());
  } else if (listener.error == EADDRINUSE) {
    error("cannot listen on %s: ports %d to %d are taken; --port N chooses one\n", host.c_str(),
          DEFAULT_SERVE_PORT, DEFAULT_SERVE_PORT + SERVE_PORT_TRIES - 1);
  } else {
    error("cannot listen on %s port %d: %s\n", host.c_str(), DEFAULT_SERVE_PORT,
          std::strerror(listener.error));
  }
  return listener;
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
  Routes routes;
  service.add_routes(routes);
  return serve_routes(routes, options, options.book_path);
}

int serve_routes(const Routes& routes, const Options& options, const char* what) {
  const Listener listener = listen_for(options);
  if (listener.fd < 0) return EXIT_NOT_FOUND_OR_BAD_FILE;
  if (!listener.loopback) {
    error(
        "warning: listening on %s, not on the loopback address: the book is readable "
        "from the network\n",
        options.host);
  }

  // The signals that stop the server wait for sigwait below; the server's threads, started
  // after this, inherit the mask. A client that goes away while it is answered is no reason to
  // end.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // the browser that --open starts is not waited for

  WebServer server(routes, options.host, listener.port, listener.wildcard);
  if (!server.start(listener.fd, connection_room(), listener.loopback)) {
    error("cannot start the web server: %s\n", std::strerror(errno));
    return EXIT_NOT_FOUND_OR_BAD_FILE;
  }
  const std::string url =
      "http://" + url_host(options.host) + ":" + std::to_string(listener.port) + "/";
  std::printf("kestrum-book: serving %s at %s (Ctrl-C stops)\n", what, url.c_str());
  std::fflush(stdout);
  if (options.open_browser) open_browser(url);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  return EXIT_DONE;
}

}  // namespace inspect
