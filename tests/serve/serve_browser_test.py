# SPDX-License-Identifier: MIT
# The page of kestrum-book serve in headless Chromium, driven by Selenium: the board, the book
# moves with their shares, a click, a drag, the arrow keys, a reload of the address, pasted FENs
# and moves, a transposition, a slow answer overtaken by a newer one, and a book without weights.
# Leaves a screenshot in the output directory. Skips (status 77) where chromium, chromedriver or
# Selenium is missing.
# Then an explorer database of EXPLORER_GAMES: the totals and result bars of a position, a click
# on a move, a filter that changes the counts to what /lichess says, a top game opened and played
# through, and the address reloaded with its filters (explorer-screenshot.png); a player the
# database was built for chosen, with a colour, whose counts and performances are /player's
# (player-screenshot.png).
# Usage: serve_browser_test.py KESTRUM KESTRUM_BOOK FIXTURE OUTPUT_DIR EXPLORER_GAMES
import json
import os
import shutil
import sys
import tempfile
import urllib.parse

from serve_process import PLAYERS, SKIP, Server, build_books, build_explorer, check, fail

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print('selenium is not installed: skipped')
    sys.exit(SKIP)

CHROMIUM = shutil.which('chromium')
DRIVER = shutil.which('chromedriver')
if not CHROMIUM or not DRIVER:
    print('chromium or chromedriver is not installed: skipped')
    sys.exit(SKIP)

INITIAL = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR'


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ('--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--disable-extensions',
                 '--disable-default-apps', '--window-size=1100,760', '--user-data-dir=' + profile,
                 # No name but the loopback address resolves: nothing leaves the machine.
                 '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


def placement_of(fen):
    """The squares and pieces of a FEN's placement."""
    pieces = {}
    for i, row in enumerate(fen.split()[0].split('/')):
        file = 0
        for c in row:
            if c.isdigit():
                file += int(c)
            else:
                pieces['abcdefgh'[file] + str(8 - i)] = c
                file += 1
    return pieces


def board_of(driver):
    return {g.get_attribute('data-square'): g.get_attribute('data-piece')
            for g in driver.find_elements(By.CSS_SELECTOR, '#board g[data-piece]')}


def book_rows(driver):
    """(uci, san, share text) of each book move listed."""
    rows = []
    for row in driver.find_elements(By.CSS_SELECTOR, '#moves tr.book-move'):
        shares = row.find_elements(By.CSS_SELECTOR, 'td.share')
        rows.append((row.get_attribute('data-uci'), row.find_element(By.TAG_NAME, 'button').text,
                     shares[0].text if shares else None))
    return rows


def expected_rows(server, query):
    status, answer = server.json('/api/book?' + query)
    check(status == 200, query + ': ' + str(answer))
    rows = [(m['uci'], m['san'], None if m['share'] is None else '%.1f%%' % (100 * m['share']))
            for m in answer['moves']]
    return answer, rows


def wait_for_pgn(driver, text):
    try:
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, 'pgn').text == text)
    except Exception:
        fail('the move path shows %r, not %r' % (driver.find_element(By.ID, 'pgn').text, text))


def wait_for_message(driver, text, what):
    """Waits until the message under the board holds text and tells of a fault."""
    def shown(d):
        message = d.find_element(By.ID, 'message')
        return text in message.text and message.get_attribute('class') == 'bad'
    try:
        WebDriverWait(driver, 10).until(shown)
    except Exception:
        fail('%s: the message shows %r' % (what, driver.find_element(By.ID, 'message').text))


def shows_position(driver, server, query, pgn):
    """The page shows the position of query: board, move path and book moves."""
    wait_for_pgn(driver, pgn)
    answer, rows = expected_rows(server, query)
    check(board_of(driver) == placement_of(answer['fen']), 'board after ' + query)
    check(book_rows(driver) == rows, 'book moves after %s: %s, not %s' %
          (query, book_rows(driver), rows))
    side = 'White' if answer['side'] == 'white' else 'Black'
    check(driver.find_element(By.ID, 'turn').text.startswith(side + ' to move'), 'side to move')
    return answer


def square_element(driver, square):
    return driver.find_element(By.CSS_SELECTOR, '#board rect[data-square="%s"]' % square)


def main():
    kestrum, kestrum_book, fixture, output, explorer_games = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix='kestrum-browser-')
    try:
        book, polyglot = build_books(kestrum, fixture, work)
        with Server(kestrum_book, polyglot) as server:
            driver = browser(os.path.join(work, 'profile'))
            try:
                run_steps(driver, server, output)
                accessible(driver, server)
            finally:
                driver.quit()
        with Server(kestrum_book, book) as server:
            driver = browser(os.path.join(work, 'profile-2'))
            try:
                driver.get(server.url)
                shows_position(driver, server, '', 'the initial position')
                check(all(r[2] is None for r in book_rows(driver)), 'no shares without weights')
                header = driver.find_element(By.CSS_SELECTOR, '#moves th.weighted')
                check(not header.is_displayed(), 'no weight column without weights')
            finally:
                driver.quit()
        folder = build_explorer(kestrum, explorer_games, work, PLAYERS)
        with Server(kestrum_book, folder, explorer=True) as server:
            driver = browser(os.path.join(work, 'profile-3'))
            try:
                explorer_steps(driver, server, output)
            finally:
                driver.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('browser test passed')


def run_steps(driver, server, output):
    # 1. The initial position and its book moves with their shares.
    driver.get(server.url)
    answer = shows_position(driver, server, '', 'the initial position')
    check(placement_of(answer['fen']) == placement_of(INITIAL), 'the initial position')
    rows = book_rows(driver)
    check(len(rows) >= 2 and all(r[2].endswith('%') for r in rows), 'shares: %s' % rows)
    check(abs(sum(float(r[2][:-1]) for r in rows) - 100) < 0.5 * len(rows), 'shares add up')

    # 2. A click on the first book move.
    first = rows[0]
    driver.find_element(By.CSS_SELECTOR, '#moves tr[data-uci="%s"] button' % first[0]).click()
    answer = shows_position(driver, server, 'moves=' + first[0], '1. ' + first[1])
    check(book_rows(driver) != rows, 'the list changes')

    # 3. A drag of a piece: any legal move, here black's first listed one.
    reply = answer['legal'][0] if not answer['moves'] else answer['moves'][0]
    source = square_element(driver, reply['uci'][:2])
    target = square_element(driver, reply['uci'][2:4])
    ActionChains(driver).click_and_hold(source).move_to_element(target).release().perform()
    line = first[0] + ',' + reply['uci']
    shows_position(driver, server, 'moves=' + line, '1. %s %s' % (first[1], reply['san']))
    check(driver.current_url.endswith('?moves=' + line), 'the address: ' + driver.current_url)

    # 4. Back with the arrow key, forward again.
    driver.find_element(By.TAG_NAME, 'body').send_keys(Keys.ARROW_LEFT)
    shows_position(driver, server, 'moves=' + first[0], '1. ' + first[1])
    driver.find_element(By.TAG_NAME, 'body').send_keys(Keys.ARROW_RIGHT)
    shows_position(driver, server, 'moves=' + line, '1. %s %s' % (first[1], reply['san']))

    # 5. The address reloaded gives the same position.
    driver.get(server.url + '?moves=' + line)
    shows_position(driver, server, 'moves=' + line, '1. %s %s' % (first[1], reply['san']))

    # 6. Flip: the board turns, a1 goes to the top right.
    x_before = square_element(driver, 'a1').location['x']
    driver.find_element(By.TAG_NAME, 'body').send_keys(Keys.ARROW_DOWN)
    check(square_element(driver, 'a1').location['x'] > x_before, 'the board flips')
    driver.find_element(By.ID, 'flip').click()

    # 7. A pasted FEN, then a pasted move list, then text that is neither.
    fen = answer['moves'][0]['fen'] if answer['moves'] else answer['fen']
    paste(driver, fen)
    shows_position(driver, server, 'fen=' + fen.replace(' ', '%20'), '[FEN "%s"]\nthe position of the FEN' % fen)
    paste(driver, '1. d4 Nf6 2. c4 e6')
    shows_position(driver, server, 'moves=d2d4,g8f6,c2c4,e7e6', '1. d4 Nf6 2. c4 e6')
    paste(driver, '1. c4 e6 2. d4 Nf6')
    shows_position(driver, server, 'moves=c2c4,e7e6,d2d4,g8f6', '1. c4 e6 2. d4 Nf6')
    check('1. d4 Nf6 2. c4 e6' in driver.find_element(By.ID, 'transposition').text,
          'the transposition is marked')
    paste(driver, '1. e4 e5 2. Ke3')
    wait_for_message(driver, 'Ke3', 'a bad move list')
    paste(driver, 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w - - 0 1')
    wait_for_message(driver, 'not a FEN', 'a bad FEN')
    wait_for_pgn(driver, '1. c4 e6 2. d4 Nf6')  # the position stays

    # A slow answer to an earlier paste does not draw over the answer to a later one. The page's
    # fetch is held back for the first paste; the test marks when the page has had its answer.
    driver.execute_script('''
        const fetchNow = window.fetch;
        window.slowAnswered = false;
        window.fetch = (url, ...rest) => {
          if (!url.includes('e5')) return fetchNow(url, ...rest);
          return new Promise(wait => setTimeout(wait, 1000)).then(() => fetchNow(url, ...rest))
              .then(answer => { setTimeout(() => { window.slowAnswered = true; }, 300);
                                return answer; });
        };''')
    paste(driver, '1. e4 e5')
    paste(driver, '1. d4 d5')
    wait_for_pgn(driver, '1. d4 d5')
    WebDriverWait(driver, 10).until(lambda d: d.execute_script('return window.slowAnswered'))
    wait_for_pgn(driver, '1. d4 d5')

    # 8. A position without book moves says so.
    driver.get(server.url + '?moves=a2a3,h7h6,h2h3,a7a6')
    wait_for_pgn(driver, '1. a3 h6 2. h3 a6')
    check(driver.find_element(By.ID, 'message').text.startswith('No book moves'), 'no book moves')

    # 9. The screenshot of the first line.
    driver.get(server.url + '?moves=' + first[0])
    wait_for_pgn(driver, '1. ' + first[1])
    driver.save_screenshot(os.path.join(output, 'serve-screenshot.png'))


def luminance(colour):
    """The relative luminance of a CSS rgb() colour."""
    channels = [int(c) / 255 for c in colour[colour.index('(') + 1:colour.index(')')].split(',')[:3]]
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def accessible(driver, server):
    """Labels, contrast, and a move played on the board from the keyboard alone."""
    driver.get(server.url)
    answer = shows_position(driver, server, '', 'the initial position')
    unlabelled = driver.execute_script(
        "return [...document.querySelectorAll('input, select, textarea')]"
        ".filter(e => !e.labels || e.labels.length === 0).map(e => e.id)")
    check(unlabelled == [], 'fields without a label: %s' % unlabelled)
    for button in driver.find_elements(By.CSS_SELECTOR, '#controls button'):
        check(button.get_attribute('aria-label'), 'a control without a name: ' + button.text)
    headers = driver.execute_script(
        "return [...document.querySelectorAll('th')].map(h => h.textContent.trim())")
    check(all(headers), 'an empty column header: %s' % headers)
    fill = "return getComputedStyle(document.querySelector(arguments[0])).fill"
    coordinate = driver.execute_script(fill, '#board text.coordinate')
    for square in ('.dark', '.light'):
        colour = driver.execute_script(fill, '#board rect' + square)
        check(contrast(coordinate, colour) >= 4.5, 'coordinates on %s squares: %.2f:1' %
              (square, contrast(coordinate, colour)))

    # Tab reaches the board; the arrows walk to the move's squares, Enter picks and drops.
    move = (answer['moves'] or answer['legal'])[0]['uci']
    ActionChains(driver).send_keys(Keys.TAB).perform()
    focused = lambda: driver.switch_to.active_element.get_attribute('data-square')
    check(focused() is not None, 'Tab reaches the board, not %s' %
          driver.execute_script("const e = document.activeElement; return e.tagName + '#' + e.id + ' ' + e.outerHTML.slice(0, 80)"))

    def walk_to(square):
        here = focused()
        keys = []
        files = ord(square[0]) - ord(here[0])
        keys += [Keys.ARROW_RIGHT if files > 0 else Keys.ARROW_LEFT] * abs(files)
        ranks = int(square[1]) - int(here[1])
        keys += [Keys.ARROW_UP if ranks > 0 else Keys.ARROW_DOWN] * abs(ranks)
        for key in keys:
            driver.switch_to.active_element.send_keys(key)
        check(focused() == square, 'the focus walks to %s, not %s' % (square, focused()))

    walk_to(move[:2])
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    target = driver.find_element(By.CSS_SELECTOR, '#board circle.target')
    dot = driver.execute_script("return getComputedStyle(arguments[0]).fill", target)
    for square in ('.dark', '.light'):
        colour = driver.execute_script(fill, '#board rect' + square)
        check(contrast(dot, colour) >= 4.5, 'target dots on %s squares: %.2f:1' %
              (square, contrast(dot, colour)))
    check('picked up' in driver.switch_to.active_element.get_attribute('aria-label'),
          'the picked square says so')
    walk_to(move[2:4])
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    san = next(m['san'] for m in answer['moves'] + answer['legal'] if m['uci'] == move)
    shows_position(driver, server, 'moves=' + move, '1. ' + san)
    check(focused() == move[2:4], 'the focus stays on the square moved to')


def explorer_rows(driver):
    """(uci, san, games) of each move the explorer lists; None while the list is redrawn."""
    try:
        return [(row.get_attribute('data-uci'), row.find_element(By.TAG_NAME, 'button').text,
                 int(row.find_element(By.CSS_SELECTOR, 'td.games').text))
                for row in driver.find_elements(By.CSS_SELECTOR, '#explorer tr.explorer-move')]
    except StaleElementReferenceException:
        return None


def expected_explorer(server, query, path='/lichess'):
    status, body = server.get(path + '?moves=256&' + query)
    # /player answers lines of JSON, the last the whole answer.
    answer = json.loads(body.decode().strip().split('\n')[-1])
    check(status == 200, query + ': ' + str(answer))
    return answer, [(m['uci'], m['san'], m['white'] + m['draws'] + m['black'])
                    for m in answer['moves']]


def shows_explorer(driver, server, query, path='/lichess'):
    """The page lists the moves that path gives for query, with the position's totals."""
    answer, rows = expected_explorer(server, query, path)
    try:
        WebDriverWait(driver, 20).until(lambda d: explorer_rows(d) == rows)
    except Exception:
        fail('explorer moves after %s: %s, not %s' % (query, explorer_rows(driver), rows))
    total = answer['white'] + answer['draws'] + answer['black']
    check(driver.find_element(By.ID, 'totals').text.startswith('%d games' % total), 'the totals')
    bars = driver.find_elements(By.CSS_SELECTOR, '#explorer tr.explorer-move .results')
    check(len(bars) == len(rows), 'a result bar for each move')
    return answer


def explorer_steps(driver, server, output):
    # 1. The initial position: its totals, its moves with their bars, its games.
    driver.get(server.url)
    answer = shows_explorer(driver, server, '')
    check(len(answer['moves']) >= 3, 'moves at the start')
    check(driver.find_elements(By.CSS_SELECTOR, '#top-games button.open-game'), 'top games')

    # 2. A click on the first move.
    first = answer['moves'][0]
    driver.find_element(By.CSS_SELECTOR, '#explorer tr[data-uci="%s"] button' % first['uci']).click()
    wait_for_pgn(driver, '1. ' + first['san'])
    answer = shows_explorer(driver, server, 'play=' + first['uci'])
    if answer['opening']:
        WebDriverWait(driver, 10).until(
            lambda d: d.find_element(By.ID, 'opening').text.startswith(answer['opening']['eco']))

    # 3. A filter: blitz only, then 1800 and up to 2000; the address holds them.
    driver.find_element(By.CSS_SELECTOR, '#filters input[value="blitz"]').click()
    shows_explorer(driver, server, 'play=%s&speeds=blitz' % first['uci'])
    check('speeds=blitz' in driver.current_url, 'the address holds the speeds: ' + driver.current_url)
    driver.find_element(By.CSS_SELECTOR, '#filters input[value="1800"]').click()
    filtered = shows_explorer(driver, server, 'play=%s&speeds=blitz&ratings=1800' % first['uci'])

    # 4. The address reloaded keeps the position and the filters.
    driver.get(driver.current_url)
    wait_for_pgn(driver, '1. ' + first['san'])
    shows_explorer(driver, server, 'play=%s&speeds=blitz&ratings=1800' % first['uci'])
    check(driver.find_element(By.CSS_SELECTOR, '#filters input[value="blitz"]').is_selected(),
          'the speed box is ticked after a reload')

    # 5. A top game opened, its PGN shown, then played through on the board.
    driver.find_element(By.CSS_SELECTOR, '#filters input[value="blitz"]').click()
    driver.find_element(By.CSS_SELECTOR, '#filters input[value="1800"]').click()
    answer = shows_explorer(driver, server, 'play=' + first['uci'])
    game = answer['topGames'][0]
    driver.find_element(By.CSS_SELECTOR, '#top-games button.open-game[data-id="%s"]' % game['id']).click()
    WebDriverWait(driver, 10).until(
        lambda d: '[White "%s"]' % game['white']['name'] in d.find_element(By.ID, 'game-pgn').text)
    link = driver.find_element(By.ID, 'download-game').get_attribute('href')
    check(link.endswith('/lichess/pgn/' + game['id']), 'the download link: ' + link)
    driver.find_element(By.ID, 'play-game').click()
    wait_for_pgn(driver, 'the initial position')
    driver.find_element(By.ID, 'forward').click()
    status, pgn = server.get('/lichess/pgn/' + game['id'])
    moves = pgn.decode().split('\n\n', 1)[1]
    check(moves.startswith('1.'), 'the stored game has moves')
    first_move = moves.split()[0][2:] if len(moves.split()[0]) > 2 else moves.split()[1]
    wait_for_pgn(driver, '1. ' + first_move)
    check(filtered is not None, 'filtered')
    driver.save_screenshot(os.path.join(output, 'explorer-screenshot.png'))

    # 6. A player chosen, with Black: the counts become /player's, with the player's performance;
    # the address holds the player and the colour, and a reload keeps them.
    driver.get(server.url)
    shows_explorer(driver, server, '')
    check(not driver.find_element(By.CSS_SELECTOR, 'th.player-only').is_displayed(),
          'no performance column without a player')
    label = driver.find_element(By.CSS_SELECTOR, 'label[for="player"]')
    check(label.text == 'Player' and label.is_displayed(), 'the player field is labelled')
    Select(driver.find_element(By.ID, 'color')).select_by_value('black')
    Select(driver.find_element(By.ID, 'player')).select_by_value(PLAYERS[0])
    query = 'player=%s&color=black' % urllib.parse.quote(PLAYERS[0])
    answer = shows_explorer(driver, server, query, '/player')
    check(driver.find_element(By.CSS_SELECTOR, 'th.player-only').is_displayed(),
          'the performance column with a player')
    shown = [c.text for c in driver.find_elements(By.CSS_SELECTOR, '#explorer td.performance')]
    check(shown == [str(m['performance']) if m['performance'] else '-' for m in answer['moves']],
          'the performances are /player\'s: %s' % shown)
    check('player=' in driver.current_url and 'color=black' in driver.current_url,
          'the address holds the player: ' + driver.current_url)
    driver.get(driver.current_url)
    shows_explorer(driver, server, query, '/player')
    check(Select(driver.find_element(By.ID, 'player')).first_selected_option.text == PLAYERS[0],
          'the player is chosen after a reload')
    driver.save_screenshot(os.path.join(output, 'player-screenshot.png'))


def paste(driver, text):
    field = driver.find_element(By.ID, 'text')
    field.clear()
    field.send_keys(text)
    driver.find_element(By.ID, 'go').click()


if __name__ == '__main__':
    main()
