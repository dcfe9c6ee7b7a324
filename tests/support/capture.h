// Everything a piece of code writes on a stream, taken back as bytes: `write`
// gets a fresh binary stream (a temporary file, so writes of any size and
// fseek work), which is flushed and read back from its start. An empty
// result also means no temporary file could be made.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

inline std::vector<uint8_t> capture(const std::function<void(FILE *)> &write) {
  FILE *f = std::tmpfile();
  if (!f) return {};
  write(f);
  std::fflush(f);
  std::vector<uint8_t> out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

// The same, as text.
inline std::string capture_text(const std::function<void(FILE *)> &write) {
  const std::vector<uint8_t> bytes = capture(write);
  return std::string(bytes.begin(), bytes.end());
}

#endif  // TESTS_SUPPORT_CAPTURE_H
