// A fresh folder for a test's files under the system's temporary folder
// ($TMPDIR, else /tmp), removed with everything in it when the object goes,
// so tests running at the same time never share a file. `path` is empty when
// the folder could not be made; tests assert on that before using it.
#ifndef TESTS_SUPPORT_SCRATCH_H
#define TESTS_SUPPORT_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

struct ScratchDir {
  std::string path;
  // `prefix` names the folder (prefix_XXXXXX), so a leftover shows its owner.
  explicit ScratchDir(const std::string &prefix = "test") {
    const char *base = std::getenv("TMPDIR");
    const std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::string file(const std::string &name) const { return path + "/" + name; }
  // The file `name` of the folder holding exactly `bytes`; its path, or an
  // empty string when it could not be written.
  template <typename Bytes>
  std::string put(const std::string &name, const Bytes &bytes) const {
    const std::string at = file(name);
    FILE *f = std::fopen(at.c_str(), "wb");
    if (!f) return {};
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? at : std::string();
  }
};

#endif  // TESTS_SUPPORT_SCRATCH_H
