// The fixture of the tests that run a tool as users run it: a fresh folder
// of its own (named for the test file) holding the BMP inputs a case builds.
#ifndef TESTS_TOOL_TOOL_FOLDER_H
#define TESTS_TOOL_TOOL_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/scratch.h"
#include "tests/tool/tool_run.h"

class ToolFolderTest : public ::testing::Test {
 public:
  explicit ToolFolderTest(const char *folder) : scratch_(folder) {}
  void SetUp() override { ASSERT_FALSE(scratch_.path.empty()); }

  std::string Path(const std::string &name) const { return scratch_.file(name); }
  std::string Bmp(const std::string &name, const BmpFixture &fixture) {
    WriteFile(Path(name), MakeBmp(fixture));
    inputs_.insert(name);
    return Path(name);
  }
  // Names in the folder that are not inputs (an output, a temporary file).
  std::set<std::string> Extra() const {
    std::set<std::string> extra;
    for (const auto &e : std::filesystem::directory_iterator(scratch_.path)) {
      const std::string n = e.path().filename().string();
      if (!inputs_.count(n)) extra.insert(n);
    }
    return extra;
  }

  ScratchDir scratch_;
  const std::string &dir_ = scratch_.path;
  std::set<std::string> inputs_;
};

#endif  // TESTS_TOOL_TOOL_FOLDER_H
