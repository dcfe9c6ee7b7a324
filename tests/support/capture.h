// Everything a piece of code writes on a stream, taken back as bytes: `write`
// gets a fresh binary stream (a file of a scratch folder, so writes of any
// size and fseek work), which is flushed and read back from its start. An
// empty result also means no file could be made. errno is what `write` left.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

inline std::vector<uint8_t> capture(const std::function<void(FILE *)> &write) {
  std::vector<uint8_t> out;
  int left = 0;
  {
    ScratchDir dir("capture");
    FILE *f = dir.path.empty() ? nullptr : std::fopen(dir.file("stream").c_str(), "w+b");
    if (!f) return {};
    write(f);
    left = errno;
    std::fflush(f);
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  errno = left;  // not what removing the folder left
  return out;
}

// The same, as text.
inline std::string capture_text(const std::function<void(FILE *)> &write) {
  const std::vector<uint8_t> bytes = capture(write);
  return std::string(bytes.begin(), bytes.end());
}

#endif  // TESTS_SUPPORT_CAPTURE_H
