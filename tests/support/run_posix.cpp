/*
 * Forks a child whose standard output and standard error go to temporary files, waits for it to
 * end, then reads the files back into the result. Because files take the output instead of pipes,
 * a child that prints a lot cannot block while the parent sits in waitpid. Redirection and limits
 * are applied between fork and exec, so they leave the parent untouched.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempName(const char *what) {
  const char *base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/run_" + what + "_XXXXXX";
}
}  // namespace

RunResult run_program(const std::vector<std::string> &args, const RunOptions &options) {
  std::string out_name = TempName("out"), err_name = TempName("err");
  // mkstemp replaces the X's in place, so the names can be reopened and unlinked later.
  const int out_fd = mkstemp(out_name.data());
  const int err_fd = mkstemp(err_name.data());
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp");
  std::vector<std::string> argv_s = args;
  std::vector<char *> argv;
  // These pointers refer into `argv_s`, which must stay unchanged until execv.
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    int to = out_fd;
    if (!options.out_path.empty()) {
      to = open(options.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (to < 0) _exit(127);
    }
    dup2(to, 1);
    // When merged, both descriptors share one file offset, so writes land in order.
    dup2(options.merge ? to : err_fd, 2);
    if (options.address_limit) {
      const auto bytes = static_cast<rlim_t>(options.address_limit);
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.umask_value >= 0) umask(mode_t(options.umask_value));
    if (options.file_size_limit) {
      // Ignored, SIGXFSZ stays ignored across exec, so a write past the
      // limit fails with EFBIG instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      const auto bytes = static_cast<rlim_t>(options.file_size_limit);
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    // _exit skips the parent's exit handlers and buffered output, which the child inherited.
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
  unlink(out_name.c_str());
  unlink(err_name.c_str());
  return r;
}
