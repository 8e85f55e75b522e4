#!/usr/bin/env python3
"""Reads a kestrum opening book (sbook.morvane) and prints the book moves of a position.

Usage: read_book.py BOOK FEN

Standard library only: the key table, the key of a FEN's placement and side to move, bisection
over the 6-byte records and the decoding of move codes into UCI text, as in kestrum/book.h.
Exit status: 0 book moves found; 1 none, or a book that cannot be read; 2 a bad command line.
"""
import struct
import sys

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


def decode_move(code, squares, black_to_move):
    """UCI text of a move code; the piece on the from square tells promotions and en passant."""
    if code in (0x1501, 0x1502):
        rank = "8" if black_to_move else "1"
        return "e" + rank + ("g" if code == 0x1501 else "c") + rank
    frm, low = code >> 8, code & 0xFF
    from_sq = 8 * (frm // 10 - 2) + frm % 10 - 1
    piece = squares[from_sq]
    promotion = ""
    if piece in ("P", "p"):
        white = piece == "P"
        if frm // 10 == (8 if white else 3):  # 7th rank for white, 2nd for black
            shift = 9 - low // 10 if white else low // 10 - 2
            promotion = "qrbn"[shift - 1]
            low = (90 if white else 20) + low % 10
        elif low // 10 == frm // 10:  # en passant: the low byte is the pawn taken
            low += 10 if white else -10
    return square_name(from_sq) + square_name(8 * (low // 10 - 2) + low % 10 - 1) + promotion


def book_moves(data, key):
    """Move codes of key's records: bisect to the first record of key, read while it matches."""
    low, high = 0, len(data) // 6
    while low < high:
        mid = (low + high) // 2
        if struct.unpack_from("<I", data, 6 * mid)[0] < key:
            low = mid + 1
        else:
            high = mid
    codes = []
    while low < len(data) // 6:
        record_key, code = struct.unpack_from("<IH", data, 6 * low)
        if record_key != key:
            break
        codes.append(code)
        low += 1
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
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as e:
        print("cannot read book file %s: %s" % (argv[1], e.strerror))
        return 1
    key = position_key(squares, black_to_move)
    codes = book_moves(data, key)
    if not codes:
        print("no book moves for this position (key 0x%08x)" % key)
        return 1
    print("key 0x%08x: %d book move%s" % (key, len(codes), "" if len(codes) == 1 else "s"))
    for code in codes:
        print("  %-6s 0x%04x" % (decode_move(code, squares, black_to_move), code))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
