// What the output-file tests look for in a folder: the names there, and the
// temporary file of an output "out.gif" (".out.gif.<program>-XXXXXX.tmp").
#ifndef TESTS_TOOL_OUTPUT_NAMES_H
#define TESTS_TOOL_OUTPUT_NAMES_H

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

// The bytes an old output holds before a run.
inline const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

inline std::set<std::string> Names(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The temporary file of an output "out.gif" written by `program`.
inline bool IsTempName(const std::string &name, const std::string &program) {
  return std::regex_match(name, std::regex("\\.out\\.gif\\." + program + "-[A-Za-z0-9]{6}\\.tmp"));
}

// The one temporary file in dir, or "".
inline std::string TempIn(const std::string &dir, const std::string &program) {
  std::string found;
  int n = 0;
  for (const std::string &name : Names(dir))
    if (IsTempName(name, program)) found = name, ++n;
  return n == 1 ? found : "";
}

#endif  // TESTS_TOOL_OUTPUT_NAMES_H
