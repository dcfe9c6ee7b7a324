// run_program on Windows: CreateProcess with the standard streams sent to
// files of a scratch folder and standard input from NUL.
#include <windows.h>

#include <stdexcept>

#include "tests/support/plain_gif.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace {

// One argument as the C run-time's parser reads it back: quoted when it
// holds a space, a tab or a quote, or is empty; a quote and the
// backslashes before it escaped, as are backslashes before the closing
// quote.
std::string Quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

HANDLE Inheritable(const std::string &path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult run_program(const std::vector<std::string> &args, const RunOptions &options) {
  if (options.address_limit || options.umask_value >= 0 || options.file_size_limit)
    throw std::invalid_argument("run_program: address, umask and file size limits are POSIX only");
  ScratchDir dir("run");
  if (dir.path.empty()) throw std::runtime_error("run_program: no scratch folder");
  const std::string out_name = options.out_path.empty() ? dir.file("out") : options.out_path;
  HANDLE out = Inheritable(out_name, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = options.merge ? out : Inheritable(dir.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE)
    throw std::runtime_error("run_program: capture files");

  std::string line;
  for (const std::string &a : args) line += (line.empty() ? "" : " ") + Quoted(a);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION child = {};
  RunResult r;
  r.status = 127;
  if (CreateProcessA(args.empty() ? nullptr : args[0].c_str(), line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &start, &child)) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) r.status = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  if (!options.merge) CloseHandle(err);
  auto text = [](const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  if (options.out_path.empty()) r.out = text(read_file_bytes(out_name));
  if (!options.merge) r.err = text(read_file_bytes(dir.file("err")));
  return r;
}
