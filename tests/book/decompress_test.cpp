// SPDX-License-Identifier: MIT
// The decoder of compressed input: every format back to its text whatever the size of the
// pieces pushed, members joined, and a cut or padded stream told apart from a whole one.
#include "book/input/decompress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "book/input/bzip2_blocks.h"
#include "book/input/input_feed.h"
#include "cli/run_binary.h"

namespace {

using book::Compression;
using book::StreamDecoder;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each row pairs a format with the shell command that produces it. The tests on whole, joined and
// cut streams loop over FORMATS, so a row added here is covered by all three, and its tool must be
// installed where the tests run.
struct Format {
  Compression compression;
  const char* tool;  // compresses standard input to standard output
};
const Format FORMATS[] = {{Compression::GZIP, "gzip -c"},
                          {Compression::BZIP2, "bzip2 -c"},
                          {Compression::XZ, "xz -c"},
                          {Compression::ZSTD, "zstd -q -c"}};

// Builds 20000 short games, over 600,000 bytes, so that a large push still meets more input to
// come. The event numbers run 0, 919, 838 and so on, and repeat only after 1000 games. The output
// is the same on each run.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "[Event \"" + std::to_string(i * 7919 % 1000) + "\"]\n1. e4 e5 2. Nf3 *\n\n";
  }
  return text;
}

std::string compressed(const Format& format, const std::string& text) {
  TempDir dir;
  write_file(dir.file("in"), text);
  const std::string command =
      std::string(format.tool) + " < '" + dir.file("in") + "' > '" + dir.file("out") + "'";
  // A non-fatal check, since ASSERT_EQ works only in functions returning void. If the tool fails,
  // the test goes on with whatever output there is, and this message tells why the later checks
  // fail.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(dir.file("out"));
}

struct Outcome {
  bool ok;
  std::string text;
  std::string reason;
  uint64_t offset;
};

// Decodes data pushed in pieces of `piece` bytes with `threads` threads.
Outcome decode(const std::string& data, size_t piece, int threads = 1) {
  Outcome o{false, "", "", 0};
  StreamDecoder decoder(
      [&o](const unsigned char* p, size_t n) {
        o.text.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      threads);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = true;
  for (size_t at = 0; ok && at < data.size(); at += piece) {
    ok = decoder.push(bytes + at, std::min(piece, data.size() - at));
  }
  o.ok = ok && decoder.finish();
  o.reason = decoder.reason();
  o.offset = decoder.offset();
  return o;
}

TEST(Decompress, EveryFormatDecodesWholeInPiecesOfAnySize) {
  const std::string text = sample_text();
  for (const Format& format : FORMATS) {
    const std::string data = compressed(format, text);
    SCOPED_TRACE(book::compression_name(format.compression));
    EXPECT_EQ(
        book::detect_compression(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
        format.compression);
    // Pieces shorter than a magic number, of its size, just beyond it, and large.
    for (const size_t piece :
         {size_t(1), size_t(5), size_t(6), size_t(7), size_t(4093), data.size()}) {
      SCOPED_TRACE(piece);
      const Outcome d = decode(data, piece);
      EXPECT_TRUE(d.ok) << d.reason;
      EXPECT_TRUE(d.text == text);
    }
  }
}

TEST(Decompress, XzOfSeveralBlocksDecodesOnThreadsAsOnOne) {
  // xz -T4 with small blocks records their sizes, so that liblzma's threads can take them.
  const std::string text = sample_text();
  const std::string data = compressed({Compression::XZ, "xz -T4 --block-size=65536 -c"}, text);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    for (const size_t piece : {size_t(7), size_t(65536), data.size()}) {
      const Outcome o = decode(data, piece, threads);
      EXPECT_TRUE(o.ok) << o.reason;
      EXPECT_TRUE(o.text == text);
    }
  }
}

// Decoded on 4 threads, pushed in pieces of 7 bytes, 64 KiB and all at once, data gives what one
// thread gives: its text, and for a failure the reason and offset.
void expect_threads_as_one(const std::string& data) {
  const Outcome one = decode(data, 65536, 1);
  for (const size_t piece : {size_t(7), size_t(65536), data.size()}) {
    SCOPED_TRACE(piece);
    const Outcome threads = decode(data, piece, 4);
    EXPECT_EQ(threads.ok, one.ok);
    EXPECT_TRUE(threads.text == one.text) << threads.text.size() << " " << one.text.size();
    EXPECT_EQ(threads.reason, one.reason);
    EXPECT_EQ(threads.offset, one.offset);
  }
}

TEST(Decompress, FramesAndBgzfMembersDecodedOnThreadsGiveWhatOneThreadGives) {
  // Frames of about 300 kB of text each, so that the pieces of 1 MiB hold several; damage in
  // the middle, a stream cut short, and frames followed by members of another kind.
  const std::string text = sample_text();
  std::string frames, many;
  for (size_t at = 0; at < text.size(); at += 100000) {
    frames += compressed({Compression::ZSTD, "zstd -q -c"}, text.substr(at, 100000));
  }
  for (int i = 0; i < 12; ++i) many += frames;
  std::string damaged = many;
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  struct Case {
    const char* why;
    std::string data;
  };
  std::vector<Case> cases = {
      {"zstd frames", many},
      {"damaged in the middle", damaged},
      {"cut short", many.substr(0, many.size() - 3)},
      {"then a gzip member", many + compressed(FORMATS[0], "1. e4 *\n")},
      {"then stray bytes", many + "x"},
      {"one frame", compressed({Compression::ZSTD, "zstd -q -c"}, text + text)},
  };
  if (std::system("command -v bgzip > /dev/null") == 0) {
    std::string bgzf;
    for (int i = 0; i < 12; ++i) bgzf += text;
    cases.push_back({"bgzip", compressed({Compression::GZIP, "bgzip -c"}, bgzf)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    expect_threads_as_one(c.data);
  }
}

// Flips bit `bit` of data, counted from the first byte's highest.
void flip_bit(std::string& data, uint64_t bit) {
  data[size_t(bit / 8)] = char(data[size_t(bit / 8)] ^ (0x80 >> (bit % 8)));
}

TEST(Decompress, Bzip2BlocksDecodedOnThreadsGiveWhatOneThreadGives) {
  // bzip2 -1 cuts the text into blocks of 100 kB, about 21 here, each beginning at any bit.
  const std::string text = sample_text() + sample_text() + sample_text();
  const std::string data = compressed({Compression::BZIP2, "bzip2 -1 -c"}, text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::vector<uint64_t> magics;
  for (uint64_t at = 0;
       (at = book::bzip2::find_magic(bytes, data.size(), at)) != book::bzip2::NOT_FOUND; at += 48) {
    magics.push_back(at);
  }
  ASSERT_GT(magics.size(), 15u);
  ASSERT_EQ(magics[0], 32u);
  // The test's point: a block that begins inside a byte, the second and third damaged below.
  size_t i = 1;
  while (magics[i] % 8 == 0) ++i;
  const uint64_t second = magics[i], third = magics[i + 1];
  std::string block_crc = data, stream_crc = data, damaged = data, false_block = data,
              false_end = data;
  flip_bit(block_crc, second + 48 + 5);           // the second block's stored CRC
  flip_bit(stream_crc, 8 * data.size() - 8 * 2);  // the stream's, in its last bits
  damaged[size_t(second / 8) + 900] ^= 0x55;      // the second block's own bits
  // The magics' bytes written into the middle of a block: a block or the stream seems to end.
  false_block.replace(size_t(third / 8) - 3000, 6, "1AY&SY");
  false_end.replace(size_t(third / 8) - 3000, 6, "\x17\x72\x45\x38\x50\x90");
  std::string streams;  // pbzip2's kind: streams of one block each, joined
  for (size_t at = 0; at < text.size(); at += 150000) {
    streams += compressed({Compression::BZIP2, "bzip2 -1 -c"}, text.substr(at, 150000));
  }
  const std::string empty = compressed({Compression::BZIP2, "bzip2 -c"}, "");
  struct Case {
    const char* why;
    std::string data;
  };
  const Case CASES[] = {
      {"blocks", data},
      {"streams joined", streams},
      {"a block's CRC", block_crc},
      {"the stream's CRC", stream_crc},
      {"damaged in a block", damaged},
      {"a block magic inside a block", false_block},
      {"an end magic inside a block", false_end},
      {"cut in a block", data.substr(0, size_t(third / 8) + 100)},
      {"cut at a block's start", data.substr(0, size_t(third / 8))},
      {"cut in the end", data.substr(0, data.size() - 3)},
      {"then a gzip member", data + compressed(FORMATS[0], "1. e4 *\n")},
      {"then stray bytes", data + "x"},
      {"then a stream cut short", data + data.substr(0, 3)},
      {"an empty stream, then blocks", empty + data + empty},
      {"the header alone", data.substr(0, 40)},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.why);
    expect_threads_as_one(c.data);
  }
  EXPECT_TRUE(decode(data, 65536, 4).text == text);
}

TEST(Decompress, MembersOfAnyFormatFollowOneAnother) {
  const std::string a = sample_text().substr(0, 100000), b = "1. d4 d5 *\n";
  std::string joined, expected;
  for (const Format& format : FORMATS) {
    joined += compressed(format, a) + compressed(format, b);
    expected += a + b;
  }
  for (const size_t piece : {size_t(3), size_t(65536)}) {
    const Outcome d = decode(joined, piece);
    EXPECT_TRUE(d.ok) << d.reason;
    EXPECT_TRUE(d.text == expected);
  }
}

TEST(Decompress, CutOrTrailedStreamsFail) {
  const std::string text = sample_text();
  for (const Format& format : FORMATS) {
    SCOPED_TRACE(book::compression_name(format.compression));
    const std::string data = compressed(format, text);
    struct Case {
      std::string data;
      const char* reason;  // nullptr: the library's own
    };
    const Case CASES[] = {
        {data.substr(0, data.size() - 1), "the compressed data ends early"},
        {data.substr(0, 4), "the compressed data ends early"},
        {data + "[Event", "bytes after the end of the compressed data"},
        {data + "x", "bytes after the end of the compressed data"},
    };
    for (const Case& c : CASES) {
      const Outcome d = decode(c.data, 1000);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.reason, c.reason);
    }
  }
}

TEST(Decompress, ZstdWindowsUpTo2GiBAreReadAndLargerOnesRefusedByName) {
  // Streamed, zstd keeps the window it was asked for, whatever the text's size.
  const std::string text = sample_text();
  for (const char* tool : {"zstd -q -c --long=31", "zstd -q -c --ultra -22 --long=27"}) {
    SCOPED_TRACE(tool);
    const Outcome d = decode(compressed({Compression::ZSTD, tool}, text), 65536);
    EXPECT_TRUE(d.ok) << d.reason;
    EXPECT_TRUE(d.text == text);
  }
  // A frame header asking for a window of 4 GiB (exponent 22), and one of 3 GiB, after a frame
  // of text: refused for what it asks, not called damaged.
  for (const char descriptor : {'\xb0', '\xac'}) {
    StreamDecoder decoder([](const unsigned char*, size_t) { return true; });
    const std::string data = compressed({Compression::ZSTD, "zstd -q -c"}, "1. e4 *\n") +
                             std::string("\x28\xb5\x2f\xfd\x00", 5) + descriptor +
                             std::string(6, '\0');
    EXPECT_FALSE(decoder.push(reinterpret_cast<const unsigned char*>(data.data()), data.size()) &&
                 decoder.finish());
    EXPECT_TRUE(decoder.too_large());
    EXPECT_EQ(decoder.reason(), std::string("the frame needs a window of ") +
                                    (descriptor == '\xb0' ? "4 GiB" : "3 GiB") +
                                    ", more than the 2 GiB kestrum reads");
  }
}

TEST(Decompress, TextIsToldFromBinaryData) {
  struct Case {
    std::string data;
    bool text;
  };
  std::string random(65536, '\0');
  uint32_t x = 12345;
  for (char& c : random) {
    // The unsigned product wraps at 32 bits, and the top byte is kept because the low bits of such
    // a generator repeat after short periods. The fixed start value gives the same bytes on each
    // run.
    x = x * 1103515245 + 12345;
    c = char(x >> 24);
  }
  // The two rows of 16 bytes mark the limit: one control byte is let through, two are not. Lengths
  // are given explicitly where a zero byte would end the literal, and "ELF" is a literal of its
  // own because E would otherwise be read as a further hex digit of the escape.
  const Case CASES[] = {
      {"", true},
      {"[Event \"x\"]\r\n\t1. e4 \x1b[0m caf\xc3\xa9\f\v", true},
      {std::string("aaaaaaaaaaaaaaa\0", 16), true},  // one byte in 16
      {std::string("aaaaaaaaaaaaaa\x01\x02", 16), false},
      {random, false},  // an image's or an archive's bytes
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(100, '\0'),
       false},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(
        book::looks_like_text(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size()),
        c.text)
        << c.data.substr(0, 20);
  }
}

}  // namespace
