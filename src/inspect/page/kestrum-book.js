// SPDX-License-Identifier: MIT
'use strict';
// kestrum-book's page: the board and the book moves of a position, both from the JSON interface.
// The page knows no chess rules: the server lists the legal moves and the position after each.
const NS = 'http://www.w3.org/2000/svg';
const SQUARE = 45;
const FILES = 'abcdefgh';

// Pieces in a square of 45 units: outlines ('body') and inner lines ('line').
const PIECES = {
  p: [['body', 'M22.5 9a5 5 0 0 0-3.2 8.8C16.6 19.4 15 22 15 25h3.5l-2.5 9h13l-2.5-9H30c0-3-1.6-5.6-4.3-7.2A5 5 0 0 0 22.5 9z'],
      ['body', 'M11 39h23v-5H11z']],
  r: [['body', 'M11 39h23v-4h-3l-1.5-15H32v-8h-4v3h-3.5v-3h-4v3H17v-3h-4v8h2.5L14 35h-3z'],
      ['line', 'M15 20h15M14.5 35h16']],
  n: [['body', 'M13 39h21c0-9-1.5-17-5.5-23-2-3-5-5-8-6l-1 3-3 1c-3 3-5.5 6.5-6.5 10l2 3 4.5-2 3.5-1.5c0 4-4 8-7 11.5z'],
      ['line', 'M18.5 15.5h.1M12.5 22.5l2-1']],
  b: [['body', 'M22.5 6.5a3 3 0 1 0 .1 0zM22.5 11.5c-6 5-8 11-5.5 17.5h11c2.5-6.5.5-12.5-5.5-17.5zM16.5 29h12v4h-12zM12 39c3-4 7-3.5 10.5-6 3.5 2.5 7.5 2 10.5 6z'],
      ['line', 'M22.5 16v7M19 19.5h7']],
  q: [['body', 'M11 16l3.5 18h16L34 16l-6.5 10-2-13-3 12.5-3-12.5-2 13zM12 39h21v-5H12z'],
      ['body', 'M11 14.5a2 2 0 1 0 .1 0zM19.5 11a2 2 0 1 0 .1 0zM25.5 11a2 2 0 1 0 .1 0zM34 14.5a2 2 0 1 0 .1 0z'],
      ['line', 'M14.5 30h16']],
  k: [['body', 'M21 5h3v3h3v3h-3v5h-3v-5h-3V8h3zM12.5 34C7 26 13 16.5 22.5 23 32 16.5 38 26 32.5 34zM12 39h21v-5H12z'],
      ['line', 'M22.5 23v11M15 29.5h15']],
};

const state = {
  root: null,  // the FEN the line starts from; null for the initial position
  line: [],    // UCI moves of the line
  cursor: 0,   // how many of them are played
  flipped: false,
  shown: null,  // the cursor and the number of book moves of the position shown last
  weights: true,    // whether the book has weights
  explorer: false,  // whether an explorer database is served: moves and games from /lichess
  // The games the explorer counts: player, when one is chosen, is a player the database was
  // built for, with the colour.
  filters: {speeds: [], ratings: [], since: '', until: '', player: '', color: 'white'},
  exploring: 0,     // the number of the last question to /lichess
  data: null,       // the last answer of /api/book
  chosen: null,     // the square of a piece picked up by a click
  drag: null,       // the piece being dragged
  seen: new Map(),  // position (first four FEN fields) -> the first line that reached it
  focus: 'e2',      // the square that takes the keyboard's focus on the board
  request: 0,       // the number of the last question asked; answers to earlier ones are dropped
};

const $ = id => document.getElementById(id);

function element(name, attributes, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function positionOf(fen) { return fen.split(' ').slice(0, 4).join(' '); }

// The placement of a FEN as a map from square names to piece letters.
function placement(fen) {
  const pieces = new Map();
  fen.split(' ')[0].split('/').forEach((row, i) => {
    let file = 0;
    for (const c of row) {
      if (c >= '1' && c <= '8') { file += Number(c); continue; }
      pieces.set(FILES[file] + (8 - i), c);
      file += 1;
    }
  });
  return pieces;
}

function squareXY(square) {
  const file = FILES.indexOf(square[0]);
  const rank = Number(square[1]) - 1;
  return state.flipped ? [(7 - file) * SQUARE, rank * SQUARE] : [file * SQUARE, (7 - rank) * SQUARE];
}

// The square under a point of the window, or null off the board.
function squareAt(svg, x, y) {
  const box = svg.getBoundingClientRect();
  let file = Math.floor((x - box.left) / box.width * 8);
  let row = Math.floor((y - box.top) / box.height * 8);
  if (file < 0 || file > 7 || row < 0 || row > 7) return null;
  if (state.flipped) { file = 7 - file; row = 7 - row; }
  return FILES[file] + (8 - row);
}

function drawPiece(letter, parent, x, y) {
  const white = letter === letter.toUpperCase();
  const g = element('g', {class: 'piece ' + (white ? 'white' : 'black'),
                          transform: `translate(${x} ${y})`}, parent);
  for (const [kind, d] of PIECES[letter.toLowerCase()]) element('path', {class: kind, d}, g);
  return g;
}

function sideLetter() { return state.data.side === 'white' ? 'w' : 'b'; }
function ownPiece(letter) {
  return letter && (letter === letter.toUpperCase()) === (sideLetter() === 'w');
}

const PIECE_NAMES = {
  p: 'pawn',
  n: 'knight',
  b: 'bishop',
  r: 'rook',
  q: 'queen',
  k: 'king'
};

// What a screen reader says of a square: its name, its piece, and whether it is picked or a
// target.
function squareLabel(square, letter, target) {
  let label = square + ', ' +
      (letter ? (letter === letter.toUpperCase() ? 'white ' : 'black ') +
               PIECE_NAMES[letter.toLowerCase()] :
                'empty');
  if (state.chosen === square) label += ', picked up';
  if (target) label += ', a legal move';
  return label;
}

function drawBoard() {
  const data = state.data;
  const pieces = placement(data.fen);
  const holder = $('board');
  const hadFocus = holder.contains(document.activeElement);
  holder.textContent = '';
  const svg = element(
      'svg',
      {viewBox: '0 0 360 360', role: 'group', tabindex: '-1', 'aria-label': 'board: ' + data.fen},
      holder);
  const last = data.path ? data.path.split(',').pop() : '';
  const targets = state.chosen ? data.legal.filter(m => m.uci.startsWith(state.chosen))
                                    .map(m => m.uci.slice(2, 4)) : [];
  for (let rank = 1; rank <= 8; ++rank) {
    for (const f of FILES) {
      const square = f + rank;
      const [x, y] = squareXY(square);
      const dark = (FILES.indexOf(f) + rank) % 2 === 1;  // a1 is dark
      element(
          'rect', {
            x,
            y,
            width: SQUARE,
            height: SQUARE,
            class: 'square ' + (dark ? 'dark' : 'light'),
            'data-square': square,
            role: 'button',
            tabindex: square === state.focus ? '0' : '-1',
            'aria-label': squareLabel(square, pieces.get(square), targets.includes(square))
          },
          svg);
      if (last && (last.slice(0, 2) === square || last.slice(2, 4) === square)) {
        element('rect', {x, y, width: SQUARE, height: SQUARE, class: 'last'}, svg);
      }
      if (state.chosen === square) {
        element('rect', {x, y, width: SQUARE, height: SQUARE, class: 'chosen'}, svg);
      }
    }
  }
  for (let i = 0; i < 8; ++i) {
    const file = state.flipped ? FILES[7 - i] : FILES[i];
    const rank = state.flipped ? i + 1 : 8 - i;
    element('text', {x: i * SQUARE + 38, y: 357, class: 'coordinate'}, svg).textContent = file;
    element('text', {x: 1.5, y: i * SQUARE + 8, class: 'coordinate'}, svg).textContent = rank;
  }
  for (const [square, letter] of pieces) {
    const [x, y] = squareXY(square);
    const g = drawPiece(letter, svg, x, y);
    g.setAttribute('data-square', square);
    g.setAttribute('data-piece', letter);
  }
  for (const square of targets) {
    const [x, y] = squareXY(square);
    element('circle', {cx: x + SQUARE / 2, cy: y + SQUARE / 2, r: 7, class: 'target'}, svg);
  }
  const ring = element(
      'rect', {width: SQUARE - 3, height: SQUARE - 3, class: 'focus-ring', visibility: 'hidden'},
      svg);
  svg.addEventListener('focusin', event => {
    const square = event.target.getAttribute('data-square');
    if (!square || !event.target.matches(':focus-visible')) return;
    const [x, y] = squareXY(square);
    ring.setAttribute('x', x + 1.5);
    ring.setAttribute('y', y + 1.5);
    ring.setAttribute('visibility', 'visible');
  });
  svg.addEventListener('focusout', () => ring.setAttribute('visibility', 'hidden'));
  svg.addEventListener('keydown', event => boardKey(pieces, event));
  if (hadFocus) focusSquare(state.focus);
  svg.addEventListener('pointerdown', event => pointerDown(svg, pieces, event));
  svg.addEventListener('pointermove', event => pointerMove(svg, event));
  svg.addEventListener('pointerup', event => pointerUp(svg, event));
}

function focusSquare(square) {
  const board = $('board');
  const old = board.querySelector('rect[tabindex="0"]');
  if (old) old.setAttribute('tabindex', '-1');
  const rect = board.querySelector(`rect[data-square="${square}"]`);
  rect.setAttribute('tabindex', '0');
  rect.focus();
  state.focus = square;
}

// The board from the keyboard: the arrow keys move the focus between squares as the board is
// seen, Enter (or Space) picks up the piece of the focused square or puts the picked one down
// there, Escape lets it go.
function boardKey(pieces, event) {
  const square = event.target.getAttribute('data-square');
  if (!square) return;
  const steps = {ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1]};
  event.stopPropagation();
  if (steps[event.key]) {
    event.preventDefault();
    const sign = state.flipped ? -1 : 1;
    const file = FILES.indexOf(square[0]) + sign * steps[event.key][0];
    const rank = Number(square[1]) + sign * steps[event.key][1];
    if (file >= 0 && file < 8 && rank >= 1 && rank <= 8) focusSquare(FILES[file] + rank);
  } else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    if (state.chosen && state.chosen !== square && !ownPiece(pieces.get(square))) {
      tryMove(state.chosen, square);
    } else {
      choose(ownPiece(pieces.get(square)) && state.chosen !== square ? square : null);
    }
  } else if (event.key === 'Escape') {
    choose(null);
  }
}

function pointerDown(svg, pieces, event) {
  const square = squareAt(svg, event.clientX, event.clientY);
  if (!square) return;
  if (state.chosen && state.chosen !== square && !ownPiece(pieces.get(square))) {
    tryMove(state.chosen, square);
    return;
  }
  if (!ownPiece(pieces.get(square))) { choose(null); return; }
  event.preventDefault();
  svg.setPointerCapture(event.pointerId);
  const from = svg.querySelector(`g[data-square="${square}"]`);
  from.setAttribute('opacity', '0.35');
  const ghost = drawPiece(pieces.get(square), svg, 0, 0);
  ghost.classList.add('dragged');
  state.drag = {from: square, ghost, origin: from};
  pointerMove(svg, event);
}

function pointerMove(svg, event) {
  if (!state.drag) return;
  const box = svg.getBoundingClientRect();
  const x = (event.clientX - box.left) / box.width * 360 - SQUARE / 2;
  const y = (event.clientY - box.top) / box.height * 360 - SQUARE / 2;
  state.drag.ghost.setAttribute('transform', `translate(${x} ${y})`);
}

function pointerUp(svg, event) {
  const drag = state.drag;
  if (!drag) return;
  state.drag = null;
  drag.ghost.remove();
  drag.origin.removeAttribute('opacity');
  const square = squareAt(svg, event.clientX, event.clientY);
  if (square && square !== drag.from) {
    tryMove(drag.from, square);
  } else {
    choose(state.chosen === drag.from ? null : drag.from);
  }
}

function choose(square) {
  state.chosen = square;
  drawBoard();
}

// Plays the legal move from one square to another, a promotion to a queen where there is a
// choice; anything else is no move.
function tryMove(from, to) {
  const moves = state.data.legal.filter(m => m.uci.slice(0, 4) === from + to);
  if (moves.length === 0) {
    state.chosen = null;
    drawBoard();
    showMessage(`${from}-${to} is not a legal move here.`, true);
    return;
  }
  const move = moves.find(m => m.uci.length === 4 || m.uci[4] === 'q') || moves[0];
  state.focus = to;
  play(move.uci);
}

function play(uci) {
  if (state.line[state.cursor] !== uci) state.line = state.line.slice(0, state.cursor).concat([uci]);
  state.cursor += 1;
  show();
}

function address() {
  const parts = [];
  if (state.root) parts.push('fen=' + encodeURIComponent(state.root).replace(/%2F/g, '/'));
  if (state.cursor > 0) parts.push('moves=' + state.line.slice(0, state.cursor).join(','));
  return parts.join('&');
}

// The address of the page: the position and, for an explorer, the filters, so that a view can
// be bookmarked.
function pageAddress() {
  const parts = [address()];
  if (state.explorer) parts.push(filterQuery());
  return parts.filter(p => p).join('&');
}

function filterQuery() {
  const f = state.filters;
  const parts = [];
  if (f.speeds.length) parts.push('speeds=' + f.speeds.join(','));
  if (f.ratings.length) parts.push('ratings=' + f.ratings.join(','));
  if (f.since) parts.push('since=' + f.since);
  if (f.until) parts.push('until=' + f.until);
  if (f.player) parts.push('player=' + encodeURIComponent(f.player), 'color=' + f.color);
  return parts.join('&');
}

function showMessage(text, bad) {
  const m = $('message');
  m.textContent = text;
  m.className = bad ? 'bad' : '';
}

// Asks the server about a position. Returns the answer, or {error} after a refusal.
async function ask(query) {
  try {
    const response = await fetch('/api/book?' + query);
    const data = await response.json();
    return response.ok ? data : {error: data.error || 'the server refused the request'};
  } catch (e) {
    return {error: 'the server does not answer: is kestrum-book serve still running?'};
  }
}

// Shows the position of the line at its cursor.
async function show() {
  const id = ++state.request;
  const query = address();
  const data = await ask(query);
  if (id !== state.request) return;
  if (data.error) { showMessage(data.error, true); return; }
  const page = pageAddress();
  history.replaceState(null, '', page ? '?' + page : location.pathname);
  render(data);
}

function render(data) {
  state.data = data;
  state.chosen = null;
  drawBoard();
  const line = data.path;
  const pgn = data.pgn || (state.root ? 'the position of the FEN' : 'the initial position');
  $('pgn').textContent = (state.root ? '[FEN "' + state.root + '"]\n' : '') + pgn;
  $('turn').textContent = (data.side === 'white' ? 'White' : 'Black') + ' to move' +
      (data.status ? ': ' + data.status : '');
  const here = positionOf(data.fen);
  const first = state.seen.get(here);
  if (!first) state.seen.set(here, {line, pgn});
  $('transposition').textContent = first && first.line !== line ?
      'Transposition: this position was reached before by ' + first.pgn : '';
  fillMoves(data, line);
  // A move from a position with book moves to one without: in a book of one player's games, the
  // opponent's turn.
  const afterBookMove = state.shown && state.shown.moves > 0 && state.cursor === state.shown.cursor + 1;
  state.shown = {cursor: state.cursor, moves: data.moves.length};
  if (state.explorer) {
    showMessage('', false);
    explore();
  } else if (data.moves.length === 0) {
    showMessage('No book moves in this position' +
                (data.status ? ' (' + data.status + ')' : '') + '.' +
                (afterBookMove && !data.status ?
                     ' The book has moves before it: a book of one player\'s games holds that ' +
                     'player\'s moves only, unless kestrum built it with --repertoire.' : ''),
                false);
  } else {
    showMessage(data.unmatched ? data.unmatched + ' book move(s) match no legal move here.' : '',
                false);
  }
  $('back').disabled = state.cursor === 0;
  $('start').disabled = state.cursor === 0;
  $('forward').disabled = state.cursor >= state.line.length;
}

// A table row of a move, whose first cell is a button that plays it; the row and that cell.
function moveRow(m, className) {
  const row = document.createElement('tr');
  row.className = className;
  row.dataset.uci = m.uci;
  const name = document.createElement('td');
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = m.san;
  button.addEventListener('click', () => play(m.uci));
  name.appendChild(button);
  row.appendChild(name);
  return [row, name];
}

function fillMoves(data, line) {
  const body = $('moves').querySelector('tbody');
  body.textContent = '';
  for (const m of data.moves) {
    const [row, name] = moveRow(m, 'book-move');
    const before = state.seen.get(positionOf(m.fen));
    if (before && before.line !== (line ? line + ',' : '') + m.uci) {
      const mark = document.createElement('span');
      mark.className = 'transposes';
      mark.textContent = 'transposes to ' + before.pgn;
      name.appendChild(mark);
    }
    if (state.weights) {
      const weight = document.createElement('td');
      weight.className = 'number weight';
      weight.textContent = m.weight;
      const share = document.createElement('td');
      share.className = 'number share';
      share.textContent = (100 * m.share).toFixed(1) + '%';
      const barCell = document.createElement('td');
      barCell.className = 'barcell';
      const bar = document.createElement('div');
      bar.className = 'bar';
      bar.style.width = (100 * m.share).toFixed(1) + '%';
      barCell.appendChild(bar);
      row.append(weight, share, barCell);
    }
    body.appendChild(row);
  }
}

function percent(part, whole) { return whole ? 100 * part / whole : 0; }

function cell(row, text, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  td.textContent = text;
  row.appendChild(td);
  return td;
}

// A bar of White wins, draws and Black wins, each part as wide as its share.
function resultBar(white, draws, black) {
  const bar = document.createElement('div');
  bar.className = 'results';
  const total = white + draws + black;
  bar.setAttribute('role', 'img');
  const parts = [['white', white, 'White wins'], ['draws', draws, 'draws'], ['black', black, 'Black wins']];
  bar.setAttribute('aria-label', parts.map(([, n, name]) => percent(n, total).toFixed(1) + '% ' + name).join(', '));
  for (const [kind, n] of parts) {
    const part = document.createElement('span');
    part.className = kind;
    const share = percent(n, total);
    part.style.width = share + '%';
    part.textContent = share >= 12 ? share.toFixed(0) + '%' : '';
    bar.appendChild(part);
  }
  return bar;
}

// Asks the explorer about the position shown, with the filters chosen, and shows its moves,
// totals, opening and games.
async function explore() {
  const id = ++state.exploring;
  const parts = [];
  if (state.root) parts.push('fen=' + encodeURIComponent(state.root));
  if (state.cursor > 0) parts.push('play=' + state.line.slice(0, state.cursor).join(','));
  // A player's games come from /player, one JSON answer a line (the last is the whole answer).
  const player = state.filters.player;
  parts.push('moves=256', player ? 'recentGames=8' : 'topGames=4&recentGames=4');
  const filters = filterQuery();
  if (filters) parts.push(filters);
  let data;
  try {
    const response = await fetch((player ? '/player?' : '/lichess?') + parts.join('&'));
    const text = await response.text();
    const lines = text.split('\n').filter(line => line);
    data = response.ok ? JSON.parse(lines[lines.length - 1]) : {error: text};
  } catch (e) {
    data = {error: 'the server does not answer: is kestrum-book serve still running?'};
  }
  if (id !== state.exploring) return;
  if (data.error) { showMessage(data.error, true); return; }
  const total = data.white + data.draws + data.black;
  $('opening').textContent = data.opening ? data.opening.eco + ' ' + data.opening.name : '';
  const totals = $('totals');
  totals.textContent = total + ' games';
  totals.appendChild(resultBar(data.white, data.draws, data.black));
  const body = $('explorer').querySelector('tbody');
  body.textContent = '';
  for (const m of data.moves) {
    const [row] = moveRow(m, 'explorer-move');
    cell(row, String(m.white + m.draws + m.black), 'number games');
    cell(row, '', 'bar').appendChild(resultBar(m.white, m.draws, m.black));
    const rating = player ? m.averageOpponentRating : m.averageRating;
    cell(row, rating ? String(rating) : '-', 'number rating');
    if (player) cell(row, m.performance ? String(m.performance) : '-', 'number performance');
    cell(row, m.lastPlayed || '-', 'last');
    body.appendChild(row);
  }
  document.body.classList.toggle('by-player', !!player);
  $('rating-head').textContent = player ? 'Opponents\u2019 rating' : 'Average rating';
  if (data.moves.length === 0) {
    showMessage(player ? `No game of ${player} with ${state.filters.color} reached this position.`
                       : 'No game of the database reached this position.', false);
  }
  fillGames($('top-games'), data.topGames || []);
  fillGames($('recent-games'), data.recentGames || []);
}

function fillGames(list, games) {
  list.textContent = '';
  for (const g of games) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'open-game';
    button.dataset.id = g.id;
    const result = g.winner === 'white' ? '1-0' : g.winner === 'black' ? '0-1' : '\u00bd-\u00bd';
    const who = p => p.name + (p.rating ? ' (' + p.rating + ')' : '');
    button.textContent = `${who(g.white)} \u2013 ${who(g.black)}, ${result}, ` +
        `${g.month || g.year || '?'}${g.event ? ', ' + g.event : ''}`;
    button.addEventListener('click', () => openGame(g.id));
    item.appendChild(button);
    list.appendChild(item);
  }
  if (games.length === 0) list.textContent = 'none';
}

// Shows a game's PGN with a link to download it, and a button that puts its moves on the board
// to be played through.
async function openGame(id) {
  let text;
  try {
    const response = await fetch('/lichess/pgn/' + encodeURIComponent(id));
    text = await response.text();
    if (!response.ok) { showMessage('The game cannot be opened: ' + text, true); return; }
  } catch (e) {
    showMessage('the server does not answer: is kestrum-book serve still running?', true);
    return;
  }
  const panel = $('game');
  panel.hidden = false;
  $('game-pgn').textContent = text;
  const tag = name => (text.match(new RegExp('\\[' + name + ' "([^"]*)"\\]')) || [])[1] || '?';
  $('game-head').textContent = `${tag('White')} \u2013 ${tag('Black')} ${tag('Result')}`;
  const link = $('download-game');
  link.href = '/lichess/pgn/' + encodeURIComponent(id);
  link.setAttribute('download', 'game-' + id + '.pgn');
  const moves = text.split(/\n\s*\n/).slice(1).join(' ');
  $('play-game').onclick = () => playThrough(moves);
}

// The game's moves become the line, from its first position: Forward plays them one by one.
async function playThrough(moves) {
  const data = await ask('moves=' + encodeURIComponent(moves));
  if (data.error) { showMessage('The game cannot be played: ' + data.error, true); return; }
  state.root = null;
  state.line = data.path ? data.path.split(',') : [];
  state.cursor = 0;
  show();
}

function readFilters() {
  const checked = name => [...document.querySelectorAll(`#filters input[name="${name}"]:checked`)]
                              .map(e => e.value);
  state.filters = {speeds: checked('speed'), ratings: checked('rating'),
                   since: $('since').value, until: $('until').value,
                   player: $('player').value, color: $('color').value};
  const page = pageAddress();
  history.replaceState(null, '', page ? '?' + page : location.pathname);
  explore();
}

function setFilters(parameters) {
  const list = name => (parameters.get(name) || '').split(',').filter(v => v);
  const players = [...$('player').options].map(o => o.value);
  const player = parameters.get('player') || '';
  state.filters = {speeds: list('speeds'), ratings: list('ratings'),
                   since: parameters.get('since') || '', until: parameters.get('until') || '',
                   player: players.includes(player) ? player : '',
                   color: parameters.get('color') === 'black' ? 'black' : 'white'};
  $('player').value = state.filters.player;
  $('color').value = state.filters.color;
  for (const e of document.querySelectorAll('#filters input[type="checkbox"]')) {
    e.checked = (e.name === 'speed' ? state.filters.speeds : state.filters.ratings).includes(e.value);
  }
  $('since').value = state.filters.since;
  $('until').value = state.filters.until;
}

function go(cursor) {
  if (cursor < 0 || cursor > state.line.length || cursor === state.cursor) return;
  state.cursor = cursor;
  show();
}

// A pasted FEN (it has slashes) becomes the start of a new line; pasted moves are played from
// the initial position.
async function paste(text) {
  text = text.trim();
  if (!text) return;
  const fen = text.includes('/');
  const id = ++state.request;
  const data = await ask((fen ? 'fen=' : 'moves=') + encodeURIComponent(text));
  if (id !== state.request) return;
  if (data.error) {
    showMessage('The pasted text is not ' + (fen ? 'a FEN' : 'a list of legal moves') +
                ': ' + data.error, true);
    return;
  }
  state.root = fen ? data.fen : null;
  state.line = data.path ? data.path.split(',') : [];
  state.cursor = state.line.length;
  history.replaceState(null, '', '?' + address());
  render(data);
}

document.addEventListener('keydown', event => {
  if (event.target.tagName === 'INPUT' || !state.data || $('board').contains(event.target)) return;
  const actions = {
    ArrowLeft: () => go(state.cursor - 1),
    ArrowRight: () => go(state.cursor + 1),
    ArrowUp: () => go(0),
    Home: () => go(0),
    End: () => go(state.line.length),
    ArrowDown: () => { state.flipped = !state.flipped; drawBoard(); },
  };
  if (!actions[event.key]) return;
  event.preventDefault();
  actions[event.key]();
});

async function start() {
  $('start').addEventListener('click', () => go(0));
  $('back').addEventListener('click', () => go(state.cursor - 1));
  $('forward').addEventListener('click', () => go(state.cursor + 1));
  $('flip').addEventListener('click', () => { state.flipped = !state.flipped; drawBoard(); });
  $('paste').addEventListener('submit', event => { event.preventDefault(); paste($('text').value); });
  try {
    const info = await (await fetch('/api/info')).json();
    state.weights = info.weights;
    state.explorer = info.format === 'explorer';
    // The players the database was built for, to choose among.
    for (const name of info.players || []) $('player').add(new Option(name, name));
    $('player-filter').hidden = !(info.players || []).length;
    const players = (info.players || []).length;
    $('info').textContent = state.explorer ? `explorer: ${info.games} games, ${info.plies} plies each` +
        (players ? `, built for ${players} player${players > 1 ? 's' : ''}` : '') :
        (info.format === 'polyglot' ? 'polyglot book' : 'kestrum book') +
        `: ${info.records} records, ${info.positions} positions` +
        (info.weights ? '' : ', no weights');
  } catch (e) {
    $('info').textContent = 'the server does not answer';
  }
  document.body.classList.toggle('unweighted', !state.weights);
  document.body.classList.toggle('explorer', state.explorer);
  const parameters = new URLSearchParams(location.search);
  if (state.explorer) {
    setFilters(parameters);
    $('filters').addEventListener('change', readFilters);
    $('filters').addEventListener('submit', event => event.preventDefault());
  }
  state.root = parameters.get('fen');
  const moves = parameters.get('moves');
  state.line = moves ? moves.split(',').filter(m => m) : [];
  state.cursor = state.line.length;
  const id = ++state.request;
  const data = await ask(address());
  if (id !== state.request) return;  // a paste came first
  if (data.error) {
    state.root = null;
    state.line = [];
    state.cursor = 0;
    await show();
    showMessage('The address names no position: ' + data.error, true);
    return;
  }
  if (data.path) state.line = data.path.split(',');
  state.cursor = state.line.length;
  render(data);
}

start();
