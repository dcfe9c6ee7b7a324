// Scratch files of the writing benchmarks: file() names one in a new folder
// of its own under $TMPDIR (or /tmp), "" when the folder cannot be made;
// bytes() is its size (0 when it cannot be read); remove() takes away the
// file and its folder.
#ifndef BENCH_GIF_WRITE_SCRATCH_H
#define BENCH_GIF_WRITE_SCRATCH_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_scratch {

inline std::string file(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return std::string(buf.data()) + "/out.gif";
}

inline long bytes(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  long size = 0;
  if (f) {
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
  }
  return size < 0 ? 0 : size;
}

inline void remove(const std::string &path) {
  std::remove(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

}  // namespace bench_scratch

#endif
