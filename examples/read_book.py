#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a kestrum opening book (sbook.morvane) and prints the book moves of a position.

Usage: read_book.py BOOK FEN

Standard library only: the key table, the key of a FEN's placement and side to move, bisection
over the 6-byte records and the decoding of move codes into UCI text, as in kestrum/book.h. A
move code that names no move whatever the board makes the book malformed; one that names no
move of the side to move in the position is listed as "-".
The book is mapped, not read: a probe touches the few pages its bisection lands on. Only a
regular file of whole records is taken, and the order of the records is checked where the probe
reads them, with the move codes of the position (a book of at most SMALL_BOOK_SIZE bytes is
checked whole).
Exit status: 0 book moves found; 1 none, or a book that cannot be read or is malformed; 2 a bad
command line.
"""
import mmap
import os
import stat
import struct
import sys

RECORD_SIZE = 6
# The largest book file taken: 4 GiB, some 715 million records, as kestrum-book takes.
MAX_BOOK_SIZE = 1 << 32
# Books up to this size, a few thousand records, are checked whole before a probe.
SMALL_BOOK_SIZE = 1 << 16

SIDE_KEY = 0xFDB97531
MASK64 = (1 << 64) - 1


def key_table():
    """768 entries: eight given values, then the upper halves of SplitMix64 draws."""
    table = [0x8C78407C, 0xC3667B4A, 0x22AD4CED, 0x0BCAE627,
             0x5BE2A9A3, 0xC4940655, 0x274C9DCB, 0xB55EB368]
    seen = set(table)
    state = 0x6B657374726D0001
    while len(table) < 768:
        state = (state + 0x9E3779B97F4A7C15) & MASK64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        z ^= z >> 31
        value = z >> 32
        if value != 0 and value != SIDE_KEY and value not in seen:
            seen.add(value)
            table.append(value)
    return table


KEY_TABLE = key_table()
KINDS = "pnbrqk"  # kind 1 to 6


def parse_fen(fen):
    """Squares 0..63 (a1 = 0, h8 = 63) of FEN letters or None, and whether black is to move."""
    fields = fen.split()
    ranks = fields[0].split("/") if fields else []
    if len(ranks) != 8 or len(fields) < 2 or fields[1] not in ("w", "b"):
        raise ValueError("not a FEN: " + fen)
    squares = [None] * 64
    for i, text in enumerate(ranks):
        file = 0
        for c in text:
            if c in "12345678":
                file += int(c)
            elif c.lower() in KINDS and file < 8:
                squares[8 * (7 - i) + file] = c
                file += 1
            else:
                raise ValueError("not a FEN: " + fen)
        if file != 8:
            raise ValueError("not a FEN: " + fen)
    return squares, fields[1] == "b"


def position_key(squares, black_to_move):
    key = SIDE_KEY if black_to_move else 0
    for sq, letter in enumerate(squares):
        if letter:
            row = 2 * KINDS.index(letter.lower()) + (1 if letter.isupper() else 0)
            key ^= KEY_TABLE[64 * row + sq]
    return key


def square_name(sq):
    return "abcdefgh"[sq % 8] + str(sq // 8 + 1)


def on_board(mailbox):
    return 21 <= mailbox <= 98 and mailbox % 10 not in (0, 9)


def code_fault(code):
    """Why a move code names no move whatever the board, or None: as kestrum/book.h says."""
    frm, low = code >> 8, code & 0xFF
    if low in (1, 2):
        return None if frm == 21 else "castling codes are 0x1501 and 0x1502 only"
    if not on_board(frm):
        return "from square off the board"
    if not on_board(low):
        return "to square off the board"
    # A queen's promotion shifts the square on the last rank back onto the from square.
    if low == frm and frm // 10 not in (3, 8):
        return "a move to its own square"
    return None


def decode_move(code, squares, black_to_move):
    """UCI text of a move code, or None where it names no move of the side to move: the piece
    on the from square tells promotions and en passant."""
    mover = str.islower if black_to_move else str.isupper
    if code in (0x1501, 0x1502):
        rank = "8" if black_to_move else "1"
        if squares[60 if black_to_move else 4] != ("k" if black_to_move else "K"):
            return None
        return "e" + rank + ("g" if code == 0x1501 else "c") + rank
    frm, low = code >> 8, code & 0xFF
    from_sq = 8 * (frm // 10 - 2) + frm % 10 - 1
    piece = squares[from_sq]
    if piece is None or not mover(piece):
        return None
    promotion = ""
    if piece in ("P", "p"):
        white = piece == "P"
        if frm // 10 == (8 if white else 3):  # 7th rank for white, 2nd for black
            shift = 9 - low // 10 if white else low // 10 - 2
            if not 1 <= shift <= 4:
                return None
            promotion = "qrbn"[shift - 1]
            low = (90 if white else 20) + low % 10
        elif low // 10 == frm // 10:  # en passant: the low byte is the pawn taken
            low += 10 if white else -10
    if not on_board(low) or low == frm:
        return None
    return square_name(from_sq) + square_name(8 * (low // 10 - 2) + low % 10 - 1) + promotion


class BookError(Exception):
    """A book file that cannot be used, with the message that says why."""


def open_book(path):
    """The bytes of the book file at path, mapped read-only (b"" for an empty file).

    The file is opened without blocking, so that a FIFO with no writer is refused rather than
    waited on, and its kind and size are taken from the open descriptor.
    """
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except OSError as e:
        raise BookError("cannot open book file %s: %s" % (path, e.strerror))
    try:
        st = os.fstat(fd)
        size = st.st_size
        if not stat.S_ISREG(st.st_mode):
            raise BookError("book file %s is not a regular file" % path)
        if size > MAX_BOOK_SIZE:
            raise BookError("book file %s is too large: a book has at most %d bytes"
                            % (path, MAX_BOOK_SIZE))
        if size % RECORD_SIZE:
            raise BookError("book file %s is malformed: record %d is incomplete: %d bytes after "
                            "the last whole record" % (path, size // RECORD_SIZE,
                                                       size % RECORD_SIZE))
        if size == 0:
            return b""
        try:
            return mmap.mmap(fd, size, access=mmap.ACCESS_READ)
        except (OSError, ValueError) as e:
            raise BookError("cannot read book file %s: %s" % (path, e))
    finally:
        os.close(fd)


def record_at(data, i):
    return struct.unpack_from("<IH", data, RECORD_SIZE * i)


def out_of_order(path, data, i, j):
    """The error of record i, which is out of order against record j before it."""
    (key_i, code_i), (key_j, code_j) = record_at(data, i), record_at(data, j)
    if (key_i, code_i) == (key_j, code_j):
        return BookError("book file %s is malformed: record %d repeats record %d (key 0x%08x, "
                         "move code 0x%04x)" % (path, i, j, key_i, code_i))
    return BookError("book file %s is malformed: record %d (key 0x%08x, move code 0x%04x) is "
                     "below record %d (key 0x%08x, move code 0x%04x)"
                     % (path, i, key_i, code_i, j, key_j, code_j))


def bad_code(path, i, code):
    return BookError("book file %s is malformed: record %d: move code 0x%04x: %s"
                     % (path, i, code, code_fault(code)))


def check_book(path, data):
    """Raises BookError at the first record whose move code names no move or that is not above
    the one before it."""
    before = None
    for i, record in enumerate(struct.iter_unpack("<IH", data)):
        if code_fault(record[1]):
            raise bad_code(path, i, record[1])
        if before is not None and record <= before:
            raise out_of_order(path, data, i, i - 1)
        before = record


def book_moves(path, data, key):
    """Move codes of key's records: bisect to the first record of key, read while it matches.

    Every key the bisection reads must lie between the nearest keys read to its left and right,
    and the records of key must ascend by move code with smaller keys before them and larger
    after: a book out of order there raises BookError instead of hiding moves.
    """
    n = len(data) // RECORD_SIZE
    if n == 0:
        return []
    key_at = lambda i: struct.unpack_from("<I", data, RECORD_SIZE * i)[0]
    if key_at(n - 1) < key_at(0):
        raise out_of_order(path, data, n - 1, 0)
    left, right = 0, n - 1  # the nearest records read to the left and right of the range
    low, high = 0, n
    while low < high:
        mid = (low + high) // 2
        at = key_at(mid)
        if at < key_at(left):
            raise out_of_order(path, data, mid, left)
        if at > key_at(right):
            raise out_of_order(path, data, right, mid)
        if at < key:
            low, left = mid + 1, mid
        else:
            high, right = mid, mid
    codes = []
    i = low
    while i < n:
        record_key, code = record_at(data, i)
        if record_key != key:
            if record_key < key:
                raise out_of_order(path, data, i, i - 1)
            break
        if code_fault(code):
            raise bad_code(path, i, code)
        if codes and code <= codes[-1]:
            raise out_of_order(path, data, i, i - 1)
        codes.append(code)
        i += 1
    return codes


def main(argv):
    if len(argv) < 3:
        print("Usage: read_book.py BOOK FEN")
        return 2
    try:
        squares, black_to_move = parse_fen(" ".join(argv[2:]))
    except ValueError as e:
        print(e)
        return 2
    key = position_key(squares, black_to_move)
    try:
        data = open_book(argv[1])
        if len(data) <= SMALL_BOOK_SIZE:
            check_book(argv[1], data)
        codes = book_moves(argv[1], data, key)
    except BookError as e:
        print(e)
        return 1
    if not codes:
        print("no book moves for this position (key 0x%08x)" % key)
        return 1
    print("key 0x%08x: %d book move%s" % (key, len(codes), "" if len(codes) == 1 else "s"))
    for code in codes:
        # "-": a record that names no move of this position (a key shared with another one).
        print("  %-6s 0x%04x" % (decode_move(code, squares, black_to_move) or "-", code))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
