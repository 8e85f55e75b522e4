// SPDX-License-Identifier: MIT
// Compressed input: one decoder per format over zlib, libbz2, liblzma and libzstd, behind the
// member loop of StreamDecoder.
#include "book/input/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "book/input/bzip2_blocks.h"

namespace book {

namespace {

// The most memory an xz member may ask for: xz -9 needs 65 MiB; a header asking for more is
// refused rather than served.
constexpr uint64_t XZ_MEMORY_LIMIT = uint64_t(256) << 20;
// The largest zstd window read, 2 GiB: what zstd --long=31 writes, the most that zstd itself
// decodes with --memory=2048MB. The file says what it needs; without this the library stops at
// 128 MiB (--long=27). Fuzzing builds keep the library's limit: a few bytes of header could
// otherwise have it allocate 2 GiB, past libFuzzer's limit on one allocation.
#ifndef KESTRUM_SMALL_WINDOWS
constexpr int ZSTD_WINDOW_LOG_MAX = 31;
#else
constexpr int ZSTD_WINDOW_LOG_MAX = 27;
#endif

bool starts_with(const unsigned char* data, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(data, magic, length) == 0;
}

}  // namespace

Compression detect_compression(const unsigned char* data, size_t size) {
  if (starts_with(data, size, "\x1f\x8b\x08", 3)) return Compression::GZIP;
  if (starts_with(data, size, "BZh", 3) && size >= 4 && data[3] >= '1' && data[3] <= '9') {
    return Compression::BZIP2;
  }
  if (starts_with(data, size,
                  "\xfd"
                  "7zXZ\0",
                  6))
    return Compression::XZ;
  if (starts_with(data, size, "\x28\xb5\x2f\xfd", 4)) return Compression::ZSTD;
  // A skippable zstd frame: 0x184D2A50 to 0x184D2A5F, little-endian.
  if (size >= 4 && (data[0] & 0xf0) == 0x50 && data[1] == 0x2a && data[2] == 0x4d &&
      data[3] == 0x18) {
    return Compression::ZSTD;
  }
  return Compression::NONE;
}

bool begins_a_magic(const unsigned char* data, size_t size) {
  static const char* const MAGICS[] = {"\x1f\x8b\x08", "BZh", "\3757zXZ", "\x28\xb5\x2f\xfd"};
  for (const char* magic : MAGICS) {
    if (size <= std::strlen(magic) && std::memcmp(data, magic, size) == 0) return true;
  }
  return false;
}

const char* compression_name(Compression format) {
  switch (format) {
    case Compression::NONE: return "plain";
    case Compression::GZIP: return "gzip";
    case Compression::BZIP2: return "bzip2";
    case Compression::XZ: return "xz";
    case Compression::ZSTD: return "zstd";
  }
  return "plain";
}

// One member of one format. step decodes from in into out as far as either goes.
class StreamDecoder::Member {
 public:
  enum class Status { MORE, END, DAMAGED };
  struct Step {
    size_t used = 0;      // input bytes taken
    size_t produced = 0;  // output bytes written
    Status status = Status::MORE;
    const char* reason = nullptr;  // for DAMAGED
    bool too_large = false;        // DAMAGED only in that it asks for more memory than allowed
  };
  virtual ~Member() = default;
  virtual Step step(const unsigned char* in, size_t in_size, unsigned char* out,
                    size_t out_size) = 0;
  // Makes ready for the next member of the same format. Returns false when it cannot.
  virtual bool reset() = 0;
  // Whether the library could not set up its state at all.
  virtual const char* setup_failure() const { return nullptr; }
};

namespace {

using Member = StreamDecoder::Member;

// The libraries count in unsigned int; a piece is cut to what they take.
unsigned int clamp_size(size_t size) { return unsigned(std::min<size_t>(size, UINT_MAX)); }

class GzipMember : public Member {
 public:
  GzipMember() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipMember() override {
    if (ok_) inflateEnd(&z_);
  }
  Step step(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_size) override {
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = clamp_size(in_size);
    z_.next_out = out;
    z_.avail_out = clamp_size(out_size);
    const unsigned int avail_in = z_.avail_in, avail_out = z_.avail_out;
    const int r = inflate(&z_, Z_NO_FLUSH);
    Step s{avail_in - z_.avail_in, avail_out - z_.avail_out};
    if (r == Z_STREAM_END) {
      s.status = Status::END;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      s.status = Status::DAMAGED;
      s.reason = r == Z_NEED_DICT ? "needs a preset dictionary" : z_.msg ? z_.msg : zError(r);
    }
    return s;
  }
  bool reset() override { return inflateReset(&z_) == Z_OK; }
  const char* setup_failure() const override { return ok_ ? nullptr : "cannot set up zlib"; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

const char* bzip2_reason(int code) {
  switch (code) {
    case BZ_DATA_ERROR: return "data integrity error (BZ_DATA_ERROR)";
    case BZ_DATA_ERROR_MAGIC: return "bad magic number (BZ_DATA_ERROR_MAGIC)";
    case BZ_MEM_ERROR: return "out of memory (BZ_MEM_ERROR)";
    case BZ_PARAM_ERROR: return "parameter error (BZ_PARAM_ERROR)";
    default: return "error in the bzip2 library";
  }
}

class Bzip2Member : public Member {
 public:
  Bzip2Member() { ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK; }
  ~Bzip2Member() override {
    if (ok_) BZ2_bzDecompressEnd(&b_);
  }
  Step step(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_size) override {
    b_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    b_.avail_in = clamp_size(in_size);
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = clamp_size(out_size);
    const unsigned int avail_in = b_.avail_in, avail_out = b_.avail_out;
    const int r = BZ2_bzDecompress(&b_);
    Step s{avail_in - b_.avail_in, avail_out - b_.avail_out};
    if (r == BZ_STREAM_END) {
      s.status = Status::END;
    } else if (r != BZ_OK) {
      s.status = Status::DAMAGED;
      s.reason = bzip2_reason(r);
    }
    return s;
  }
  bool reset() override {
    if (ok_) BZ2_bzDecompressEnd(&b_);
    b_ = bz_stream{};
    ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
    return ok_;
  }
  const char* setup_failure() const override { return ok_ ? nullptr : "cannot set up libbz2"; }

 private:
  bz_stream b_{};
  bool ok_ = false;
};

const char* xz_reason(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "its dictionary needs more than the 256 MiB kestrum allows";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    default: return "error in liblzma";
  }
}

class XzMember : public Member {
 public:
  explicit XzMember(int threads) : threads_(threads) { reset(); }
  ~XzMember() override { lzma_end(&s_); }
  Step step(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_size) override {
    s_.next_in = in;
    s_.avail_in = in_size;
    s_.next_out = out;
    s_.avail_out = out_size;
    const lzma_ret r = lzma_code(&s_, LZMA_RUN);
    Step s{in_size - s_.avail_in, out_size - s_.avail_out};
    if (r == LZMA_STREAM_END) {
      s.status = Status::END;
    } else if (r != LZMA_OK && r != LZMA_BUF_ERROR) {
      s.status = Status::DAMAGED;
      s.reason = xz_reason(r);
      s.too_large = r == LZMA_MEMLIMIT_ERROR;
    }
    return s;
  }
  bool reset() override {
    if (threads_ <= 1) {
      ok_ = lzma_stream_decoder(&s_, XZ_MEMORY_LIMIT, 0) == LZMA_OK;
      return ok_;
    }
    // Blocks whose sizes the file records are decoded on liblzma's threads, in order; a file of
    // one block (xz without -T) is decoded on this thread as by the plain decoder.
    lzma_mt mt{};
    mt.threads = uint32_t(threads_);
    mt.memlimit_threading = XZ_THREADS_MEMORY;
    mt.memlimit_stop = XZ_MEMORY_LIMIT + XZ_THREADS_MEMORY;
    ok_ = lzma_stream_decoder_mt(&s_, &mt) == LZMA_OK;
    return ok_;
  }
  const char* setup_failure() const override { return ok_ ? nullptr : "cannot set up liblzma"; }

 private:
  int threads_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

// The window a zstd frame asks for, from the descriptor byte after its magic number and header
// byte (frame_header), as the format defines it: 0 when the frame gives its content size in its
// place (one segment), which is then its window.
uint64_t zstd_window_size(unsigned char frame_header, unsigned char descriptor) {
  if (frame_header & 0x20) return 0;
  const uint64_t base = uint64_t(1) << (10 + (descriptor >> 3));
  return base + base / 8 * (descriptor & 7);
}

std::string size_text(uint64_t bytes) {
  if (bytes >= uint64_t(1) << 30 && bytes % (uint64_t(1) << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  return std::to_string(bytes >> 20) + " MiB";
}

class ZstdMember : public Member {
 public:
  ZstdMember() : d_(ZSTD_createDCtx()) { limit_window(); }
  ~ZstdMember() override { ZSTD_freeDCtx(d_); }
  Step step(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_size) override {
    if (at_start_ && in_size >= 6) {
      window_ = zstd_window_size(in[4], in[5]);
      skippable_ = (in[0] & 0xf0) == 0x50;
    }
    at_start_ = false;
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const size_t r = ZSTD_decompressStream(d_, &output, &input);
    Step s{input.pos, output.pos};
    if (ZSTD_isError(r)) {
      s.status = Status::DAMAGED;
      s.reason = ZSTD_getErrorName(r);
      if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge) {
        s.too_large = true;
        too_large_reason_ =
            "the frame needs a window of " +
            (window_ != 0 && !skippable_ ? size_text(window_) : std::string("more than 2 GiB")) +
            ", more than the 2 GiB kestrum reads";
        s.reason = too_large_reason_.c_str();
      }
    } else if (r == 0) {
      s.status = Status::END;
    }
    return s;
  }
  bool reset() override {
    at_start_ = true;
    return !ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only));
  }
  const char* setup_failure() const override {
    return d_ && limit_set_ ? nullptr : "cannot set up libzstd";
  }

 private:
  void limit_window() {
    limit_set_ =
        d_ && !ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX));
  }

  ZSTD_DCtx* d_;
  bool limit_set_ = false;
  bool at_start_ = true;
  bool skippable_ = false;
  uint64_t window_ = 0;  // of the frame being decoded, as its header says; 0: not known
  std::string too_large_reason_;
};

std::unique_ptr<Member> make_member(Compression format, int threads) {
  switch (format) {
    case Compression::GZIP: return std::make_unique<GzipMember>();
    case Compression::BZIP2: return std::make_unique<Bzip2Member>();
    case Compression::XZ: return std::make_unique<XzMember>(threads);
    case Compression::ZSTD: return std::make_unique<ZstdMember>();
    case Compression::NONE: break;
  }
  return nullptr;
}

}  // namespace

StreamDecoder::StreamDecoder(Sink sink, int threads)
    : sink_(std::move(sink)), threads_(threads), out_(new unsigned char[OUTPUT_SIZE]) {}

StreamDecoder::~StreamDecoder() {
  {
    const std::lock_guard<std::mutex> lock(pieces_mutex_);
    stopping_ = true;
  }
  piece_ready_.notify_all();
  for (std::thread& t : decoders_) t.join();
}

void StreamDecoder::restart() {
  pending_size_ = 0;
  consumed_ = 0;
  reason_.clear();
  offset_ = 0;
  stopped_ = too_large_ = failed_ = in_member_ = false;
  discard_ = 0;
}

bool StreamDecoder::fail(uint64_t at, std::string reason) {
  failed_ = true;
  offset_ = at;
  reason_ = std::move(reason);
  return false;
}

bool StreamDecoder::begin_member(const unsigned char* data, size_t size) {
  const Compression format = detect_compression(data, size);
  if (format == Compression::NONE) {
    return fail(consumed_, "bytes after the end of the compressed data");
  }
  in_member_ = true;
  if (member_ && format == format_ && member_->reset()) return true;
  format_ = format;
  member_ = make_member(format, threads_);
  if (const char* failure = member_->setup_failure()) return fail(consumed_, failure);
  return true;
}

StreamDecoder::Decoded StreamDecoder::decode(const unsigned char*& p, size_t& n) {
  static const unsigned char NOTHING = 0;
  if (n == 0) p = &NOTHING;
  for (;;) {
    const Member::Step s = member_->step(p, n, out_.get(), OUTPUT_SIZE);
    consumed_ += s.used;
    p += s.used;
    n -= s.used;
    // The text of a resumed stream's own first block is not the input's.
    const size_t skipped = std::min(discard_, s.produced);
    discard_ -= skipped;
    if (s.produced > skipped && !sink_(out_.get() + skipped, s.produced - skipped)) {
      stopped_ = true;
      fail(consumed_, "the decoded text could not be passed on");
      return Decoded::FAILED;
    }
    if (s.status == Member::Status::DAMAGED) {
      too_large_ = s.too_large;
      fail(consumed_, s.reason);
      return Decoded::FAILED;
    }
    if (s.status == Member::Status::END) {
      in_member_ = false;
      return Decoded::MEMBER_END;
    }
    // A full output buffer may leave more decoded text in the library.
    if (s.produced == OUTPUT_SIZE) continue;
    if (n == 0) return Decoded::ALL_TAKEN;
    if (s.used == 0 && s.produced == 0) {
      fail(consumed_, "the decoder stopped taking input");
      return Decoded::FAILED;
    }
  }
}

void StreamDecoder::skip_padding(const unsigned char*& p, size_t& n) {
  // xz allows zero bytes between its streams.
  if (format_ != Compression::XZ) return;
  size_t zeros = 0;
  while (zeros < pending_size_ && pending_[zeros] == 0) ++zeros;
  std::memmove(pending_, pending_ + zeros, pending_size_ - zeros);
  pending_size_ -= zeros;
  consumed_ += zeros;
  if (pending_size_ > 0) return;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
    ++consumed_;
  }
}

bool StreamDecoder::begin_held_member(bool at_end) {
  if (!begin_member(pending_, pending_size_)) return false;
  const unsigned char* held = pending_;
  size_t held_size = pending_size_;
  const Decoded d = decode(held, held_size);
  if (d == Decoded::FAILED) return false;
  // After a member that ended within the held bytes, the rest of them begin the next one.
  std::memmove(pending_, held, held_size);
  pending_size_ = held_size;
  if (d == Decoded::MEMBER_END && at_end && pending_size_ > 0) return begin_held_member(true);
  return true;
}

bool StreamDecoder::push(const unsigned char* data, size_t size) {
  if (failed_) return false;
  if (threads_ > 1 && split_ != Split::SERIAL) return push_pieces(data, size);
  return push_serial(data, size);
}

bool StreamDecoder::finish() {
  if (failed_) return false;
  if (split_ == Split::PIECES && split_format_ == Compression::BZIP2) {
    // What was cut is passed on; a stream left open is decoded here from its open block, and
    // what follows the last stream is judged here.
    if (!pass_pieces(0)) return false;
    if (split_ != Split::SERIAL) {
      if (bzip2_.in_stream) {
        if (!resume_serial(resume_here())) return false;
      } else {
        trim_held(bzip2_.next_member, true);
        if (held_.size() > 0 && !to_serial()) return false;
      }
    }
    return finish_serial();
  }
  if (split_ == Split::PIECES) {
    // The rest, whole frames or not: a piece cut short fails as the stream would.
    if (!held_.empty()) hand_out(held_.size());
    return pass_pieces(0);
  }
  if (split_ == Split::UNDECIDED && !held_.empty() && !to_serial()) return false;
  return finish_serial();
}

// A piece of whole frames, decoded on a decoding thread.
struct StreamDecoder::Piece {
  std::vector<unsigned char> data;
  uint64_t base = 0;  // the stream offset of data[0]
  std::string text;
  bool done = false;  // guarded by pieces_mutex_, as is what the thread wrote before it
  bool ok = false;
  std::string reason;
  uint64_t offset = 0;  // of the failure, in data
  bool too_large = false;
  Compression format = Compression::NONE;
  // A bzip2 block: its bits in data, its CRC, whether it is already in doubt (the stream's CRC
  // differs), where one decoder would take over at it, and the first stream byte needed once it
  // is passed on.
  bool bzip2 = false;
  uint64_t first_bit = 0;
  uint64_t bits = 0;
  uint32_t block_crc = 0;
  bool doubt = false;
  Bzip2Resume resume;
  uint64_t release_to = 0;
};

namespace {

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t NEED_MORE = 0;
constexpr size_t NO_FRAME = SIZE_MAX;

// The size of the whole zstd frame, or BGZF member of gzip, at p (n bytes held), as the format
// lays it out: NEED_MORE when the bytes held do not tell yet, NO_FRAME when p holds none that
// can be cut out this way (another kind of member, or damage, which the decoder will name).
size_t frame_size(Compression format, const unsigned char* p, size_t n) {
  if (format == Compression::GZIP) {
    // BGZF: a gzip member whose extra field "BC" gives the member's size less one.
    if (n < 18) return NEED_MORE;
    if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || !(p[3] & 4)) return NO_FRAME;
    if (p[10] + 256 * p[11] < 6 || p[12] != 'B' || p[13] != 'C' || p[14] != 2 || p[15] != 0) {
      return NO_FRAME;
    }
    const size_t size = size_t(p[16] + 256 * p[17]) + 1;
    return n >= size ? size : NEED_MORE;
  }
  if (n < 8) return NEED_MORE;
  const uint32_t magic = le32(p);
  if ((magic & 0xfffffff0u) == 0x184d2a50u) {  // a skippable frame: its size follows
    const size_t size = 8 + size_t(le32(p + 4));
    return n >= size ? size : NEED_MORE;
  }
  if (magic != 0xfd2fb528u) return NO_FRAME;
  // The frame header: descriptor, window, dictionary id, content size; then the blocks, each
  // with a 3-byte header (last flag, type, size); then the checksum when the descriptor says.
  const unsigned descriptor = p[4];
  const bool single_segment = descriptor >> 5 & 1;
  static const size_t DICT_ID[] = {0, 1, 2, 4};
  static const size_t CONTENT_SIZE[] = {0, 2, 4, 8};
  const unsigned fcs = descriptor >> 6;
  size_t at = 5 + (single_segment ? 0 : 1) + DICT_ID[descriptor & 3] +
              (fcs == 0 ? (single_segment ? 1 : 0) : CONTENT_SIZE[fcs]);
  for (;;) {
    if (n < at + 3) return NEED_MORE;
    const uint32_t header = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16;
    const unsigned type = header >> 1 & 3;
    if (type == 3) return NO_FRAME;
    at += 3 + (type == 1 ? 1 : header >> 3);
    if (header & 1) break;
  }
  if (descriptor >> 2 & 1) at += 4;
  return n >= at ? at : NEED_MORE;
}

}  // namespace

bool StreamDecoder::push_pieces(const unsigned char* data, size_t size) {
  held_.insert(held_.end(), data, data + size);
  if (split_ == Split::UNDECIDED) {
    if (held_.size() < 18) return true;
    const Compression format = detect_compression(held_.data(), held_.size());
    const bool cuttable =
        format == Compression::ZSTD || format == Compression::BZIP2 ||
        (format == Compression::GZIP && frame_size(format, held_.data(), held_.size()) != NO_FRAME);
    if (!cuttable) return to_serial();
    split_ = Split::PIECES;
    split_format_ = format_ = format;
  }
  if (split_format_ == Compression::BZIP2) return cut_bzip2_blocks();
  for (;;) {
    const size_t n = frame_size(split_format_, held_.data() + cut_, held_.size() - cut_);
    if (n == NO_FRAME) return to_serial();
    if (n == NEED_MORE) break;
    cut_ += n;
    if (cut_ >= TASK_SIZE) hand_out(cut_);
  }
  // A stream of one long frame (or one that grows long) is decoded here, as it comes.
  if (cut_ == 0 && held_.size() > LONGEST_CUT_FRAME) return to_serial();
  return pass_pieces(decoders_.size() + 1);
}

void StreamDecoder::hand_out(size_t size) {
  auto piece = std::make_unique<Piece>();
  piece->data.assign(held_.begin(), held_.begin() + long(size));
  piece->base = held_base_;
  held_.erase(held_.begin(), held_.begin() + long(size));
  held_base_ += size;
  cut_ = cut_ > size ? cut_ - size : 0;
  queue_piece(std::move(piece));
}

void StreamDecoder::queue_piece(std::unique_ptr<Piece> piece) {
  // The text of a piece passed on before is kept for a later one: fresh memory for every piece
  // doubled the system time in page faults.
  if (!spare_texts_.empty()) {
    piece->text.swap(spare_texts_.back());
    spare_texts_.pop_back();
  }
  if (decoders_.empty()) {
    // bzip2 decodes at some 40 MB of text a second, far slower than the replay of games: it
    // takes all the threads the run has. Four zstd decoders pass 2 GB/s, four of gzip's 950
    // MB/s (decode_throughput, engine-200k, load 15); gzip's on all 15 threads passed 1270 MB/s
    // alone, but a run on bgzip's file took as long (7 rounds, load 21: 0.39 s either way) and
    // 45 MiB more.
    const int count =
        split_format_ == Compression::BZIP2 ? threads_ : std::min(threads_, DECODE_THREADS);
    for (int i = 0; i < count; ++i) decoders_.emplace_back([this] { decode_pieces(); });
  }
  {
    const std::lock_guard<std::mutex> lock(pieces_mutex_);
    pieces_.push_back(std::move(piece));
  }
  piece_ready_.notify_one();
}

void StreamDecoder::decode_pieces() {
  // One decoder for every piece of this thread: a fresh one would set up the library's state
  // (a zstd window) anew each time.
  Piece* piece = nullptr;
  StreamDecoder decoder([&piece](const unsigned char* text, size_t n) {
    piece->text.append(reinterpret_cast<const char*>(text), n);
    return true;
  });
  std::vector<unsigned char> block;  // a bzip2 block as a stream of its own
  std::unique_lock<std::mutex> lock(pieces_mutex_);
  for (;;) {
    piece_ready_.wait(lock, [this] { return stopping_ || unclaimed_ < pieces_.size(); });
    if (stopping_) return;
    piece = pieces_[unclaimed_++].get();
    lock.unlock();
    decoder.restart();
    bool ok = false;
    if (!piece->bzip2) {
      ok = decoder.push(piece->data.data(), piece->data.size()) && decoder.finish();
    } else if (!piece->doubt) {
      bzip2::block_as_stream(piece->resume.level, piece->data.data(), piece->data.size(),
                             piece->first_bit, piece->bits, piece->block_crc, block);
      ok = decoder.push(block.data(), block.size()) && decoder.finish();
    }
    piece->reason = decoder.reason();
    piece->offset = decoder.offset();
    piece->too_large = decoder.too_large();
    piece->format = decoder.format();
    std::vector<unsigned char>().swap(piece->data);
    lock.lock();
    piece->ok = ok;
    piece->done = true;
    piece_done_.notify_all();
  }
}

bool StreamDecoder::pass_pieces(size_t wait_for) {
  for (;;) {
    std::unique_ptr<Piece> piece;
    {
      std::unique_lock<std::mutex> lock(pieces_mutex_);
      if (pieces_.empty()) return true;
      if (!pieces_.front()->done) {
        if (pieces_.size() <= wait_for) return true;
        piece_done_.wait(lock, [this] { return pieces_.front()->done; });
      }
      piece = std::move(pieces_.front());
      pieces_.pop_front();
      --unclaimed_;
    }
    // A bzip2 block in doubt passes nothing on: one decoder takes over at it.
    if (piece->bzip2 && !piece->ok) return resume_serial(piece->resume);
    for (size_t at = 0; at < piece->text.size(); at += OUTPUT_SIZE) {
      const size_t n = std::min(OUTPUT_SIZE, piece->text.size() - at);
      if (!sink_(reinterpret_cast<const unsigned char*>(piece->text.data()) + at, n)) {
        stopped_ = true;
        return fail(piece->base + piece->offset, "the decoded text could not be passed on");
      }
    }
    if (!piece->ok) {
      format_ = piece->format;
      too_large_ = piece->too_large;
      return fail(piece->base + piece->offset, piece->reason);
    }
    piece->text.clear();
    spare_texts_.push_back(std::move(piece->text));
    if (piece->bzip2) trim_held(piece->release_to);
  }
}

bool StreamDecoder::to_serial() {
  // The whole frames held go out as a last piece; what follows is decoded here.
  if (cut_ > 0) hand_out(cut_);
  if (!pass_pieces(0)) return false;
  split_ = Split::SERIAL;
  consumed_ = held_base_;
  std::vector<unsigned char> rest;
  rest.swap(held_);
  return rest.empty() || push_serial(rest.data(), rest.size());
}

namespace {

// The most bits a block of bzip2 at a level may take: its text before the last step at most
// level x 100,000 bytes, which random bytes make a little longer. A block not ended within them
// is damage, decoded on one decoder.
uint64_t longest_block_bits(char level) { return 8 * (uint64_t(level - '0') * 125000 + 65536); }

}  // namespace

bool StreamDecoder::cut_bzip2_blocks() {
  for (;;) {
    const unsigned char* held = held_.data();
    const size_t size = held_.size();
    const uint64_t base_bit = 8 * held_base_;
    const uint64_t end_bit = base_bit + 8 * uint64_t(size);
    const auto bits = [&](uint64_t at, int count) {
      return bzip2::bits_at(held, size, at - base_bit, count);
    };
    if (!bzip2_.in_stream) {
      // A next stream, or another kind of member (or stray bytes), decoded here once all
      // before it has been passed on.
      const uint64_t at = bzip2_.next_member;
      if (end_bit < 8 * at + 32) return pass_pieces(decoders_.size() + 1);
      const unsigned char* start = held + (at - held_base_);
      if (detect_compression(start, 4) != Compression::BZIP2) {
        if (!pass_pieces(0)) return false;
        if (split_ == Split::SERIAL) return true;
        trim_held(at, true);
        return to_serial();
      }
      bzip2_ = Bzip2Cut{};
      bzip2_.in_stream = true;
      bzip2_.level = static_cast<char>(start[3]);
      bzip2_.stream_start = at;
      bzip2_.cursor = 8 * at + 32;
    }
    if (!bzip2_.in_block) {
      // A block's magic and CRC, or the end's magic and the stream's CRC.
      if (end_bit < bzip2_.cursor + 80) break;
      const uint64_t magic = bits(bzip2_.cursor, 48);
      const uint32_t crc = uint32_t(bits(bzip2_.cursor + 48, 32));
      if (magic == bzip2::BLOCK_MAGIC) {
        bzip2_.in_block = true;
        bzip2_.block_crc = crc;
        bzip2_.search_from = bzip2_.cursor + 80;
      } else if (magic == bzip2::END_MAGIC && bzip2_.first_block && crc == 0) {
        bzip2_.in_stream = false;  // a stream of no block
        bzip2_.next_member = (bzip2_.cursor + 80 + 7) / 8;
        continue;
      } else {
        // No block where one begins: the stream is decoded here from its start.
        if (!pass_pieces(0)) return false;
        return split_ == Split::SERIAL || resume_serial(resume_here());
      }
    }
    const uint64_t found = bzip2::find_magic(held, size, bzip2_.search_from - base_bit);
    if (found == bzip2::NOT_FOUND) {
      bzip2_.search_from = std::max(bzip2_.search_from, end_bit > 47 ? end_bit - 47 : 0);
      if (end_bit - bzip2_.cursor <= longest_block_bits(bzip2_.level)) break;
      if (!pass_pieces(0)) return false;
      return split_ == Split::SERIAL || resume_serial(resume_here());
    }
    const uint64_t at = base_bit + found;
    if (bits(at, 48) == bzip2::BLOCK_MAGIC) {
      hand_out_block(at, false, at / 8);
      continue;
    }
    // The end: the stream's CRC follows, then the next member at the next byte.
    if (end_bit < at + 80) {
      bzip2_.search_from = at;
      break;
    }
    const uint32_t stored = uint32_t(bits(at + 48, 32));
    const uint64_t next = (at + 80 + 7) / 8;
    hand_out_block(at, stored != bzip2::fold_crc(bzip2_.combined, bzip2_.block_crc), next);
    bzip2_.in_stream = false;
    bzip2_.next_member = next;
  }
  return pass_pieces(decoders_.size() + 1);
}

void StreamDecoder::hand_out_block(uint64_t end, bool doubt, uint64_t release_to) {
  auto piece = std::make_unique<Piece>();
  const uint64_t first_byte = bzip2_.cursor / 8;
  const uint64_t end_byte = (end + 7) / 8;
  piece->data.assign(held_.begin() + long(first_byte - held_base_),
                     held_.begin() + long(end_byte - held_base_));
  piece->base = first_byte;
  piece->bzip2 = true;
  piece->first_bit = bzip2_.cursor % 8;
  piece->bits = end - bzip2_.cursor;
  piece->block_crc = bzip2_.block_crc;
  piece->doubt = doubt;
  piece->resume = resume_here();
  piece->release_to = release_to;
  piece->format = Compression::BZIP2;
  bzip2_.combined = bzip2::fold_crc(bzip2_.combined, bzip2_.block_crc);
  bzip2_.first_block = false;
  bzip2_.cursor = end;
  bzip2_.in_block = false;
  queue_piece(std::move(piece));
}

StreamDecoder::Bzip2Resume StreamDecoder::resume_here() const {
  Bzip2Resume at;
  at.at_stream_start = bzip2_.first_block;
  at.from = bzip2_.first_block ? bzip2_.stream_start : bzip2_.cursor;
  at.combined = bzip2_.combined;
  at.level = bzip2_.level;
  return at;
}

void StreamDecoder::trim_held(uint64_t to, bool now) {
  // Bytes are moved once half of what is held is to go, not at every block.
  if (to <= held_base_ || (!now && to - held_base_ < held_.size() / 2)) return;
  held_.erase(held_.begin(), held_.begin() + long(to - held_base_));
  held_base_ = to;
}

bool StreamDecoder::resume_serial(const Bzip2Resume& at) {
  {
    // The pieces not taken yet are dropped, those being decoded waited for.
    std::unique_lock<std::mutex> lock(pieces_mutex_);
    pieces_.erase(pieces_.begin() + long(unclaimed_), pieces_.end());
    piece_done_.wait(lock, [this] {
      return std::all_of(pieces_.begin(), pieces_.end(), [](const auto& p) { return p->done; });
    });
    pieces_.clear();
    unclaimed_ = 0;
  }
  split_ = Split::SERIAL;
  in_member_ = false;
  pending_size_ = 0;
  uint64_t from = at.from;
  if (!at.at_stream_start) {
    std::vector<unsigned char> prefix;
    size_t text_size = 0, resume = 0;
    const uint64_t byte = at.from / 8;
    const unsigned char* start = held_.data() + (byte - held_base_);
    if (!bzip2::resume_prefix(at.level, at.combined, start, held_.size() - (byte - held_base_),
                              unsigned(at.from % 8), prefix, text_size, resume)) {
      format_ = Compression::BZIP2;
      return fail(byte, "the bzip2 stream cannot be resumed at a block");
    }
    from = byte + resume;
    // Offsets in the prefix and after it are the stream's own, less a constant.
    consumed_ = from - prefix.size();
    discard_ = text_size;
    if (!push_serial(prefix.data(), prefix.size())) return false;
  } else {
    consumed_ = from;
  }
  std::vector<unsigned char> rest(held_.begin() + long(from - held_base_), held_.end());
  held_.clear();
  held_base_ = from;
  return rest.empty() || push_serial(rest.data(), rest.size());
}

bool StreamDecoder::push_serial(const unsigned char* data, size_t size) {
  const unsigned char* p = data;
  size_t n = size;
  for (;;) {
    if (!in_member_) {
      // The start of the next member is gathered until its format can be told.
      skip_padding(p, n);
      const size_t take = std::min(MAGIC_SIZE - pending_size_, n);
      if (take > 0) std::memcpy(pending_ + pending_size_, p, take);
      pending_size_ += take;
      p += take;
      n -= take;
      if (pending_size_ < MAGIC_SIZE) return true;
      if (!begin_held_member(false)) return false;
      if (!in_member_) continue;
    }
    if (n == 0) return true;
    const Decoded d = decode(p, n);
    if (d == Decoded::FAILED) return false;
    if (d == Decoded::ALL_TAKEN) return true;
  }
}

bool StreamDecoder::finish_serial() {
  // A short start left over: a member too short to have its whole magic, or stray bytes.
  if (!in_member_ && pending_size_ > 0) {
    const unsigned char* none = nullptr;
    size_t zero = 0;
    skip_padding(none, zero);
    if (pending_size_ > 0 && detect_compression(pending_, pending_size_) == Compression::NONE &&
        begins_a_magic(pending_, pending_size_)) {
      return fail(consumed_ + pending_size_, "the compressed data ends early");
    }
    if (pending_size_ > 0 && !begin_held_member(true)) return false;
  }
  if (in_member_) {
    // Decoded text still held in the library comes out before the end is judged.
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (decode(p, n) == Decoded::FAILED) return false;
    if (in_member_) return fail(consumed_, "the compressed data ends early");
  }
  if (pending_size_ > 0) return fail(consumed_, "bytes after the end of the compressed data");
  return true;
}

}  // namespace book
