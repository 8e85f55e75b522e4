# SPDX-License-Identifier: MIT
# kestrum-book serve under attack from this machine: 1,000 idle connections, 64 clients that send
# their request one byte a second and 64 that send pipelined requests and never read; meanwhile
# a new client's /api/info must be answered within 100 ms at the 99th percentile, the server
# must stay within its memory, and SIGTERM or SIGINT must end it within a second with every
# connection closed. Heads of megabytes must not grow the server; idle connections are closed,
# and heads that come slowly are cut off. A position with every move code in the book is
# answered within 10 ms. Prints the figures.
# With GAMES, an explorer database of them, built for a player too, is served and attacked the
# same way, its files in place of the book: at /lichess, then at that player's /player.
# Usage: serve_attack_test.py KESTRUM KESTRUM_BOOK FIXTURE [GAMES] [--report-only]
# --report-only (sanitizer and debug builds) prints the times and the memory without holding them
# to the goals.
import atexit
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from serve_process import PLAYERS, SKIP, Server, build_books, build_explorer, check

IDLE = 1000
SLOW = 64
DEAF = 64  # clients that never read
FRESH = 300  # new clients timed
LATENCY_GOAL = 0.100  # seconds, 99th percentile
MEMORY_GOAL = 64 << 20  # bytes besides the mapped book
STOP_GOAL = 1.0  # seconds
POSITION_GOAL = 0.010  # seconds, 90th percentile of a position with every move code


STARTED = []  # every server started, killed at the exit if a failure left it running


def start(*arguments, **options):
    server = Server(*arguments, **options)
    STARTED.append(server)
    return server


atexit.register(lambda: [s.process.kill() for s in STARTED if s.process.poll() is None])


def connect(port):
    return socket.create_connection(('127.0.0.1', port), timeout=10)


def request(port, path, close=True):
    return ('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n' %
            (path, port, 'Connection: close\r\n' if close else '')).encode()


def fetch(port, path):
    """A new client's GET of path: (seconds, status)."""
    start = time.perf_counter()
    with connect(port) as s:
        s.sendall(request(port, path))
        answer = b''
        while chunk := s.recv(65536):
            answer += chunk
    return time.perf_counter() - start, int(answer.split(b' ', 2)[1])


def percentile(times, share):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def memory(pid):
    """The server's resident memory, and of that the part that is no mapped file: bytes."""
    fields = {}
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            name, _, value = line.partition(':')
            if value.strip().endswith('kB'):
                fields[name] = int(value.split()[0]) * 1024
    return fields['VmRSS'], fields['VmRSS'] - fields.get('RssFile', 0)


def open_sockets(pid):
    count = 0
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            count += os.readlink('/proc/%d/fd/%s' % (pid, fd)).startswith('socket:')
        except FileNotFoundError:
            pass  # closed meanwhile
    return count


def closed(s):
    """Whether the server has closed s, as far as s has been told yet."""
    s.setblocking(False)
    try:
        while s.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except BlockingIOError:
        return False


def open_count(sockets, wait=1.0):
    """How many of sockets the server has not closed within wait seconds."""
    deadline = time.monotonic() + wait
    left = list(sockets)
    while True:
        left = [s for s in left if not closed(s)]
        if not left or time.monotonic() > deadline:
            return len(left)
        time.sleep(0.05)


class SlowClients:
    """Clients that send a request one byte a second, on a thread of their own."""

    def __init__(self, port, count):
        self.sockets = [connect(port) for _ in range(count)]
        self.data = request(port, '/api/info')
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)  # a failure ends the test
        self.thread.start()

    def run(self):
        sent = 0
        while not self.stopping.wait(0 if sent == 0 else 1) and sent < len(self.data) - 1:
            for s in self.sockets:
                try:
                    s.sendall(self.data[sent:sent + 1])
                except OSError:
                    pass
            sent += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()


def deaf_clients(port, count):
    """Clients that send many pipelined requests for the page, asking for a thousand ranges of
    it (which a server that serves ranges answers with each range apart), and never read their
    answers."""
    ranges = 'Range: bytes=' + ','.join('%d-%d' % (i, i) for i in range(1000)) + '\r\n'
    data = request(port, '/', close=False).replace(b'\r\n\r\n', b'\r\n' + ranges.encode() + b'\r\n')
    clients = []
    for _ in range(count):
        s = connect(port)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            s.send(data * 200)
        except BlockingIOError:
            pass
        clients.append(s)
    return clients


def huge_heads(port, connections, size):
    """Connections that each send size bytes of short header lines, on threads."""

    def send():
        with connect(port) as s:
            s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n' % port)
            line = b'X: 1\r\n' * 10000
            try:
                for _ in range(size // len(line)):
                    s.sendall(line)
            except OSError:
                pass  # closed by the server: the head did not fit

    threads = [threading.Thread(target=send) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def stop_time(server, sig):
    """Sends sig; returns the seconds until the server has ended, and its status."""
    start = time.perf_counter()
    server.process.send_signal(sig)
    status = server.process.wait(timeout=20)
    return time.perf_counter() - start, status


def wide_books(directory):
    """A kestrum book and a polyglot book whose initial position has every move code that names
    two squares: 20,160 polyglot moves, and some 6,000 kestrum codes."""
    kestrum_codes = []
    for from_sq in range(21, 99):
        for low in range(21, 99):
            if from_sq % 10 not in (0, 9) and low % 10 not in (0, 9) and low != from_sq:
                kestrum_codes.append(from_sq << 8 | low)
    kestrum_codes += [0x1501, 0x1502]
    kestrum = os.path.join(directory, 'wide.morvane')
    with open(kestrum, 'wb') as out:
        out.write(b''.join(struct.pack('<IH', 0x7a6d89ed, c) for c in sorted(kestrum_codes)))
    polyglot = os.path.join(directory, 'wide.bin')
    moves = [promotion << 12 | from_sq << 6 | to for from_sq in range(64) for to in range(64)
             for promotion in range(5) if from_sq != to]
    with open(polyglot, 'wb') as out:
        out.write(b''.join(struct.pack('>QHHI', 0x463b96181691fc9c, m, 1, 0) for m in sorted(moves)))
    return kestrum, polyglot


def attack(server, path, goal, memory_limit):
    """1,000 idle, 64 slow and 64 deaf clients at server while new clients GET path, then heads
    of megabytes, then SIGTERM: prints the figures and holds them to the goals, the memory to
    memory_limit bytes."""
    pid = server.process.pid
    base = memory(pid)[1]
    idle = [connect(server.port) for _ in range(IDLE)]
    deaf = deaf_clients(server.port, DEAF)
    slow = SlowClients(server.port, SLOW)
    times = []
    for _ in range(FRESH):
        seconds, status = fetch(server.port, path)
        check(status == 200, 'a new client next to the attack gets %d' % status)
        times.append(seconds)
    rss, own = memory(pid)
    sockets = open_sockets(pid)
    # Slower builds take longer than the idle time to get here.
    goal(sockets >= IDLE + SLOW + DEAF, 'the attack holds %d connections' % sockets)
    print('%d idle, %d slow, %d deaf connections held (%d sockets); %d new clients\' '
          '%s: median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms' %
          (IDLE, SLOW, DEAF, sockets, FRESH, path, 1000 * percentile(times, 0.5),
           1000 * percentile(times, 0.99), 1000 * max(times)))
    print('memory: %.1f MB resident, %.1f MB of it not mapped files (%.1f MB before the attack)'
          % (rss / 1e6, own / 1e6, base / 1e6))
    goal(percentile(times, 0.99) < LATENCY_GOAL, '99th percentile above 100 ms')
    goal(rss < memory_limit, 'the server takes %d bytes' % rss)

    # Heads far larger than a connection may hold, four at once: the server does not grow.
    huge_heads(server.port, 4, 8 << 20)
    rss_after = memory(pid)[0]
    print('memory after 4 heads of 8 MB: %.1f MB resident' % (rss_after / 1e6))
    goal(rss_after < memory_limit, 'heads of 8 MB take %d bytes' % rss_after)
    goal(rss_after < rss + (4 << 20), 'heads of 8 MB grow the server to %d bytes' % rss_after)
    check(fetch(server.port, path)[1] == 200, 'serving after the heads')

    seconds, status = stop_time(server, signal.SIGTERM)
    slow.stop()
    everyone = idle + slow.sockets + deaf
    left_open = open_count(everyone)
    print('SIGTERM with %d connections: ended in %.0f ms with status %d, %d connections '
          'left open' % (len(everyone), 1000 * seconds, status, left_open))
    check(status == 0, 'status %d after SIGTERM' % status)
    goal(seconds < STOP_GOAL, 'SIGTERM took %.2f s' % seconds)
    check(left_open == 0, '%d connections left open' % left_open)
    for s in everyone:
        s.close()
    server.process.stdout.close()
    server.process.stderr.close()


def main():
    report_only = '--report-only' in sys.argv
    arguments = [a for a in sys.argv[1:] if a != '--report-only']
    kestrum, kestrum_book, fixture = arguments[:3]
    games = arguments[3] if len(arguments) > 3 else None
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = IDLE + SLOW + DEAF + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < wanted:
        print('skipped: the attack needs %d open files, the limit is %d' % (wanted, hard))
        sys.exit(SKIP)

    def goal(condition, message):
        check(condition or report_only, message)

    with tempfile.TemporaryDirectory(prefix='kestrum-attack-') as work:
        _, polyglot = build_books(kestrum, fixture, work)
        book_size = os.path.getsize(polyglot)

        # Everything at once, then SIGTERM: at the book's server, then at the explorer's.
        attack(start(kestrum_book, polyglot), '/api/info', goal, MEMORY_GOAL + book_size)
        if games:
            folder = build_explorer(kestrum, games, work, PLAYERS[:1])
            folder_size = sum(os.path.getsize(os.path.join(folder, name))
                              for name in os.listdir(folder))
            attack(start(kestrum_book, folder, explorer=True), '/lichess?play=e2e4,c7c5', goal,
                   MEMORY_GOAL + folder_size)
            player = urllib.parse.quote(PLAYERS[0])
            attack(start(kestrum_book, folder, explorer=True),
                   '/player?player=%s&color=white&play=e2e4' % player, goal,
                   MEMORY_GOAL + folder_size)

        # Idle connections are closed after the idle time; slow ones stay until SIGINT ends
        # the server.
        server = start(kestrum_book, polyglot)
        idle = [connect(server.port) for _ in range(100)]
        slow = SlowClients(server.port, SLOW)
        time.sleep(6)
        idle_open = open_count(idle)
        slow_open = open_count(slow.sockets, 0)
        check(idle_open == 0, '%d idle connections still open' % idle_open)
        check(slow_open == SLOW, 'only %d slow connections still open' % slow_open)
        seconds, status = stop_time(server, signal.SIGINT)
        slow.stop()
        left_open = open_count(slow.sockets)
        print('SIGINT with %d slow connections: ended in %.0f ms with status %d, %d left open' %
              (SLOW, 1000 * seconds, status, left_open))
        check(status == 0 and left_open == 0, 'SIGINT: status %d, %d open' % (status, left_open))
        goal(seconds < STOP_GOAL, 'SIGINT took %.2f s' % seconds)
        for s in idle + slow.sockets:
            s.close()
        server.process.stdout.close()
        server.process.stderr.close()

        # A head that has not come whole within the head time (10 s) is cut off, however
        # steadily its bytes come; a connection that has had its answers gets its own time.
        server = start(kestrum_book, polyglot)
        slow = SlowClients(server.port, 8)
        answered = connect(server.port)
        for wait in (4.5, 4.5):  # within the idle time
            time.sleep(wait)
            answered.sendall(request(server.port, '/api/info', close=False))
            check(answered.recv(65536).startswith(b'HTTP/1.1 200'), 'an answer on a kept connection')
        time.sleep(2.5)
        slow_open = open_count(slow.sockets)
        print('after 11.5 s, %d of %d heads coming a byte a second still open' % (slow_open, 8))
        check(slow_open == 0, '%d slow heads not cut off' % slow_open)
        check(open_count([answered], 0) == 1, 'a connection whose head came in time is cut off')
        slow.stop()
        server.stop()
        for s in slow.sockets + [answered]:
            s.close()

        # A position with every move code.
        for path in wide_books(work):
            with start(kestrum_book, path) as server:
                times = []
                for _ in range(50):
                    seconds, status = fetch(server.port, '/api/book')
                    check(status == 200, 'the wide position answers %d' % status)
                    times.append(seconds)
                print('%s, the initial position with every move code: median %.2f ms, '
                      '90th percentile %.2f ms' % (os.path.basename(path),
                                                   1000 * percentile(times, 0.5),
                                                   1000 * percentile(times, 0.9)))
                goal(percentile(times, 0.9) < POSITION_GOAL, 'the wide position is slow')
    print('serve attack test passed')


if __name__ == '__main__':
    main()
