// SPDX-License-Identifier: MIT
// Compressed input: the formats told by their first bytes (gzip, bzip2, xz, zstd), and a decoder
// that turns a compressed stream of one or more members or frames back into its text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace book {

enum class Compression { NONE, GZIP, BZIP2, XZ, ZSTD };

// The memory liblzma's threads may take for an xz file of several blocks (each holds a block in
// and out): past it fewer threads decode, one at the least. Chosen, not measured: xz -T0 at its
// default level writes blocks of 24 MiB, so eight threads fit.
constexpr uint64_t XZ_THREADS_MEMORY = uint64_t(512) << 20;

// The most bytes detect_compression looks at.
constexpr size_t MAGIC_SIZE = 6;

// The format whose magic number begins data, NONE for anything else (text). A start shorter than
// a format's magic is not that format.
Compression detect_compression(const unsigned char* data, size_t size);
// Whether data, shorter than a magic number, is the start of one.
bool begins_a_magic(const unsigned char* data, size_t size);
// The format's name for messages: "gzip", "bzip2", "xz", "zstd" ("plain" for NONE).
const char* compression_name(Compression format);

// Decodes a compressed stream pushed in pieces of any size. The stream begins with a member of
// a format detect_compression knows; when a member ends, the bytes after it must begin another
// member (of any such format), as in a multi-member gzip file, concatenated zstd frames or
// files compressed apart and joined with cat. Decoded text goes to a sink in pieces of at most
// OUTPUT_SIZE bytes. Memory: OUTPUT_SIZE plus the library's state of one member: for zstd its
// window (8 MiB at the default levels, 128 MiB at --ultra -22, up to 2 GiB with --long=31; a
// frame that needs more is refused) and about 128 KiB more; for xz up to its dictionary (64 MiB
// at -9; one that needs more than 256 MiB is refused); zlib and libbz2 under 4 MiB.
class StreamDecoder {
 public:
  static constexpr size_t OUTPUT_SIZE = size_t(1) << 18;
  // Takes the decoded bytes; returns false to stop the decoding (the sink's own failure).
  using Sink = std::function<bool(const unsigned char* data, size_t size)>;

  // threads: how many an xz file of several blocks may be decoded on (liblzma's own threads),
  // within XZ_THREADS_MEMORY; a zstd stream of several frames and a gzip one of several BGZF
  // members (bgzip's) are cut into pieces of whole frames of at least TASK_SIZE, decoded on
  // up to DECODE_THREADS threads of the decoder's own, and passed to the sink in order, one piece
  // more in flight than there are such threads (each holds its decoded text). bzip2 streams are cut
  // into their blocks (bzip2_blocks.h), a piece each, decoded on `threads` threads of the
  // decoder's own: each block's CRC and the stream's are checked, and at any doubt (a piece that
  // fails, a CRC that differs, a false magic) the rest is decoded on the calling thread from the
  // last block known good, so that text, reason and offset are one decoder's. A stream of one
  // frame, or of members of another kind, is decoded on the calling thread. With threads 1,
  // everything is.
  explicit StreamDecoder(Sink sink, int threads = 1);

  // The compressed bytes of a piece decoded on a thread of its own (chosen, not measured: far
  // longer than the time it takes to hand over), and the most threads for zstd's frames and
  // gzip's members: four decode zstd at 2 GB/s and gzip at 950 MB/s, more than the replay of
  // games takes in, and more threads gained no wall time (the measure is at queue_piece).
  static constexpr size_t TASK_SIZE = size_t(1) << 20;
  static constexpr int DECODE_THREADS = 4;
  static constexpr size_t LONGEST_CUT_FRAME = size_t(8) << 20;
  ~StreamDecoder();  // stops the decoding threads
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes size bytes at data. Returns false when the data is damaged (reason() and offset()
  // say how and where) or the sink stopped (stopped() is then true).
  bool push(const unsigned char* data, size_t size);
  // The end of the compressed stream. Returns false when it ends inside a member.
  bool finish();

  // Why decoding failed: the library's reason, or this decoder's own words.
  const std::string& reason() const { return reason_; }
  // The offset in the compressed stream where it failed: the first byte the library had not
  // accepted yet, or the stream's end for a member cut short.
  uint64_t offset() const { return offset_; }
  // The format of the member at fault, or of the last member.
  Compression format() const { return format_; }
  // Whether the sink stopped the decoding, rather than damaged data.
  bool stopped() const { return stopped_; }
  // Whether the data was refused for the memory it asks for (a zstd window, an xz dictionary)
  // rather than found damaged.
  bool too_large() const { return too_large_; }

 public:
  class Member;

 private:
  enum class Decoded { ALL_TAKEN, MEMBER_END, FAILED };
  bool begin_member(const unsigned char* data, size_t size);
  // Decodes from p as far as the member goes, advancing p and n past what it took.
  Decoded decode(const unsigned char*& p, size_t& n);
  // Begins a member with the held bytes and decodes them; at_end: no bytes follow them.
  bool begin_held_member(bool at_end);
  void skip_padding(const unsigned char*& p, size_t& n);
  bool fail(uint64_t at, std::string reason);
  // Makes ready for a new stream, keeping the library's state of the last member for reuse.
  // Requires: threads 1.
  void restart();
  bool push_serial(const unsigned char* data, size_t size);
  bool finish_serial();

  // The pieces decoded on threads: tells the stream's kind from its start, cuts whole frames,
  // hands them out and passes their text on in order.
  struct Piece;
  bool push_pieces(const unsigned char* data, size_t size);
  // Hands out the first `size` bytes held as a piece.
  void hand_out(size_t size);
  // Passes on the text of the pieces done, in order; with wait_for, waits until no more than
  // that many are left in flight.
  bool pass_pieces(size_t wait_for);
  // Decodes the rest of the stream on this thread, from the bytes held on.
  bool to_serial();
  void decode_pieces();  // a decoding thread's loop

  // The bzip2 stream being cut into blocks, in bits of the whole input.
  struct Bzip2Cut {
    bool in_stream = false;
    char level = '9';
    uint64_t stream_start = 0;  // the byte of its "BZh"
    uint64_t next_member = 0;   // the byte after the stream, when it has ended
    uint64_t cursor = 0;        // where the next block's magic or the end is
    bool in_block = false;      // a block begun at cursor, its end searched for
    uint32_t block_crc = 0;
    uint64_t search_from = 0;
    uint32_t combined = 0;  // the stream's CRC of the blocks before cursor
    bool first_block = true;
  };
  // Where one decoder takes over in a bzip2 stream: at its start, or at a block with the
  // stream's CRC of the blocks before it.
  struct Bzip2Resume {
    bool at_stream_start = true;
    uint64_t from = 0;  // the stream's first byte, or the block's first bit
    uint32_t combined = 0;
    char level = '9';
  };
  bool cut_bzip2_blocks();
  // Hands out the block of the stream from bit cursor to bit end (where the next magic is);
  // doubt: it is known to fail already; release_to: the first stream byte needed after it.
  void hand_out_block(uint64_t end, bool doubt, uint64_t release_to);
  Bzip2Resume resume_here() const;
  // Drops the pieces in flight and decodes the rest, from the held bytes on, on this thread.
  bool resume_serial(const Bzip2Resume& at);
  void queue_piece(std::unique_ptr<Piece> piece);
  // Forgets the held bytes before stream byte `to`; now: at once, else when they are many.
  void trim_held(uint64_t to, bool now = false);
  Bzip2Cut bzip2_;
  size_t discard_ = 0;  // decoded bytes not passed on: a resumed stream's own first block

  enum class Split { UNDECIDED, PIECES, SERIAL };
  Split split_ = Split::UNDECIDED;
  Compression split_format_ = Compression::NONE;
  std::vector<unsigned char> held_;  // bytes not handed out yet, from stream offset held_base_
  uint64_t held_base_ = 0;
  size_t cut_ = 0;                        // the held bytes that are whole frames
  std::vector<std::string> spare_texts_;  // of pieces passed on, for the next ones
  std::vector<std::thread> decoders_;
  std::mutex pieces_mutex_;
  // Guarded by pieces_mutex_: the pieces in stream order, the first not yet claimed, and stop.
  std::deque<std::unique_ptr<Piece>> pieces_;
  size_t unclaimed_ = 0;  // index in pieces_ of the first piece no thread took yet
  bool stopping_ = false;
  std::condition_variable piece_ready_;  // a piece to decode, or stop: the decoding threads wait
  std::condition_variable piece_done_;   // a piece decoded: the calling thread waits

  Sink sink_;
  int threads_ = 1;
  std::unique_ptr<Member> member_;  // the member being decoded, or null between members
  std::unique_ptr<unsigned char[]> out_;
  unsigned char pending_[MAGIC_SIZE];  // the start of a next member, too short to tell yet
  size_t pending_size_ = 0;
  uint64_t consumed_ = 0;  // stream bytes accepted before the current push
  Compression format_ = Compression::NONE;
  std::string reason_;
  uint64_t offset_ = 0;
  bool stopped_ = false;
  bool too_large_ = false;
  bool failed_ = false;
  bool in_member_ = false;
};

}  // namespace book
