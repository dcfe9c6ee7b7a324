// Small helpers shared by the writer's tests: capturing what a writer puts
// on a stream, a scratch folder, and hex dumps for readable failures.
#ifndef TESTS_GIF_WRITE_WRITE_HELPERS_H
#define TESTS_GIF_WRITE_WRITE_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using Bytes = std::vector<uint8_t>;

// Everything `write` puts on a fresh binary stream.
inline Bytes capture(const std::function<void(FILE *)> &write) {
  FILE *f = std::tmpfile();
  if (!f) return {};
  write(f);
  std::fflush(f);
  Bytes out;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

inline std::string hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// A fresh folder under the system's temporary folder, removed with its files
// when the object goes.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gif_write_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

#endif  // TESTS_GIF_WRITE_WRITE_HELPERS_H
