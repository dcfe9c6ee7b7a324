#include "tests/tool/tool_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/bmp_file.h"

Palette GreyPalette() {
  Palette p{};
  for (int i = 0; i < 256; ++i) p[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return p;
}

namespace {
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::vector<uint8_t> MakeBmp(const BmpFixture &s) {
  BmpFile file;
  file.width = s.w;
  file.height = s.h;
  file.palette = s.palette[0].data();
  std::vector<uint8_t> pixels;
  if (s.rows && s.w > 0 && s.h > 0) {
    pixels.reserve(size_t(s.w) * size_t(s.h));
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) pixels.push_back(s.pixel(x, y));
    file.pixels = pixels.data();
  }
  file.row_padding = 0xEE;  // never drawn: a sheet showing it is wrong
  file.bit_count = s.bit_count;
  file.clr_used = s.clr_used;
  file.compression = s.compression;
  file.info_size = s.info_size;
  file.off_bits = s.off_bits;
  file.signature[0] = s.signature[0];
  file.signature[1] = s.signature[1];
  file.cut_to = s.cut_to;
  return bmp_file_bytes(file);
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (!bmp_file_write(path, bytes)) throw std::runtime_error("cannot write " + path);
}

const char *ToolPath() { return UTIL_COMBINE_PATH; }

std::string Diagnostic(const std::string &expression, int line) {
  return "Assertion failed: " + expression + ", file util_combine, line " + std::to_string(line) +
         "\n\r\nabnormal program termination\r\n";
}

RunResult RunTool(const std::vector<std::string> &args, const RunOptions &options) {
  char out_name[] = "/tmp/tool_run_out_XXXXXX";
  char err_name[] = "/tmp/tool_run_err_XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp");
  std::vector<std::string> argv_s{ToolPath()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(options.merge ? out_fd : err_fd, 2);
    if (options.address_limit) {
      struct rlimit limit = {options.address_limit, options.address_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.umask_value >= 0) umask(mode_t(options.umask_value));
    if (options.file_size_limit) {
      // Ignored, SIGXFSZ stays ignored across exec, so a write past the
      // limit fails with EFBIG instead of killing the tool.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(out_fd);
  close(err_fd);
  r.out = Slurp(out_name);
  r.err = Slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  return r;
}
