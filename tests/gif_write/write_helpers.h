// Small helpers shared by the writer's tests: hex dumps for readable
// failures and a file test; stream capture and scratch folders come from
// the shared test kit.
#ifndef TESTS_GIF_WRITE_WRITE_HELPERS_H
#define TESTS_GIF_WRITE_WRITE_HELPERS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/capture.h"
#include "tests/support/scratch.h"

using Bytes = std::vector<uint8_t>;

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

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

#endif  // TESTS_GIF_WRITE_WRITE_HELPERS_H
