// A file name in a new folder of its own under $TMPDIR (or /tmp), for the
// writing benchmarks; "" when the folder cannot be made.
#ifndef BENCH_GIF_WRITE_SCRATCH_H
#define BENCH_GIF_WRITE_SCRATCH_H

#include <stdlib.h>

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

}  // namespace bench_scratch

#endif
