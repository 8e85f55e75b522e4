# SPDX-License-Identifier: MIT
# The JSON interface of kestrum-book serve against probe, position by position, on a kestrum book
# and a polyglot book; and the server's hardening: oversized requests, unknown paths, methods
# other than GET and HEAD, bad parameters, many clients at once, clients that send one byte a
# second, the port and the host. Everything runs on the loopback address.
# Usage: serve_api_test.py KESTRUM KESTRUM_BOOK FIXTURE
import json
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from serve_process import Server, build_books, check, fail

POSITIONS = 300  # positions compared with probe, per book


def probe(kestrum_book, book, moves):
    """probe's book moves after the UCI moves: (san, uci, weight, share text), or []."""
    run = subprocess.run([kestrum_book, '--book', book, 'probe', '--moves'] + moves,
                         capture_output=True, text=True)
    if run.returncode == 1 and run.stdout.startswith('no book moves'):
        return []
    check(run.returncode == 0, 'probe %s: %s' % (moves, run.stderr))
    rows = []
    for line in run.stdout.splitlines()[1:]:
        fields = line.split()
        if fields[0] == '-':
            continue  # a record that matches no legal move, which the interface counts apart
        if fields[2].startswith('0x'):
            rows.append((fields[0], fields[1], None, None))
        else:
            rows.append((fields[0], fields[1], int(fields[2]), fields[3]))
    return rows


def interface_rows(answer):
    return [(m['san'], m['uci'], m['weight'],
             None if m['share'] is None else '%.1f%%' % (100 * m['share'])) for m in answer['moves']]


def compare_with_probe(server, kestrum_book, book):
    """Walks the book breadth first from the initial position, then off it along legal moves,
    comparing every position's answer with probe's and the answer to its FEN with the answer
    to its moves."""
    queue = [[]]
    seen = 0
    while queue and seen < POSITIONS:
        moves = queue.pop(0)
        status, answer = server.json('/api/book?moves=' + ','.join(moves))
        check(status == 200, str(answer))
        check(answer['path'] == ','.join(moves), 'path %s for %s' % (answer['path'], moves))
        expected = probe(kestrum_book, book, moves)
        check(interface_rows(answer) == expected, 'after %s: %s, probe %s' %
              (moves, interface_rows(answer), expected))
        status, by_fen = server.json('/api/book?fen=' + urllib.parse.quote(answer['fen']))
        check(status == 200 and by_fen['key'] == answer['key'] and
              by_fen['moves'] == answer['moves'] and by_fen['fen'] == answer['fen'],
              'the FEN %s answers as its moves %s do' % (answer['fen'], moves))
        for m in answer['moves']:
            status, after = server.json('/api/book?moves=' + ','.join(moves + [m['uci']]))
            check(after['fen'] == m['fen'], 'the FEN after ' + m['uci'])
        seen += 1
        following = [m['uci'] for m in answer['moves']]
        if not following and answer['legal'] and len(moves) < 40:
            following = [answer['legal'][len(moves) % len(answer['legal'])]['uci']]
        queue += [moves + [uci] for uci in following]
    check(seen >= min(POSITIONS, 50), 'only %d positions compared' % seen)
    return seen


def raw_request(port, data, timeout=10):
    """Sends bytes on a new connection and returns all that comes back until it is closed."""
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # answered and closed before all was sent: the answer may still be there
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return b''.join(chunks)


def status_of(answer):
    return int(answer.split(b' ', 2)[1]) if answer.startswith(b'HTTP/1.1 ') else None


def request(port, path, method='GET', headers='', host=None, close=True):
    host = '127.0.0.1:%d' % port if host is None else host
    return ('%s %s HTTP/1.1\r\n%s%s%s\r\n' %
            (method, path, 'Host: %s\r\n' % host if host else '', headers,
             'Connection: close\r\n' if close else '')).encode()


def split_answers(data):
    """The answers in data, one after the other: (status, head, body) each."""
    answers = []
    while data:
        head, _, rest = data.partition(b'\r\n\r\n')
        length = int(re.search(rb'Content-Length: (\d+)', head, re.I).group(1))
        answers.append((status_of(head), head, rest[:length]))
        data = rest[length:]
    return answers


def hardening(server):
    port = server.port
    cases = [
        # (what, request, status)
        ('a request line of 20 KB', request(port, '/api/book?moves=' + 'e2e4,' * 4000), 414),
        ('a header line of 20 KB',
         request(port, '/', headers='X-Long: ' + 'a' * 20000 + '\r\n'), 431),
        ('too many header lines',
         request(port, '/', headers=''.join('X-%d: 1\r\n' % i for i in range(100))), 431),
        # Closed when it passes what a connection may hold; the answer may be lost to the reset.
        ('a head of 1 MB', request(port, '/', headers='X-Long: 1\r\n' * 100000), (431, None)),
        ('an unknown path', request(port, '/etc/passwd'), 404),
        ('a path above the root', request(port, '/../api/info'), 404),
        ('POST', request(port, '/api/info', 'POST'), 405),
        ('POST with a body',
         request(port, '/api/info', 'POST', 'Content-Length: 5\r\n') + b'12345', 405),
        ('PUT', request(port, '/', 'PUT'), 405),
        ('DELETE', request(port, '/api/book', 'DELETE'), 405),
        ('GET with a body', request(port, '/api/info', headers='Content-Length: 3\r\n') + b'abc',
         413),
        ('an unknown parameter', request(port, '/api/book?move=e2e4'), 400),
        ('a parameter twice', request(port, '/api/book?moves=e2e4&moves=d2d4'), 400),
        ('a bad FEN',
         request(port, '/api/book?fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX%20w'), 400),
        ('a FEN with a rank of 7 squares',
         request(port, '/api/book?fen=rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR%20w'), 400),
        ('a FEN with text after it', request(
            port, '/api/book?fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR%20w%20KQkq%20-%200%201%20x'),
         400),
        ('an illegal move', request(port, '/api/book?moves=e2e4,e7e4'), 400),
        ('a FEN with a move number out of range',
         request(port, '/api/book?fen=8/8/8/8/8/8/8/K6k%20w%20-%20-%200%2099999'), 400),
        ('parameters of /api/info', request(port, '/api/info?x=1'), 400),
        ('HEAD', request(port, '/', 'HEAD'), 200),
        ('GET of the page', request(port, '/'), 200),
        # A page of another site may reach the server under a name of its own that it points at
        # this machine: only the names of the server are answered.
        ('Host: a name of another site', request(port, '/api/info', host='evil.example:%d' % port),
         421),
        ('Host: without the port', request(port, '/api/info', host='127.0.0.1'), 421),
        ('Host: another port', request(port, '/api/info', host='127.0.0.1:%d' % (port + 1)), 421),
        ('Host: a name that ends in localhost',
         request(port, '/api/info', host='evil-localhost:%d' % port), 421),
        ('Host: localhost', request(port, '/api/info', host='LocalHost:%d' % port), 200),
        ('Host: [::1]', request(port, '/api/info', host='[::1]:%d' % port), 200),
        ('Host: 127.0.0.1', request(port, '/api/info', host='127.0.0.1:%d' % port), 200),
        ('Host: none', request(port, '/api/info', host='').replace(b'HTTP/1.1', b'HTTP/1.0'), 421),
        ('Host: twice', request(port, '/api/info', headers='Host: evil.example:%d\r\n' % port),
         (400, 421)),
    ]
    for what, data, status in cases:
        answer = raw_request(port, data)
        check(status_of(answer) in (status if isinstance(status, tuple) else (status,)),
              '%s: %r' % (what, answer[:200]))
        head, _, body = answer.partition(b'\r\n\r\n')
        check(b"Content-Security-Policy: default-src 'self'; frame-ancestors 'none'" in head or
              status_of(answer) == 400 or what == 'a head of 1 MB',
              what + ': the policy forbids framing')
        if status_of(answer) in (404, 405, 413, 414, 421) or what in (
                'a header line of 20 KB', 'too many header lines'):
            check('error' in json.loads(body), what + ': a JSON message')
        if what == 'HEAD':
            check(body == b'' and b'Content-Length: ' in head, 'HEAD has no body')
        if what.startswith('POST'):
            check(b'Allow: GET, HEAD' in head, 'POST is told what is allowed')
    check(status_of(raw_request(port, request(port, '/api/info'))) == 200, 'still serving')


def pipelined(server):
    """Requests sent together on one connection are all answered, in order, the connection kept
    open between them; one that asks to close is the last answered."""
    port = server.port
    paths = ['/api/info', '/api/book?moves=e2e4', '/nothing', '/api/book?moves=d2d4', '/api/info']
    data = b''.join(request(port, p, close=False) for p in paths)
    data += request(port, '/api/info') + request(port, '/api/book')
    start = time.monotonic()
    answers = split_answers(raw_request(port, data))
    check(time.monotonic() - start < 2, 'the connection is closed after the last request')
    check([a[0] for a in answers] == [200, 200, 404, 200, 200, 200],
          'pipelined answers: %s' % [a[0] for a in answers])
    for path, (_, _, body) in zip(paths + ['/api/info'], answers):
        check(body == server.get(path)[1], 'the answer to ' + path + ' in its place')


def many_clients(server):
    """200 clients at once get what one client gets."""
    path = '/api/book?moves=e2e4'
    expected = server.get(path)
    results = []
    lock = threading.Lock()

    def client():
        got = server.get(path)
        with lock:
            results.append(got)

    threads = [threading.Thread(target=client) for _ in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(len(results) == 200 and all(r == expected for r in results), 'parallel answers')


def slow_clients(server):
    """Clients that send one byte a second hold back no other client, and are answered when
    their request is complete. More of them than the library's default pool has threads."""
    slow = [socket.create_connection(('127.0.0.1', server.port), timeout=20) for _ in range(24)]
    data = request(server.port, '/api/info')
    for i in range(3):
        for s in slow:
            s.sendall(data[i:i + 1])
        # Other clients are answered while the slow ones are in the middle of their requests.
        check(server.get('/api/info')[0] == 200, 'a client next to slow ones')
        time.sleep(1)
    for s in slow:
        s.sendall(data[3:])
        answer = b''
        while chunk := s.recv(65536):
            answer += chunk
        s.close()
        check(status_of(answer) == 200, 'a slow client is answered: %r' % answer[:100])


def serve(kestrum_book, book, *args):
    """Starts serve with args; returns the process and its first line of output."""
    process = subprocess.Popen([kestrum_book, '--book', book, 'serve'] + list(args),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return process, process.stdout.readline()


def stopped(process):
    """Stops a server; returns its exit status and standard error."""
    process.terminate()
    status = process.wait(timeout=20)
    error = process.stderr.read()
    process.stdout.close()
    process.stderr.close()
    return status, error


def port_of(line):
    return int(line.split(' at ')[1].rsplit(':', 1)[1].split('/')[0])


def ports_and_hosts(kestrum_book, book):
    # Two servers on one port: the second is refused and says why.
    first, line = serve(kestrum_book, book, '--port', '0')
    port = port_of(line)
    run = subprocess.run([kestrum_book, '--book', book, 'serve', '--port', str(port)],
                         capture_output=True, text=True, timeout=20)
    check(run.returncode == 1 and run.stdout == '' and
          'cannot listen on 127.0.0.1 port %d: Address already in use' % port in run.stderr,
          'a second server on the port of the first: ' + run.stderr)
    check(stopped(first)[0] == 0, 'serve stops on SIGTERM with status 0')
    # Without --port: 8080 or one of the next free ones, on loopback; a second server takes
    # another one.
    first, first_line = serve(kestrum_book, book)
    second, second_line = serve(kestrum_book, book)
    first_status, first_error = stopped(first)
    second_status, second_error = stopped(second)
    if 'ports 8080 to' not in first_error + second_error:
        check(first_status == 0 and second_status == 0, 'default servers stop with status 0')
        ports = [port_of(first_line), port_of(second_line)]
        check(all(8080 <= p < 8100 for p in ports) and ports[0] != ports[1] and
              all(' at http://127.0.0.1:' in line for line in (first_line, second_line)),
              'two servers on the default ports: %s %s' % (first_line, second_line))
    # Whether the book is readable from the network is judged by the address listened on.
    for host, warned in (('127.0.0.1', False), ('127.1', False), ('localhost', False),
                         ('0.0.0.0', True), ('::1', False), ('::', True)):
        process, line = serve(kestrum_book, book, '--host', host, '--port', '0')
        status, error = stopped(process)
        if ':' in host and 'cannot listen' in error:
            continue  # no IPv6 here
        check(status == 0 and ('readable from the network' in error) == warned,
              '--host %s: %s%s' % (host, line, error))
        if ':' in host:
            check(' at http://[%s]:' % host in line, '--host %s in brackets: %s' % (host, line))
    # On every interface, an address written as numbers names the server; a name other than
    # localhost still does not.
    process, line = serve(kestrum_book, book, '--host', '0.0.0.0', '--port', '0')
    port = port_of(line)
    for host, status in (('192.0.2.7:%d' % port, 200), ('[2001:db8::7]:%d' % port, 200),
                         ('0.0.0.0:%d' % port, 200), ('evil.example:%d' % port, 421),
                         ('192.0.2.7', 421), ('192.0.2.7.evil.example:%d' % port, 421)):
        answer = raw_request(port, request(port, '/api/info', host=host))
        check(status_of(answer) == status, 'on 0.0.0.0, Host %s: %r' % (host, answer[:100]))
    stopped(process)
    # An address of no interface of this machine (TEST-NET-1), and a name that is no address.
    for host, message in (('192.0.2.1', 'cannot listen on 192.0.2.1 port 1: '),
                          ('no-such-host.invalid', 'cannot listen on no-such-host.invalid: ')):
        run = subprocess.run([kestrum_book, '--book', book, 'serve', '--host', host, '--port',
                              '1'], capture_output=True, text=True, timeout=20)
        check(run.returncode == 1 and message in run.stderr, '--host %s: %s' % (host, run.stderr))
    run = subprocess.run([kestrum_book, '--book', book, 'serve', '--host', ''],
                         capture_output=True, text=True, timeout=20)
    check(run.returncode == 2 and '--host needs an address' in run.stderr,
          'an empty --host: %s' % run.stderr)


def main():
    kestrum, kestrum_book, fixture = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix='kestrum-serve-') as work:
        book, polyglot = build_books(kestrum, fixture, work)
        for path in (book, polyglot):
            with Server(kestrum_book, path) as server:
                status, info = server.json('/api/info')
                check(status == 200 and info['format'] == ('polyglot' if path == polyglot
                                                           else 'kestrum'), str(info))
                print('%s: %d positions agree with probe' %
                      (info['format'], compare_with_probe(server, kestrum_book, path)))
        with Server(kestrum_book, polyglot) as server:
            hardening(server)
            pipelined(server)
            many_clients(server)
            slow_clients(server)
            status = server.stop()
            check(status == 0, 'serve stops on SIGTERM with status 0, not %s' % status)
        ports_and_hosts(kestrum_book, polyglot)
    print('serve interface test passed')


if __name__ == '__main__':
    main()
