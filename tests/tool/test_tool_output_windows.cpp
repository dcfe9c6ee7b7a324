// Output files of the tools on Windows: the temporary file beside the
// output, held so that no one else can move or remove it, moved over the
// old file only when complete, every byte written as it is; failures leave
// the old output and no temporary file. The shared code runs in-process
// and through both tools as users run them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gif/gif_pixmap.h"
#include "image/pixmap.h"
#include "tests/support/plain_gif.h"
#include "tests/support/random.h"
#include "tests/support/scratch.h"
#include "tests/tool/output_names.h"
#include "tests/tool/tool_run.h"
#include "tool/output_file.h"

namespace fs = std::filesystem;

namespace {

// Bytes text mode would change: line ends, a lone CR, Ctrl-Z (the end of a
// text file) and a NUL.
const std::vector<uint8_t> kBinary = {'G', '\n', '\r', '\n', '\r', 0x1A, 0, 'x', '\n'};

// The bytes land as written over the old file, through a temporary file
// that only this process can move or remove while it is being written.
TEST(OutputFile, ReplacesTheOldFileWithTheBytesAsWritten) {
  ScratchDir dir("output_replace");
  ASSERT_FALSE(dir.path.empty());
  const std::string out = dir.file("out.gif");
  WriteFile(out, kOld);
  std::string temp;
  bool held = false;
  const int why = OutputFileWrite(out.c_str(), "test", [&](FILE *f) {
    temp = TempIn(dir.path, "test");
    const std::string at = dir.file(temp);
    held = !temp.empty() && !DeleteFileA(at.c_str()) &&
           !MoveFileA(at.c_str(), dir.file("moved").c_str());
    return std::fwrite(kBinary.data(), 1, kBinary.size(), f) == kBinary.size();
  });
  EXPECT_EQ(why, 0);
  EXPECT_FALSE(temp.empty());
  EXPECT_TRUE(held);
  EXPECT_EQ(read_file_bytes(out), kBinary);
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"out.gif"}));
}

// A replaced file hands its read-only and hidden attributes to the new one,
// read-only or not.
TEST(OutputFile, ReplacedFileKeepsItsAttributes) {
  ScratchDir dir("output_attributes");
  ASSERT_FALSE(dir.path.empty());
  const std::string out = dir.file("out.gif");
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                           DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    SCOPED_TRACE(attributes);
    WriteFile(out, kOld);
    ASSERT_TRUE(SetFileAttributesA(out.c_str(), attributes));
    const int why = OutputFileWrite(out.c_str(), "test", [&](FILE *f) {
      return std::fwrite(kBinary.data(), 1, kBinary.size(), f) == kBinary.size();
    });
    EXPECT_EQ(why, 0);
    EXPECT_EQ(read_file_bytes(out), kBinary);
    EXPECT_EQ(GetFileAttributesA(out.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              attributes);
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"out.gif"}));
    SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A new output, in a folder named with either separator.
TEST(OutputFile, NewFileInAFolder) {
  ScratchDir dir("output_new");
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(fs::create_directory(dir.file("sub")));
  for (const std::string &name : {dir.path + "\\sub\\out.gif", dir.file("sub/out.gif")}) {
    SCOPED_TRACE(name);
    const int why = OutputFileWrite(name.c_str(), "test", [&](FILE *f) {
      return std::fwrite(kBinary.data(), 1, kBinary.size(), f) == kBinary.size();
    });
    EXPECT_EQ(why, 0);
    EXPECT_EQ(read_file_bytes(dir.file("sub/out.gif")), kBinary);
    EXPECT_EQ(Names(dir.file("sub")), (std::set<std::string>{"out.gif"}));
  }
}

// ---- both tools, run as users run them ----

// copy refuses a picture of width or height 0 and leaves OUT alone; the
// sheet and the copy replace an old file and leave nothing else.
TEST(ToolOutput, BothToolsReplaceOnlyWhenComplete) {
  ScratchDir dir("tool_output");
  ASSERT_FALSE(dir.path.empty());
  const std::string bmp = dir.file("in.bmp"), gif = dir.file("in.gif"), out = dir.file("out.gif");
  WriteFile(bmp, MakeBmp({}));
  ASSERT_EQ(RunTool({gif, bmp, ""}).status, 0);

  Pixmap *p = pixmap_create(8, 0, 5);
  ASSERT_NE(p, nullptr);
  const std::string empty = dir.file("empty.gif");
  ASSERT_EQ(pixmap_write_gif(p, empty.c_str()), 1);
  pixmap_destroy(p);
  WriteFile(out, kOld);
  RunResult r = run_program({UTIL_PIXMAP_PATH, "copy", empty, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "util_pixmap: " + empty + ": cannot copy a picture of width or height 0\n");
  EXPECT_EQ(read_file_bytes(out), kOld);

  const std::vector<std::vector<std::string>> runs = {{ToolPath(), out, bmp, ""},
                                                      {UTIL_PIXMAP_PATH, "copy", gif, out}};
  for (const auto &argv : runs) {
    SCOPED_TRACE(argv[0]);
    WriteFile(out, kOld);
    r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file_bytes(out), read_file_bytes(gif));
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"empty.gif", "in.bmp", "in.gif", "out.gif"}));
  }
}

// Ctrl-C from the console while the sheet is being written: the run ends
// as Ctrl-C ends it and leaves no temporary file; the old output keeps its
// bytes. The test watches the folder and sends the event as soon as the
// temporary file appears, the sheet being large enough that writing it
// takes far longer than that.
TEST(ToolOutput, CtrlCMidWriteRemovesTheTemporaryFile) {
  // A console of the test's own, shared with the tool alone, so the event
  // reaches no other program; the test itself lets it pass.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made to send Ctrl-C through";
  SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  ScratchDir dir("tool_break");
  ASSERT_FALSE(dir.path.empty());
  Rng rng(11);
  BmpFixture big;
  big.width = 12000;
  big.height = 1000;
  big.pixel = [&rng](int, int) { return uint8_t(rng.next()); };
  const std::string bmp = dir.file("big.bmp"), out = dir.file("out.gif");
  WriteFile(bmp, MakeBmp(big));
  WriteFile(out, kOld);

  std::string line = std::string("\"") + ToolPath() + "\" \"" + out + "\" \"" + bmp + "\" \"\"";
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(ToolPath(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &start, &child));
  std::string temp;
  for (int waited = 0; temp.empty() && waited < 6000; ++waited) {
    temp = TempIn(dir.path, "util_combine");
    if (temp.empty() && WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  const bool sent = !temp.empty() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD error = sent ? 0 : GetLastError();
  if (!sent) TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_FALSE(temp.empty()) << "the sheet was done before its temporary file was seen";
  if (!sent) GTEST_SKIP() << "the console cannot send Ctrl-C here (error " << error << ")";
  // Windows ends the run with STATUS_CONTROL_C_EXIT, wine with 0; a run
  // that went on would have replaced the output.
  EXPECT_TRUE(code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) || code == 0) << code;
  EXPECT_EQ(read_file_bytes(out), kOld);
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"big.bmp", "out.gif"}));
}

}  // namespace
