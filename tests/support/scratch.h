// A fresh folder for a test's files under the system's temporary folder
// ($TMPDIR, else /tmp; on Windows %TMP% or %TEMP%), removed with everything
// in it when the object goes, so tests running at the same time never share
// a file. `path` is empty when the folder could not be made; tests assert on
// that before using it.
#ifndef TESTS_SUPPORT_SCRATCH_H
#define TESTS_SUPPORT_SCRATCH_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

struct ScratchDir {
  std::string path;
  // `prefix` names the folder (prefix_XXXXXX), so a leftover shows its owner.
  explicit ScratchDir(const std::string &prefix = "test") {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    // A name nobody holds: create_directory fails on one that exists.
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = prefix + "_XXXXXX";
      for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kAlphabet[random() % 62];
      const std::filesystem::path at = base / name;
      if (std::filesystem::create_directory(at, ec)) {
        path = at.string();
        return;
      }
      if (ec) return;
    }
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
