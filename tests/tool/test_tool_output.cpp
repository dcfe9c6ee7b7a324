// Output files of the tools under faults a user or an attacker can cause:
// a signal while the temporary file is being written, a link swapped in for
// the temporary name, a file-size limit, a full file system, a replaced
// file's mode and owner. The shared code runs in-process (in a child, where
// a signal may end the run) and through both tools as users run them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

// Runs body in a child; its exit status, or 128 + the signal that ended it.
template <typename Body>
int InChild(const Body &body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WriteBytes(FILE *f, size_t n) {
  const std::vector<uint8_t> bytes(n, 'x');
  return std::fwrite(bytes.data(), 1, n, f) == n;
}

// A signal that arrives while the temporary file is being written removes
// it and ends the run as the signal would; the old output keeps its bytes.
// A signal the caller ignores (a run under nohup) is still ignored.
TEST(OutputFile, SignalsWhileWritingRemoveTheTemporaryFile) {
  struct Case {
    int sig;
    bool ignored;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(strsignal(c.sig) + std::string(c.ignored ? ", ignored" : ""));
    ScratchDir dir("output_signal");
    ASSERT_FALSE(dir.path.empty());
    const std::string out = dir.file("out.gif");
    WriteFile(out, kOld);
    const int status = InChild([&] {
      if (c.ignored) signal(c.sig, SIG_IGN);
      const int why = OutputFileWrite(out.c_str(), "test", [&](FILE *f) {
        // Half written, flushed, and the temporary file is there.
        if (!WriteBytes(f, 5000) || std::fflush(f) != 0) return false;
        if (TempIn(dir.path, "test").empty()) _exit(40);
        raise(c.sig);
        return WriteBytes(f, 5000);
      });
      // Only an ignored signal gets here; the handlers are back as they were.
      struct sigaction now;
      sigaction(SIGTERM, nullptr, &now);
      return why == 0 && now.sa_handler == SIG_DFL ? 0 : 41;
    });
    if (c.ignored) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fs::file_size(out), 10000u);
    } else {
      EXPECT_EQ(status, 128 + c.sig);
      EXPECT_EQ(read_file_bytes(out), kOld);
    }
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"out.gif"}));
  }
}

// A second process swaps the temporary name for a link to another file
// right after it is made: the bytes still go to the file the tool made,
// the other file is untouched, and the link is not renamed over the
// output, which keeps its bytes.
TEST(OutputFile, LinkSwappedInForTheTemporaryName) {
  ScratchDir dir("output_swap");
  ASSERT_FALSE(dir.path.empty());
  const std::string out = dir.file("out.gif"), victim = dir.file("victim");
  WriteFile(out, kOld);
  WriteFile(victim, {'v'});
  const int why = OutputFileWrite(out.c_str(), "test", [&](FILE *f) {
    const std::string temp = TempIn(dir.path, "test");
    const int swapper = InChild([&] {
      if (temp.empty() || rename(dir.file(temp).c_str(), dir.file("moved").c_str()) != 0) return 1;
      return symlink(victim.c_str(), dir.file(temp).c_str()) == 0 ? 0 : 1;
    });
    return swapper == 0 && WriteBytes(f, 300);
  });
  EXPECT_EQ(why, EEXIST);
  EXPECT_EQ(read_file_bytes(victim), (std::vector<uint8_t>{'v'}));
  EXPECT_EQ(read_file_bytes(out), kOld);
  EXPECT_EQ(fs::file_size(dir.file("moved")), 300u);  // where the bytes went
}

// ---- both tools, run as users run them ----

const char *PixmapPath() { return UTIL_PIXMAP_PATH; }

class ToolOutput : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(Path("in"));
    // A noisy picture: its GIF is tens of kilobytes, far above the limits
    // the cases set.
    Rng rng(7);
    BmpFixture bmp;
    bmp.width = bmp.height = 200;
    bmp.pixel = [&rng](int, int) { return uint8_t(rng.next()); };
    WriteFile(Path("in/in.bmp"), MakeBmp(bmp));
    ASSERT_EQ(RunTool({Path("in/in.gif"), Path("in/in.bmp"), ""}).status, 0);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // The two tools writing `out`, with what they say when the write fails.
  struct Tool {
    std::string program;
    std::vector<std::string> argv;
    int failed_status;
    std::string failed_err;
  };
  std::vector<Tool> Tools(const std::string &out, const std::string &reason) const {
    return {
        {"util_combine",
         {ToolPath(), out, Path("in/in.bmp"), ""},
         3,
         "couldn't write " + out + " (" + reason + ")\n" +
             Diagnostic("!\"couldn't write sheet\"", 170)},
        {"util_pixmap",
         {PixmapPath(), "copy", Path("in/in.gif"), out},
         1,
         "util_pixmap: " + out + ": cannot write the GIF file (" + reason + ")\n"},
    };
  }

  ScratchDir scratch_{"tool_output"};
  const std::string &dir_ = scratch_.path;
};

// A replaced file keeps its permission bits (and, where the system allows,
// its owner and group); a hard link to it keeps the old bytes.
TEST_F(ToolOutput, ReplacedFileKeepsModeOwnerAndLinks) {
  const std::string out = Path("out.gif");
  for (const Tool &t : Tools(out, "")) {
    for (mode_t mode : {0600, 0640, 0444, 0705}) {
      SCOPED_TRACE(t.program + " mode " + std::to_string(mode));
      fs::remove(Path("old-link"));
      WriteFile(out, kOld);
      ASSERT_EQ(chmod(out.c_str(), mode), 0);
      ASSERT_EQ(link(out.c_str(), Path("old-link").c_str()), 0);
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(chown(out.c_str(), 4321, 4322), 0);
      }
      RunOptions opt;
      opt.umask_value = 077;
      const RunResult r = run_program(t.argv, opt);
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st;
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
      }
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(read_file_bytes(Path("old-link")), kOld);
      PlainGif gif;
      EXPECT_TRUE(plain_gif_decode(read_file_bytes(out), gif));
      EXPECT_EQ(Names(dir_), (std::set<std::string>{"in", "old-link", "out.gif"}));
    }
  }
}

// A file-size limit set by the shell (SIGXFSZ not ignored, as `ulimit -f`
// leaves it) is a failed write with its message; no temporary file is left
// and the old output keeps its bytes.
TEST_F(ToolOutput, FileSizeLimitIsAFailedWrite) {
  const std::string out = Path("out.gif");
  for (const Tool &t : Tools(out, std::strerror(EFBIG))) {
    SCOPED_TRACE(t.program);
    WriteFile(out, kOld);
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\""};
    argv.insert(argv.end(), t.argv.begin(), t.argv.end());
    const RunResult r = run_program(argv);
    EXPECT_EQ(r.status, t.failed_status);
    EXPECT_EQ(r.err, t.failed_err);
    EXPECT_EQ(read_file_bytes(out), kOld);
    EXPECT_EQ(Names(dir_), (std::set<std::string>{"in", "out.gif"}));
  }
}

// A full file system: a 16 KiB tmpfs mounted in a user and mount namespace
// of the run's own (no privilege needed where the system allows such
// namespaces; skipped where it does not). What the namespace saw is printed
// on standard output before it goes: the folder's names and out.gif's bytes.
TEST_F(ToolOutput, FullFileSystem) {
  const std::string fs_dir = Path("small");
  fs::create_directory(fs_dir);
  const std::string out = fs_dir + "/out.gif";
  for (const Tool &t : Tools(out, std::strerror(ENOSPC))) {
    SCOPED_TRACE(t.program);
    std::vector<std::string> argv = {
        "/usr/bin/unshare",
        "-rm",
        "/bin/sh",
        "-c",
        "mount -t tmpfs -o size=16k tmpfs \"$0\" || exit 99; printf old > \"$0/out.gif\"; "
        "\"$@\"; s=$?; ls -A \"$0\"; cat \"$0/out.gif\"; exit $s",
        fs_dir};
    argv.insert(argv.end(), t.argv.begin(), t.argv.end());
    const RunResult r = run_program(argv);
    if (r.status == 99 || r.out.empty())
      GTEST_SKIP() << "no small file system can be mounted here: " << r.err;
    EXPECT_EQ(r.status, t.failed_status);
    EXPECT_EQ(r.err, t.failed_err);
    EXPECT_EQ(r.out, "out.gif\nold");
  }
}

// A signal from outside while the sheet is being written: the run ends by
// that signal and leaves no temporary file. The test watches the folder
// and sends the signal as soon as the temporary file appears; the sheet is
// large enough that writing it takes far longer than that.
TEST_F(ToolOutput, SignalFromOutsideMidWrite) {
  Rng rng(11);
  BmpFixture big;
  big.width = 12000;
  big.height = 1000;
  big.pixel = [&rng](int, int) { return uint8_t(rng.next()); };
  WriteFile(Path("in/big.bmp"), MakeBmp(big));
  const std::string out = Path("out.gif");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    WriteFile(out, kOld);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ToolPath(), ToolPath(), out.c_str(), Path("in/big.bmp").c_str(), "", nullptr);
      _exit(127);
    }
    std::string temp;
    for (int waited = 0; temp.empty() && waited < 600; ++waited) {
      struct pollfd p = {watch, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // ended without one
        continue;
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
        if (e->len && IsTempName(e->name, "util_combine")) temp = e->name;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    ASSERT_FALSE(temp.empty());
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the sheet was done before the signal came";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(read_file_bytes(out), kOld);
    EXPECT_EQ(Names(dir_), (std::set<std::string>{"in", "out.gif"}));
  }
}

// copy refuses a picture of width or height 0 (which the library writes,
// but other decoders do not open) and leaves OUT alone.
TEST_F(ToolOutput, CopyRefusesAnEmptyPicture) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Pixmap *p = pixmap_create(8, w, h);
    ASSERT_NE(p, nullptr);
    const std::string in = Path("in/empty.gif"), out = Path("out.gif");
    ASSERT_EQ(pixmap_write_gif(p, in.c_str()), 1);
    pixmap_destroy(p);
    WriteFile(out, kOld);
    const RunResult r = run_program({PixmapPath(), "copy", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "util_pixmap: " + in + ": cannot copy a picture of width or height 0\n");
    EXPECT_EQ(read_file_bytes(out), kOld);
    EXPECT_EQ(Names(dir_), (std::set<std::string>{"in", "out.gif"}));
  }
}

}  // namespace
