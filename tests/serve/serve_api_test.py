# SPDX-License-Identifier: MIT
# The JSON interface of kestrum-book serve against probe, position by position, on a kestrum book
# and a polyglot book; and the server's hardening: oversized requests, unknown paths, methods
# other than GET and HEAD, bad parameters, many clients at once, clients that send one byte a
# second, the port and the host. Everything runs on the loopback address.
# Usage: serve_api_test.py KESTRUM KESTRUM_BOOK FIXTURE
import json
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
    """Sends bytes on a new connection and returns the whole answer."""
    with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
        s.sendall(data)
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


def request(path, method='GET', headers=''):
    return ('%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%sConnection: close\r\n\r\n' %
            (method, path, headers)).encode()


def hardening(server):
    port = server.port
    cases = [
        # (what, request, status)
        ('a request line of 20 KB', request('/api/book?moves=' + 'e2e4,' * 4000), 414),
        ('a header line of 20 KB', request('/', headers='X-Long: ' + 'a' * 20000 + '\r\n'), 400),
        ('too many header lines', request('/', headers=''.join(
            'X-%d: 1\r\n' % i for i in range(100))), 431),
        ('an unknown path', request('/etc/passwd'), 404),
        ('a path above the root', request('/../api/info'), 404),
        ('POST', request('/api/info', 'POST'), 405),
        ('PUT', request('/', 'PUT'), 405),
        ('DELETE', request('/api/book', 'DELETE'), 405),
        ('an unknown parameter', request('/api/book?move=e2e4'), 400),
        ('a parameter twice', request('/api/book?moves=e2e4&moves=d2d4'), 400),
        ('a bad FEN', request('/api/book?fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX%20w'), 400),
        ('a FEN with a rank of 7 squares',
         request('/api/book?fen=rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR%20w'), 400),
        ('a FEN with text after it',
         request('/api/book?fen=rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR%20w%20KQkq%20-%200%201%20x'),
         400),
        ('an illegal move', request('/api/book?moves=e2e4,e7e4'), 400),
        ('a FEN with a move number out of range', request(
            '/api/book?fen=8/8/8/8/8/8/8/K6k%20w%20-%20-%200%2099999'), 400),
        ('parameters of /api/info', request('/api/info?x=1'), 400),
        ('HEAD', request('/', 'HEAD'), 200),
        ('GET of the page', request('/'), 200),
    ]
    for what, data, status in cases:
        answer = raw_request(port, data)
        check(status_of(answer) == status, '%s: %r' % (what, answer[:200]))
        head, _, body = answer.partition(b'\r\n\r\n')
        if status in (400, 404, 405, 431) and what not in ('a header line of 20 KB',):
            check('error' in json.loads(body), what + ': a JSON message')
        if what == 'HEAD':
            check(body == b'' and b'Content-Length: ' in head, 'HEAD has no body')
        if what == 'POST':
            check(b'Allow: GET, HEAD' in head, 'POST is told what is allowed')
    check(status_of(raw_request(port, request('/api/info'))) == 200, 'still serving')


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
    data = request('/api/info')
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


def ports_and_hosts(kestrum_book, book):
    # A port that is taken.
    with socket.socket() as taken:
        taken.bind(('127.0.0.1', 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([kestrum_book, '--book', book, 'serve', '--port', str(port)],
                             capture_output=True, text=True, timeout=20)
        check(run.returncode == 1 and 'cannot listen on 127.0.0.1 port %d' % port in run.stderr,
              'a port that is taken: ' + run.stderr)
    # An address of no interface of this machine (TEST-NET-1): a warning, then no listening.
    run = subprocess.run([kestrum_book, '--book', book, 'serve', '--host', '192.0.2.1', '--port',
                          '1'], capture_output=True, text=True, timeout=20)
    check(run.returncode == 1 and 'readable from the network' in run.stderr and
          'cannot listen on 192.0.2.1 port 1' in run.stderr, 'a host off loopback: ' + run.stderr)
    # Without --port: 8080 or one of the next free ones, on loopback and nowhere else.
    process = subprocess.Popen([kestrum_book, '--book', book, 'serve'], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    process.terminate()
    status = process.wait(timeout=20)
    if 'ports 8080 to' not in process.stderr.read():
        check(status == 0, 'serve stops on SIGTERM with status 0')
        port = int(line.split(':')[-1].split('/')[0])
        check(line.split(' at ')[1].startswith('http://127.0.0.1:') and 8080 <= port < 8100,
              'the default address: ' + line)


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
            many_clients(server)
            slow_clients(server)
            status = server.stop()
            check(status == 0, 'serve stops on SIGTERM with status 0, not %s' % status)
        ports_and_hosts(kestrum_book, polyglot)
    print('serve interface test passed')


if __name__ == '__main__':
    main()
