#include "tests/tool/tool_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

Palette GreyPalette() {
  Palette p{};
  for (int i = 0; i < 256; ++i) p[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return p;
}

namespace {
void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8 & 0xFF);
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::vector<uint8_t> MakeBmp(const BmpFixture &s) {
  const int64_t stride = (int64_t{s.w} + 3) & ~int64_t{3};
  const int64_t palette_at = 14 + std::max<int64_t>(s.info_size, 40);
  const int64_t rows_at = s.off_bits >= 0 ? s.off_bits : palette_at + 1024;
  std::vector<uint8_t> f;
  f.push_back(uint8_t(s.signature[0]));
  f.push_back(uint8_t(s.signature[1]));
  Put32(f, 0);  // file size: not examined
  Put32(f, 0);
  Put32(f, uint32_t(rows_at));
  Put32(f, s.info_size);
  Put32(f, uint32_t(s.w));
  Put32(f, uint32_t(s.h));
  Put16(f, 1);
  Put16(f, s.bit_count);
  Put32(f, s.compression);
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, s.clr_used);
  Put32(f, 0);
  f.resize(size_t(palette_at), 0xA5);  // the rest of a longer header
  for (const auto &e : s.palette) f.insert(f.end(), e.begin(), e.end());
  // Rows that would start inside the headers are not written: the bytes
  // already there are the rows.
  if (s.rows && s.w > 0 && s.h > 0 && rows_at >= int64_t(f.size())) {
    f.resize(size_t(rows_at), 0x5A);  // gap before the rows, ignored
    for (int y = s.h - 1; y >= 0; --y) {
      for (int x = 0; x < s.w; ++x) f.push_back(s.pixel(x, y));
      for (int64_t x = s.w; x < stride; ++x) f.push_back(0xEE);  // padding, never drawn
    }
  }
  if (s.cut_to >= 0) f.resize(size_t(s.cut_to));
  return f;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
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
