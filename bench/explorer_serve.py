#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The latency of kestrum-book --explorer DIR serve's /lichess with every filter, under CLIENTS
# clients at once (each its own keep-alive connection), over the positions a walk of the
# explorer's most played moves reaches: the median and the 99th percentile of the answers' times.
# The clients are threads of 8 processes, so that no one Python interpreter is what they wait for.
# With PLAYER and COLOR, /player with the player's filters instead, after the first request (the
# one that replays the player's games into the index), whose time is printed apart.
# A benchmark, not a test: it prints figures and checks nothing.
# Usage: bench/explorer_serve.py KESTRUM_BOOK DIR [CLIENTS [REQUESTS_EACH [PLAYER COLOR]]]
import http.client
import multiprocessing
import json
import subprocess
import sys
import threading
import time
import urllib.parse


def main():
    kestrum_book, folder = sys.argv[1:3]
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    each = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    player = sys.argv[5:7] if len(sys.argv) > 6 else None
    server = subprocess.Popen([kestrum_book, '--explorer', folder, 'serve', '--port', '0'],
                              stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().split(' at ')[1].split()[0]
    port = int(url.rsplit(':', 1)[1].rstrip('/'))
    try:
        run(port, clients, each, player)
    finally:
        server.terminate()
        server.wait()


def get(connection, path):
    connection.request('GET', path)
    response = connection.getresponse()
    body = response.read()
    if response.status != 200:
        raise RuntimeError('%s: %d %s' % (path, response.status, body[:200]))
    return body


def clients_of_process(port, paths, numbers, each):
    """The answers' times of the clients numbers, each a thread of this process."""
    times = []
    lock = threading.Lock()

    def client(number):
        connection = http.client.HTTPConnection('127.0.0.1', port)
        mine = []
        for i in range(each):
            path = paths[(number * 7 + i) % len(paths)]
            begin = time.perf_counter()
            get(connection, path)
            mine.append(time.perf_counter() - begin)
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=client, args=(n,)) for n in numbers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return times


def run(port, clients, each, player):
    # The positions: the three most played moves of each position, four plies deep.
    probe = http.client.HTTPConnection('127.0.0.1', port)
    base = '/lichess?'
    if player:
        base = '/player?' + urllib.parse.urlencode({'player': player[0], 'color': player[1]}) + '&'
        begin = time.perf_counter()
        get(probe, base)
        print('first /player (the index built): %.1f ms' % (1000 * (time.perf_counter() - begin)))
    lines, frontier = [''], ['']
    for _ in range(4):
        following = []
        for line in frontier:
            answer = json.loads(get(probe, base + 'play=' + line).decode().strip().split('\n')[-1])
            for m in answer['moves'][:3]:
                following.append((line + ',' if line else '') + m['uci'])
        lines += following
        frontier = following
    filters = urllib.parse.urlencode({'speeds': 'bullet,blitz,rapid,classical,correspondence,none',
                                      'ratings': '0,1600,1800,2000,2200,2500,2800',
                                      'since': '1990-01', 'until': '2030-12',
                                      'topGames': '4', 'recentGames': '4', 'history': 'true'})
    if player:
        filters = urllib.parse.urlencode({'speeds': 'bullet,blitz,rapid,classical,correspondence',
                                          'since': '1990-01', 'until': '2030-12',
                                          'modes': 'rated,casual', 'recentGames': '8'})
    paths = ['%splay=%s&%s' % (base, line, filters) for line in lines]
    processes = min(8, clients)
    start = time.perf_counter()
    with multiprocessing.Pool(processes) as pool:
        parts = pool.starmap(clients_of_process,
                             [(port, paths, range(p, clients, processes), each)
                              for p in range(processes)])
    wall = time.perf_counter() - start
    times = [t for part in parts for t in part]
    times.sort()
    def at(q):
        return 1000 * times[min(len(times) - 1, int(q * len(times)))]
    print('%d positions, %d clients, %d requests in %.2f s (%.0f a second)' %
          (len(paths), clients, len(times), wall, len(times) / wall))
    print('latency: median %.2f ms, 90th %.2f ms, 99th %.2f ms, most %.2f ms' %
          (at(0.5), at(0.9), at(0.99), 1000 * times[-1]))


if __name__ == '__main__':
    main()
