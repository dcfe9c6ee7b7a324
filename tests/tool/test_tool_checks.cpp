// The tool's one check table: docs/tools.md shows it row for row, and a failed
// check prints its row under the source name the running tool set.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "tests/support/check_doc.h"
#include "tool/check.h"

namespace {

// Holds the check table against two outside views of it: the documentation, parsed back into rows,
// and the text a failing check really prints. Row comparison yields a description of the
// difference, empty on a match, and is itself tried on small hand-made tables. The printed text is
// caught from a forked child, since failing a check ends the process.
TEST(CheckTable, ToolsDocShowsEveryCheckOfUtilCombine) {
  const std::string readme = read_text(SHEET_SOURCE_DIR "/docs/tools.md");
  ASSERT_FALSE(readme.empty());
  const std::vector<DocumentedCheck> shown = markdown_check_rows(readme);
  EXPECT_EQ(check_rows_difference(documented_checks(CheckOwner::Combine), shown), "");
}

// The reader of documented tables finds what differs, "\|" and all.
TEST(CheckTable, DocumentedRowsAreComparedCellByCell) {
  // In C++ source "\\|" is the two characters \| in the table, which stand for a plain | inside a
  // cell: `a \|\| b` reads back as a || b, while bare bars split the cell.
  const std::string head = "# t\n| line | expression | refuses |\n|---:|---|---|\n";
  const std::vector<DocumentedCheck> one = {{65, "a || b", "x `y`"}};
  struct Case {
    const char *name;
    std::string table;
    bool same;
  } cases[] = {
      {"same", head + "| 65 | `a \\|\\| b` | x `y` |\n\nafter\n", true},
      {"other line", head + "| 66 | `a \\|\\| b` | x `y` |\n", false},
      {"other text", head + "| 65 | `a || b` | x `y` |\n", false},
      {"other words", head + "| 65 | `a \\|\\| b` | x y |\n", false},
      {"text not code", head + "| 65 | a \\|\\| b | x `y` |\n", false},
      {"extra row", head + "| 65 | `a \\|\\| b` | x `y` |\n| 70 | `c` | d |\n", false},
      {"no table", "| line | text | refuses |\n|---|---|---|\n| 65 | `a \\|\\| b` | x `y` |\n",
       false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(check_rows_difference(one, markdown_check_rows(c.table)).empty(), c.same) << c.name;
  EXPECT_EQ(without_backticks("x `y` z"), "x y z");
}

#ifndef _WIN32
// What a child process that fails the check writes on standard error, and
// its exit status.
std::pair<std::string, int> FailInChild(const char *source_name, Check check) {
  std::FILE *err = std::tmpfile();
  if (!err) return {"", -1};
  // Output still buffered here would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Parent and child share one file offset, hence the rewind before reading.
    dup2(fileno(err), 2);
    // Set in the child's memory only, so a null name in any case still meets the default.
    if (source_name) CheckSetSourceName(source_name);
    CheckFail(check);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text;
  std::rewind(err);
  for (int c; (c = std::fgetc(err)) != EOF;) text += char(c);
  std::fclose(err);
  // Exit statuses run from 0 to 255, so -1 marks a child that did not exit normally.
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}
#endif

TEST(CheckTable, DiagnosticCarriesTheToolsSourceName) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork (the tools' own runs show the diagnostic on Windows)";
#else
  struct Case {
    const char *source_name;
    Check check;
    std::string expected;
  } cases[] = {
      {nullptr, Check::OpenFile,
       "Assertion failed: !\"couldn't open file\", file util_combine, line 92\n"},
      {"util_animate", Check::BitCount,
       "Assertion failed: Info.Header.biBitCount == 8, file util_animate, line 62\n"},
  };
  for (const Case &c : cases) {
    const auto [err, status] = FailInChild(c.source_name, c.check);
    EXPECT_EQ(err, c.expected + "\r\nabnormal program termination\r\n");
    EXPECT_EQ(status, CheckExitStatus);
  }
#endif
}

}  // namespace
