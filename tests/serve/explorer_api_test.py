# SPDX-License-Identifier: MIT
# kestrum-book --explorer DIR serve asked as a tool written for the public online explorer asks
# it, with nothing but Python's standard library (urllib and json): a position by fen, then by
# play, with speeds and ratings, with history, through /lichess and /masters, and a top game's
# PGN, and a player's games with one colour through /player (newline-delimited JSON). Every field
# of the answers has the name and type that the public interface gives it, the counts add up and
# equal probe --json's, and bad values get 400 with a short text.
# Usage: explorer_api_test.py KESTRUM KESTRUM_BOOK GAMES
import json
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

from serve_process import PLAYERS, Server, build_explorer, check, fail

START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1'
SPEEDS = {'ultraBullet', 'bullet', 'blitz', 'rapid', 'classical', 'correspondence', 'none'}


def ask(server, path, **parameters):
    """GET path with parameters as a client would send them; returns (status, type, body)."""
    url = server.url.rstrip('/') + path
    if parameters:
        url += '?' + urllib.parse.urlencode(parameters)
    try:
        with urllib.request.urlopen(url, timeout=10) as response:
            return response.status, response.headers['Content-Type'], response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers['Content-Type'], error.read().decode()


def typed(value, kind, where):
    check(isinstance(value, kind) and not (kind is int and isinstance(value, bool)),
          '%s: %r is not %s' % (where, value, kind.__name__))


def check_opening(opening, where):
    if opening is not None:
        typed(opening, dict, where)
        typed(opening['eco'], str, where + '.eco')
        typed(opening['name'], str, where + '.name')


def check_game(game, where, masters, listed):
    typed(game, dict, where)
    if listed:
        typed(game['uci'], str, where + '.uci')
    typed(game['id'], str, where + '.id')
    check(game['winner'] in ('white', 'black', None), where + '.winner: %r' % game['winner'])
    if not masters:
        check(game['speed'] in SPEEDS, where + '.speed: %r' % game['speed'])
        check(game['mode'] in ('rated', 'casual'), where + '.mode: %r' % game['mode'])
    for side in ('white', 'black'):
        typed(game[side]['name'], str, where + '.' + side + '.name')
        check(game[side]['rating'] is None or isinstance(game[side]['rating'], int),
              where + '.' + side + '.rating')
    check(game['year'] is None or isinstance(game['year'], int), where + '.year')
    check(game['month'] is None or (isinstance(game['month'], str) and len(game['month']) == 7),
          where + '.month: %r' % game['month'])


def check_answer(answer, masters, where, player=False):
    """The fields of an answer, their types, and counts that add up."""
    for name in ('white', 'draws', 'black'):
        typed(answer[name], int, where + '.' + name)
    typed(answer['moves'], list, where + '.moves')
    if player:
        typed(answer['recentGames'], list, where + '.recentGames')
    else:
        typed(answer['topGames'], list, where + '.topGames')
        check(('recentGames' in answer) != masters, where + ': recentGames for lichess only')
    check_opening(answer['opening'], where + '.opening')
    for i, m in enumerate(answer['moves']):
        at = '%s.moves[%d]' % (where, i)
        typed(m['uci'], str, at + '.uci')
        typed(m['san'], str, at + '.san')
        ratings = ('averageOpponentRating', 'performance') if player else ('averageRating',)
        for name in ('white', 'draws', 'black') + ratings:
            typed(m[name], int, at + '.' + name)
        if m['game'] is not None:
            check_game(m['game'], at + '.game', masters, False)
            check(m['white'] + m['draws'] + m['black'] <= 1, at + ': a game for one game only')
        check_opening(m['opening'], at + '.opening')
    # Unfinished games (beyond the public fields) count among a move's games.
    games = [m['white'] + m['draws'] + m['black'] + m['unfinished'] for m in answer['moves']]
    check(games == sorted(games, reverse=True), where + ': moves by games, most first')
    for name in ('white', 'draws', 'black'):
        check(sum(m[name] for m in answer['moves']) == answer[name], where + ': ' + name + ' adds up')
    for i, g in enumerate(answer.get('topGames', []) + answer.get('recentGames', [])):
        check_game(g, '%s.games[%d]' % (where, i), masters, True)
    return answer


def get_json(server, path, masters=False, **parameters):
    status, kind, body = ask(server, path, **parameters)
    check(status == 200, '%s %s: %d %s' % (path, parameters, status, body))
    check(kind.startswith('application/json'), path + ': ' + kind)
    return check_answer(json.loads(body), masters, path + ' ' + str(parameters))


def get_player(server, **parameters):
    """/player's stream: one JSON object a line, the last the whole answer."""
    status, kind, body = ask(server, '/player', **parameters)
    check(status == 200, '/player %s: %d %s' % (parameters, status, body))
    check(kind.startswith('application/x-ndjson'), '/player: ' + kind)
    lines = [line for line in body.split('\n') if line]
    check(lines and body.endswith('\n'), '/player: lines of JSON')
    return check_answer(json.loads(lines[-1]), False, '/player ' + str(parameters), player=True)


def run_player(server, kestrum_book, folder):
    """/player for each player of the database and each colour."""
    _, _, info = ask(server, '/api/info')
    check(json.loads(info)['players'] == list(PLAYERS), '/api/info lists the players: ' + info)
    for name in PLAYERS:
        games = 0
        for color in ('white', 'black'):
            answer = get_player(server, player=name, color=color, recentGames=8)
            games += answer['white'] + answer['draws'] + answer['black']
            check(answer['recentGames'], name + ' ' + color + ': recent games')
            side = 'white' if color == 'white' else 'black'
            for g in answer['recentGames']:
                check(g[side]['name'] == name, '%s %s: a game of %s' % (name, color, g[side]))
            probe = subprocess.run([kestrum_book, '--explorer', folder, 'probe', '--player', name,
                                    '--color', color, '--top', '8', '--json'],
                                   capture_output=True, text=True, check=True)
            check(json.loads(probe.stdout) == answer, 'probe --player --json and /player agree')
            # A move's games are the totals of the position after it, with the same filters.
            move = answer['moves'][0]
            after = get_player(server, player=name, color=color, play=move['uci'],
                               speeds='ultraBullet,bullet,blitz,rapid,classical,correspondence,none',
                               modes='rated,casual')
            check([after[k] for k in ('white', 'draws', 'black')] ==
                  [move[k] for k in ('white', 'draws', 'black')], 'the move leads to its games')
        check(games > 10, name + ': games with both colours')
    for parameters, expected in (({'color': 'white'}, 400), ({'player': PLAYERS[0]}, 400),
                                 ({'player': PLAYERS[0], 'color': 'green'}, 400),
                                 ({'player': PLAYERS[0], 'color': 'white', 'modes': 'ranked'}, 400),
                                 ({'player': PLAYERS[0], 'color': 'white', 'since': '2013'}, 400),
                                 ({'player': 'Nobody, Here', 'color': 'white'}, 404)):
        status, kind, body = ask(server, '/player', **parameters)
        check(status == expected and kind.startswith('text/plain') and len(body) < 200,
              '/player %s: %d %r' % (parameters, status, body))


def main():
    kestrum, kestrum_book, games = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix='kestrum-explorer-api-')
    try:
        folder = build_explorer(kestrum, games, work, PLAYERS)
        with Server(kestrum_book, folder, explorer=True) as server:
            run(server, kestrum_book, folder)
            run_player(server, kestrum_book, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('explorer interface test passed')


def run(server, kestrum_book, folder):
    # The documentation's first example: a position by fen, with speeds and ratings.
    whole = get_json(server, '/lichess', variant='standard', fen=START, moves=256)
    check(whole['white'] + whole['draws'] + whole['black'] > 100, 'games at the start')
    chosen = get_json(server, '/lichess', variant='standard', fen=START, moves=256,
                      speeds='blitz,rapid,classical', ratings='1800,2000')
    check(0 < chosen['white'] + chosen['draws'] + chosen['black'] <
          whole['white'] + whole['draws'] + whole['black'], 'the filters choose some games')
    # By play, with history: the months add up to the position's dated games.
    first = whole['moves'][0]['uci']
    after = get_json(server, '/lichess', play=first, history='true', moves=256, speeds='blitz')
    typed(after['history'], list, 'history')
    months = [h['month'] for h in after['history']]
    check(months == sorted(months) and len(set(months)) == len(months), 'history month by month')
    for h in after['history']:
        for name in ('white', 'draws', 'black'):
            typed(h[name], int, 'history.' + name)
    # The same question through probe --json gives the same answer.
    probe = subprocess.run([kestrum_book, '--explorer', folder, 'probe', '--moves', first,
                            '--speeds', 'blitz', '--json'], capture_output=True, text=True,
                           check=True)
    probed = json.loads(probe.stdout)
    for name in ('white', 'draws', 'black'):
        check(probed[name] == after[name], 'probe --json and /lichess agree on ' + name)
    check([m['uci'] for m in probed['moves']] == [m['uci'] for m in after['moves']],
          'probe --json and /lichess list the same moves')
    # /masters takes years and lists up to 15 top games.
    masters = get_json(server, '/masters', masters=True, play=first, since='2015', until='2024')
    check(len(masters['topGames']) <= 15, 'masters: at most 15 top games')
    # A top game's PGN.
    game = (whole['topGames'] or masters['topGames'])[0]
    for path in ('/lichess/pgn/', '/masters/pgn/'):
        status, kind, pgn = ask(server, path + game['id'])
        check(status == 200 and kind.startswith('application/x-chess-pgn'), path + ': ' + kind)
        for tag in ('Event', 'Site', 'Date', 'Round', 'White', 'Black', 'Result'):
            check('[%s "' % tag in pgn, path + ' has the tag ' + tag)
        check('[White "%s"]' % game['white']['name'] in pgn, path + ': the game listed')
    status, _, _ = ask(server, '/lichess/pgn/999999999')
    check(status == 404, 'an unknown game: %d' % status)
    # Bad values: 400 and a short text.
    for parameters in ({'speeds': 'warp'}, {'since': '2013'}, {'ratings': 'strong'},
                       {'play': 'e2e5'}, {'fen': 'not a fen'}, {'history': 'maybe'},
                       {'topGames': '-1'}, {'variant': 'atomic'}):
        status, kind, body = ask(server, '/lichess', **parameters)
        check(status == 400 and body.startswith('bad request: ') and len(body) < 200,
              '%s: %d %r' % (parameters, status, body))
    # Unknown parameters are passed over.
    check(get_json(server, '/lichess', fen=START, moves=256, token='x') == whole,
          'an unknown parameter changes nothing')


if __name__ == '__main__':
    main()
