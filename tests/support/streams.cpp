#include "tests/support/streams.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace {
int MakePipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY); }
}  // namespace

FILE *memory_stream(const void *bytes, size_t size) {
  static std::atomic<unsigned> counter{0};
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    const std::wstring name = std::wstring(dir) + L"memory_stream_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(counter++) + L".tmp";
    // "x": a new file only; "D": removed when the stream closes.
    FILE *f = _wfopen(name.c_str(), L"w+bxD");
    if (!f) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    if ((size && std::fwrite(bytes, 1, size, f) != size) || std::fseek(f, 0, SEEK_SET) != 0) {
      std::fclose(f);
      return nullptr;
    }
    return f;
  }
  return nullptr;
}
#else
#include <unistd.h>

namespace {
int MakePipe(int fds[2]) { return pipe(fds); }
}  // namespace

FILE *memory_stream(const void *bytes, size_t size) {
  // fmemopen may refuse a size of 0: one dummy byte, read at once.
  static char dummy = 0;
  if (size == 0) {
    FILE *f = fmemopen(&dummy, 1, "rb");
    if (f) std::fgetc(f);
    return f;
  }
  return fmemopen(const_cast<void *>(bytes), size, "rb");
}
#endif

namespace {

// Writes bytes[0..n) to the pipe, again after a signal interrupts a write;
// false when the reader went away.
bool feed(int to, const uint8_t *bytes, size_t n) {
  for (size_t at = 0; at < n;) {
    const size_t piece = n - at < 4096 ? n - at : 4096;
    const auto wrote = write(to, bytes + at, static_cast<unsigned>(piece));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

// The first kPrefill bytes go into the pipe before the stream is handed out
// (an empty pipe holds at least one page everywhere), so an input that small
// is all there, with its end, before the first read: the reader never waits
// for the feeder, and a signal (a fuzzer's timer) cannot interrupt a read
// and pass for the end of the data. Longer inputs are fed by a thread.
constexpr size_t kPrefill = 4096;

FILE *PipeStream::open() {
  int fds[2];
  if (MakePipe(fds) != 0) return nullptr;
  stream_ = fdopen(fds[0], "rb");
  if (!stream_) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  setvbuf(stream_, nullptr, _IONBF, 0);
  const int to = fds[1];
  const size_t first = size_ < kPrefill ? size_ : kPrefill;
  if (!feed(to, bytes_, first) || first == size_) {
    close(to);
    return stream_;
  }
  feeder_ = std::thread([this, to, first] {
    feed(to, bytes_ + first, size_ - first);
    close(to);
  });
  return stream_;
}

size_t PipeStream::taken() {
  if (!stream_) return 0;
  size_t rest = 0;
  char buffer[4096];
  for (;;) {
    errno = 0;
    const size_t n = std::fread(buffer, 1, sizeof buffer, stream_);
    rest += n;
    if (n > 0) continue;
    // A signal cut the read short: the feeder may still be writing, and
    // must not meet a closed pipe.
    if (std::ferror(stream_) && errno == EINTR) {
      std::clearerr(stream_);
      continue;
    }
    break;
  }
  std::clearerr(stream_);
  return size_ - rest;
}

PipeStream::~PipeStream() {
  if (stream_) {
    taken();  // the feeder writes its last byte and ends
    std::fclose(stream_);
  }
  if (feeder_.joinable()) feeder_.join();
}
