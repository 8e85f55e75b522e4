// SPDX-License-Identifier: MIT
// The files of a run: the command line's files and folders checked and expanded before anything
// is read, and the feed that reads them in order, decompressed, into one pipe for the build.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "book/input/archive_reader.h"
#include "book/input/decompress.h"
#include "book/input/text_encoding.h"
#include "book/input/text_end.h"

namespace book {

// The bytes at the start of a file that tell whether it is text.
constexpr size_t TEXT_SAMPLE_SIZE = size_t(64) << 10;

// Whether data reads as text: no more than one byte in 16 is a control character other than
// tab, line feed, vertical tab, form feed, carriage return and escape. Images, executables and
// compressed data of unknown kinds have far more; text of any encoding has almost none.
bool looks_like_text(const unsigned char* data, size_t size);

struct InputFile {
  std::string path;  // as the messages name it; "-" for standard input
  bool standard_input = false;
  bool regular = false;  // a regular file, whose size and identity are known
  off_t size = 0;        // its size when checked
  dev_t device = 0;
  ino_t inode = 0;
  Compression compression = Compression::NONE;  // of its first bytes, for a regular file
  Archive archive = Archive::NONE;              // of its first bytes, decoded, for a regular file
  bool utf16 = false;  // its decoded text begins with a UTF-16 byte-order mark
};

// The files the words of the command line name, in order: a file as it is, "-" as standard
// input, a folder as its *.pgn and *.pgn.* files sorted by name (with those of its folders when
// recursive, each in its place in the order). Every file is opened, without waiting for a FIFO's
// writer; a regular one whose first 64 KiB (decoded, when compressed) are not text, and that is
// no archive, is refused.
// A folder's entry that is no regular file (a FIFO, a socket, a device) is passed over with a
// note ("NAME: why") in notes, when given; one named on the command line is read. Returns false,
// with the message for the first file at fault ("NAME: why"), when one cannot be read or is
// refused.
bool collect_inputs(const std::vector<const char*>& words, bool recursive,
                    std::vector<InputFile>& files, std::string& message,
                    std::vector<std::string>* notes = nullptr);

// Reads the files one after the other on a thread of its own into a pipe, decoding compressed
// ones (told by their first bytes, whatever their names), so that the build reads them as one
// stream, just as `cat FILE ... |` would give it, while decoding runs ahead of the replay. An
// archive's *.pgn members (compressed or not) are read in their stored order as files of their
// own; its other members are passed over with a note. Text that begins with a UTF-16 byte-order
// mark is decoded to UTF-8. A file or member whose first 64 KiB
// (decoded) are not text, a damaged or cut compressed file or archive, or a read error ends
// the stream there; finish then tells which file and why. Memory: a 1 MiB read block, the
// decoder's (StreamDecoder) or the archive reader's, a 64 KiB text sample and the pipe's 1 MiB.
class InputFeed {
 public:
  static constexpr size_t BLOCK_SIZE = size_t(1) << 20;

  // threads: what the decoder of an xz file of several blocks may use (StreamDecoder).
  explicit InputFeed(std::vector<InputFile> files, int threads = 1);
  ~InputFeed();
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // Starts the reading. Returns the descriptor the build reads, or -1 with errno set.
  int start();
  // Waits for the reading to end, after the build has read the descriptor to its end. Returns
  // true when every file was read whole; else message() says which file and why.
  bool finish();
  const std::string& message() const { return message_; }

  // Bytes of the files read so far (compressed bytes for compressed files), and the sum of the
  // sizes of the regular files (0 when some input has no size, such as a pipe).
  uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  uint64_t bytes_total() const { return bytes_total_; }

  // After finish: the notes on the archives' members passed over, and on the text of the files
  // and members read (text_end.h), as lines for standard error, each naming its file when there
  // are several; and whether some file ends inside a game.
  std::vector<std::string> end_messages() const;
  bool cut() const;
  // After finish: the name of the file (or "ARCHIVE/MEMBER") that holds line `line` of the
  // stream the build read (1 for its first), and that line's number within it. Returns null when
  // only one file was read.
  const std::string* file_of_line(uint64_t line, uint64_t& file_line) const;

 private:
  void produce();
  // Reads one file into the pipe. Returns false, with message_ set, when the stream must end.
  bool feed_file(const InputFile& file);
  // Reads the members of the archive on fd, whose first `held` bytes are in block_.
  bool feed_archive(const InputFile& file, int fd, size_t held);
  // A file or member whose text is passed on from here on, and the end of it.
  void begin_part(const std::string& name);
  void end_part();
  // Decodes or copies the data of one file or member; finish_text at its end.
  bool pass_text(StreamDecoder& decoder, Compression& compression, const std::string& name,
                 const unsigned char* data, size_t size, bool first);
  bool finish_text(StreamDecoder& decoder, Compression compression, const std::string& name);
  // Passes decoded or copied text on to the pipe, after the text check of the file's start.
  // emit: decoded or copied text; emit_text: the same once its encoding is known; end_text: the
  // end of a file's text; pass_on: UTF-8 text, to the sample and the pipe.
  bool emit(const unsigned char* data, size_t size);
  bool emit_text(const unsigned char* data, size_t size);
  bool end_text();
  bool pass_on(const unsigned char* data, size_t size);
  bool flush_sample();
  bool write_out(const unsigned char* data, size_t size);

  std::vector<InputFile> files_;
  int threads_;
  TextWatch watch_;  // of the current file or member
  // Its encoding: told by its first two bytes, held in start_ until they have come.
  bool encoding_known_ = false;
  unsigned char start_[2] = {};
  size_t start_size_ = 0;
  std::optional<Utf16Decoder> utf16_;  // for text with a UTF-16 byte-order mark
  std::string utf8_;                   // what it decoded last
  // Of each file or member read, by the producer: its name, the line of the stream that its
  // first byte is on and, once read whole, its notes. Read after finish.
  struct Part {
    std::string name;
    uint64_t first_line = 0;
    bool whole = false;
    TextEndNotes notes;
  };
  std::vector<Part> parts_;
  std::vector<std::string> passed_over_;  // members passed over, with why
  uint64_t stream_feeds_ = 0;             // line feeds of the parts before the current one
  std::vector<unsigned char> block_;
  std::vector<unsigned char> sample_;  // the start of the current file, until it is checked
  bool sample_checked_ = false;
  int write_fd_ = -1;
  int read_fd_ = -1;
  // The producer thread shares no lock with the build: it writes the pipe, bytes_read_ (read
  // anywhere, relaxed: a progress figure) and message_, which finish reads after joining it.
  std::thread producer_;
  std::string message_;
  std::atomic<uint64_t> bytes_read_{0};
  uint64_t bytes_total_ = 0;
};

}  // namespace book
