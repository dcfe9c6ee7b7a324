// Output-file promises that read the same on every system: a writer's
// failure leaves the old output as it was and no temporary file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/plain_gif.h"
#include "tests/support/scratch.h"
#include "tests/tool/output_names.h"
#include "tests/tool/tool_run.h"
#include "tool/output_file.h"

namespace {

// The writer's failure comes back with its errno, or as a refusal without
// one; either way nothing is left and the old output stays.
TEST(OutputFile, WriterFailuresLeaveNothing) {
  ScratchDir dir("output_fail");
  ASSERT_FALSE(dir.path.empty());
  const std::string out = dir.file("out.gif");
  WriteFile(out, kOld);
  // Bytes text mode would change, so a half-written file cannot pass for
  // the old one: line ends, a lone CR, Ctrl-Z and a NUL.
  const std::vector<uint8_t> partial = {'G', '\n', '\r', '\n', '\r', 0x1A, 0, 'x', '\n'};
  struct Case {
    int errno_value, expected;
  } cases[] = {{ENOSPC, ENOSPC}, {0, OutputRefused}};
  for (const Case &c : cases) {
    const int why = OutputFileWrite(out.c_str(), "test", [&](FILE *f) {
      std::fwrite(partial.data(), 1, partial.size(), f);
      errno = c.errno_value;
      return false;
    });
    EXPECT_EQ(why, c.expected);
    EXPECT_EQ(read_file_bytes(out), kOld);
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"out.gif"}));
  }
}

}  // namespace
