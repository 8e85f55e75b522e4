# SPDX-License-Identifier: MIT
# Helpers of the serve tests: books built from a fixture by kestrum, and kestrum-book serve
# started on a free loopback port and stopped again.
import json
import os
import signal
import subprocess
import sys
import urllib.error
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def build_books(kestrum, fixture, directory):
    """Builds a kestrum book and a polyglot book of the fixture in directory; returns their paths."""
    with open(fixture, 'rb') as games:
        text = games.read()
    book = os.path.join(directory, 'sbook.morvane')
    polyglot = os.path.join(directory, 'book.bin')
    for args in ([], ['--polyglot', polyglot]):
        subprocess.run([kestrum] + args, input=text, cwd=directory, check=True,
                       stdout=subprocess.DEVNULL)
    return book, polyglot


class Server:
    """kestrum-book serve on a port the system chooses, stopped with SIGTERM on exit."""

    def __init__(self, kestrum_book, book, *extra, explorer=False):
        source = ['--explorer', book] if explorer else ['--book', book]
        self.process = subprocess.Popen([kestrum_book] + source + ['serve', '--port', '0'] +
                                        list(extra), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if ' at http://' not in line:
            self.process.kill()
            raise RuntimeError('serve did not start: ' + line + self.process.stderr.read())
        self.url = line.split(' at ')[1].split()[0]
        self.port = int(self.url.rsplit(':', 1)[1].rstrip('/'))

    def get(self, path):
        """GET path; returns (status, body)."""
        try:
            with urllib.request.urlopen(self.url + path.lstrip('/'), timeout=10) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def json(self, path):
        status, body = self.get(path)
        return status, json.loads(body)

    def stop(self):
        """Stops the server; returns its exit status."""
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


# Players of variants-2k with the most games, for the databases built for players too.
PLAYERS = ('Kowal, Tomas', 'Haddad, Karin')


def build_explorer(kestrum, games, directory, players=()):
    """Builds an explorer database of the games file in directory, then adds each player's games
    again for that player (kestrum --player); returns its folder."""
    folder = os.path.join(directory, 'explorer')
    subprocess.run([kestrum, '--pgn', '--explorer', folder, games], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for player in players:
        subprocess.run([kestrum, '--pgn', '--explorer', folder, '--player', player, '--force',
                        games], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder


def fail(message):
    print('FAIL:', message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
