// Streams over a test's bytes, the same on every system the tests run on.
//
// memory_stream(bytes, size): a binary stream that reads the bytes from
// the start and can seek, none when it cannot be made. The bytes are not
// written; they must outlive the stream (on Windows it reads a copy, a
// temporary file removed when the stream is closed). A size of 0 is a
// stream at its end. The caller closes it.
//
// PipeStream: a stream over bytes that cannot seek or tell where it stands
// (a pipe, holding the first 4096 bytes before open() returns and fed the
// rest by a thread of its own), unbuffered, so taken() counts the bytes read
// from it. open() once; taken() once, when done reading; the object reads
// what is left and closes the stream, so the feeder always ends.
#ifndef TESTS_SUPPORT_STREAMS_H
#define TESTS_SUPPORT_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

FILE *memory_stream(const void *bytes, size_t size);

class PipeStream {
 public:
  PipeStream(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}
  ~PipeStream();
  PipeStream(const PipeStream &) = delete;
  PipeStream &operator=(const PipeStream &) = delete;
  FILE *open();  // none when no pipe can be made
  // The bytes read from the stream so far; the rest are read to count them.
  size_t taken();

 private:
  const uint8_t *bytes_;
  size_t size_;
  FILE *stream_ = nullptr;
  std::thread feeder_;
};

#endif  // TESTS_SUPPORT_STREAMS_H
