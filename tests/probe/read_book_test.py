#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Tests of examples/read_book.py on books made here: the moves of a good book, and a clear error
# with status 1, never a hang, a traceback or a wrong answer, for every file that is no book.
# Usage: read_book_test.py READ_BOOK_PY
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import unittest

READER = sys.argv.pop(1) if len(sys.argv) > 1 else "examples/read_book.py"
_spec = importlib.util.spec_from_file_location("read_book", READER)
read_book = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(read_book)

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
START_KEY = 0x7A6D89ED
E2E4, D2D4 = 0x2337, 0x2236


def book_bytes(records):
    return b"".join(struct.pack("<IH", key, code) for key, code in records)


def run(book):
    """Status and standard output of the reader on book, probing the initial position."""
    done = subprocess.run([sys.executable, READER, book, START_FEN], capture_output=True,
                          text=True, timeout=20)
    return done.returncode, done.stdout, done.stderr


class ReadBook(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data=b"", size=None):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)  # sparse: takes no room on the disk
        return path

    def test_key_of_the_initial_position(self):
        squares, black = read_book.parse_fen(START_FEN)
        self.assertEqual(read_book.position_key(squares, black), START_KEY)

    def test_moves_of_a_book_small_and_large(self):
        # Keys around the initial position's on both sides; the large book is checked only
        # where the probe reads it.
        for others in (10, 40000):
            with self.subTest(records=others + 2):
                records = [(START_KEY - 1 - i, 0x2337) for i in range(others // 2)]
                records += [(START_KEY, D2D4), (START_KEY, E2E4)]
                records += [(START_KEY + 1 + i, 0x2337) for i in range(others // 2)]
                status, out, err = run(self.file("book", book_bytes(sorted(records))))
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, "key 0x7a6d89ed: 2 book moves\n"
                                      "  d2d4   0x2236\n  e2e4   0x2337\n")

    def test_codes_that_name_no_move_here_are_shown_as_none(self):
        # e7e8=N (0x5537) where e7 holds a black pawn, a1 to a3 where a1 holds a rook, castling
        # with a knight between, from an empty square: codes of other positions under this key.
        codes = [0x1501, 0x1502, 0x1529, 0x2337, 0x3d37, 0x5537]
        status, out, err = run(self.file("book", book_bytes([(START_KEY, c) for c in codes])))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "key 0x7a6d89ed: 6 book moves\n  e1g1   0x1501\n  e1c1   0x1502\n"
                              "  a1a3   0x1529\n  e2e4   0x2337\n  -      0x3d37\n"
                              "  -      0x5537\n")
        # Black to move: a white pawn's double step is none of black's moves.
        squares, _ = read_book.parse_fen(START_FEN)
        self.assertIsNone(read_book.decode_move(0x2337, squares, True))
        self.assertEqual(read_book.decode_move(0x5541, squares, True), "e7e5")

    def test_files_that_are_no_book_are_refused(self):
        good = book_bytes([(START_KEY - 5, E2E4), (START_KEY, D2D4), (START_KEY, E2E4),
                           (START_KEY + 5, E2E4)])
        # 40,002 records in descending order of key, and a large book whose records of the
        # initial position repeat a move: too large to be checked whole.
        many = [(START_KEY - 20000 + i, E2E4) for i in range(40000)]
        repeated = sorted(many + [(START_KEY, E2E4)]) + [(0xFFFFFFFF, E2E4)]
        os.mkfifo(os.path.join(self.dir.name, "fifo"), 0o600)
        malformed = "book file %s is malformed: "
        cases = [
            ("truncated", self.file("truncated", good[:-1]),
             malformed + "record 3 is incomplete: 5 bytes after the last whole record"),
            ("shuffled", self.file("shuffled", good[6:12] + good[18:] + good[:6] + good[12:18]),
             malformed + "record 2 (key 0x7a6d89e8, move code 0x2337) is below record 1 "
                         "(key 0x7a6d89f2, move code 0x2337)"),
            ("reversed", self.file("reversed", book_bytes(sorted(many, reverse=True))),
             malformed + "record 39999 (key 0x7a6d3bcd, move code 0x2337) is below record 0 "
                         "(key 0x7a6dd80c, move code 0x2337)"),
            ("repeated", self.file("repeated", book_bytes(repeated)),
             malformed + "record 20001 repeats record 20000 (key 0x7a6d89ed, move code 0x2337)"),
            ("a code off the board", self.file("off", book_bytes([(START_KEY, 0x63ff)])),
             malformed + "record 0: move code 0x63ff: from square off the board"),
            ("a code to its own square",
             self.file("own", book_bytes([(START_KEY, E2E4), (START_KEY, 0x2a2a)])),
             malformed + "record 1: move code 0x2a2a: a move to its own square"),
            ("a large book, a code to its own square where the probe reads",
             self.file("own-large", book_bytes(sorted(many + [(START_KEY, 0x2a2a)]))),
             malformed + "record 20001: move code 0x2a2a: a move to its own square"),
            ("a code off the board in the low byte",
             self.file("low", book_bytes([(START_KEY - 1, 0x2363), (START_KEY, E2E4)])),
             malformed + "record 0: move code 0x2363: to square off the board"),
            ("a folder", self.dir.name, "book file %s is not a regular file"),
            ("a FIFO", os.path.join(self.dir.name, "fifo"), "book file %s is not a regular file"),
            ("/dev/zero", "/dev/zero", "book file %s is not a regular file"),
            ("5 GiB", self.file("5GiB", size=5 << 30),
             "book file %s is too large: a book has at most 4294967296 bytes"),
            ("missing", os.path.join(self.dir.name, "missing"),
             "cannot open book file %s: No such file or directory"),
        ]
        for what, path, message in cases:
            with self.subTest(what):
                status, out, err = run(path)
                self.assertEqual((status, err), (1, ""))
                self.assertEqual(out, message % path + "\n")


if __name__ == "__main__":
    unittest.main()
