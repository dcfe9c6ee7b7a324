// Runs a built program as a user would and captures what it did: the exit
// status, standard output and standard error, with optional limits on the
// child. No shell is involved, so arguments are passed exactly as given
// (on Windows quoted the way the C run-time reads them back; standard input
// is NUL there).
#ifndef TESTS_SUPPORT_RUN_H
#define TESTS_SUPPORT_RUN_H

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed (on Windows the
                    // process's exit code as it is); 127 when it could
                    // not start
  std::string out;  // standard output (both streams when merged)
  std::string err;
};

struct RunOptions {
  bool merge = false;            // standard error into standard output, in order
  uint64_t address_limit = 0;    // bytes of address space for the child; 0 = none
  int umask_value = -1;          // umask of the child; -1 = inherited
  uint64_t file_size_limit = 0;  // largest file the child may write (its
                                 // writes beyond fail with EFBIG); 0 = none
  std::string out_path;          // non-empty: standard output goes to this
                                 // file (opened for writing) instead of `out`
};

// The three limits are POSIX only: on Windows a test asks for none of them
// (run_program throws std::invalid_argument).
//
// Runs argv[0] with the arguments argv[1...]. Throws std::runtime_error when
// the capture files cannot be made.
RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options = {});

#endif  // TESTS_SUPPORT_RUN_H
