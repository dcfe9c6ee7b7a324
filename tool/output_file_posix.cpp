// Safe replacement of a tool's output file on POSIX systems (see
// output_file.h).
//
// Invariant: while TempActive is 1, TempName holds the name of a temporary
// file this process created and still owns, and the handlers of the
// signals in kCleanSignals (those not ignored) are installed. The three
// signals are blocked whenever TempActive changes together with the file,
// so a signal sees either no file or a file it may remove.
#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/output_shared.h"

namespace {

using output_shared::Reason;
using output_shared::RunWriter;
using output_shared::WriteDirect;

constexpr int kCleanSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kCleanSignals / sizeof kCleanSignals[0];
constexpr size_t kNameMax = 255;  // bytes in one file name (NAME_MAX)

// Shared with the signal handler: only these, read there without locks.
char TempName[4096 + kNameMax + 2];
volatile sig_atomic_t TempActive = 0;
struct sigaction SavedActions[kSignalCount];
bool Installed[kSignalCount];

extern "C" void RemoveTempAndRaise(int sig) {
  // Async-signal-safe calls only: unlink, sigaction, sigprocmask, raise.
  if (TempActive) unlink(TempName);
  TempActive = 0;
  for (int i = 0; i < kSignalCount; ++i)
    if (kCleanSignals[i] == sig && Installed[i]) sigaction(sig, &SavedActions[i], nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

sigset_t CleanSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCleanSignals) sigaddset(&set, s);
  return set;
}

// The signal handling of one call: installed on construction, put back on
// destruction. A signal that was ignored stays ignored (a run under nohup
// keeps running when its terminal goes).
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_xfsz_);
    struct sigaction clean = {};
    clean.sa_handler = RemoveTempAndRaise;
    clean.sa_mask = CleanSet();  // one handler at a time
    for (int i = 0; i < kSignalCount; ++i) {
      Installed[i] = false;
      struct sigaction old;
      if (sigaction(kCleanSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      SavedActions[i] = old;
      Installed[i] = sigaction(kCleanSignals[i], &clean, nullptr) == 0;
    }
  }
  ~SignalGuard() {
    for (int i = 0; i < kSignalCount; ++i)
      if (Installed[i]) sigaction(kCleanSignals[i], &SavedActions[i], nullptr);
    sigaction(SIGXFSZ, &saved_xfsz_, nullptr);
  }
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;

 private:
  struct sigaction saved_xfsz_ = {};
};

// Blocks the three signals for its lifetime.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = CleanSet();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  sigset_t old_;
};

// The directory part of name with its slash ("" for a bare name) and the
// last component.
void SplitName(const std::string &name, std::string &dir, std::string &base) {
  const size_t slash = name.rfind('/');
  dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  base = slash == std::string::npos ? name : name.substr(slash + 1);
}

// Follows a chain of links that ends at no file, replacing path by the name
// at its end (a relative link text counts from the link's folder). False
// when the chain is too long or a link cannot be read.
bool FollowDanglingLink(std::string &path) {
  struct stat st;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(path.c_str(), &st) != 0) return true;  // the end: no file there
    if (!S_ISLNK(st.st_mode)) return false;          // appeared meanwhile
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    text[n] = '\0';
    std::string dir, base;
    SplitName(path, dir, base);
    path = text[0] == '/' ? std::string(text) : dir + text;
  }
  return false;
}

// Six letters or digits, different from call to call and process to process.
std::string RandomSuffix() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return output_shared::RandomSuffix(static_cast<uint64_t>(now.tv_nsec) ^
                                     static_cast<uint64_t>(now.tv_sec) << 30 ^
                                     static_cast<uint64_t>(getpid()) << 40);
}

// Gives the new file the old one's owner and group where the system allows
// and then its permission bits (after the owner: a change of owner clears
// setuid and setgid). Setuid and setgid stay only with both owner and group.
int TakeOverMode(int fd, const struct stat &old) {
  bool both = fchown(fd, old.st_uid, old.st_gid) == 0;
  if (!both) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  mode_t mode = old.st_mode & 07777;
  if (!both) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // A failure here would leave the bytes readable by more people than the
  // old file allowed, so it fails the write.
  errno = 0;
  return fchmod(fd, mode) == 0 ? 0 : Reason();
}

// Writes through the temporary file's descriptor and renames it over
// target. TempActive is 1 on entry; 0, and the file renamed or gone, on
// return.
int WriteThroughTemp(int fd, const std::string &target, const struct stat *old,
                     const OutputWriter &write) {
  auto give_up = [&](int why) {
    SignalBlock block;
    unlink(TempName);
    TempActive = 0;
    return why;
  };
  if (old) {
    if (const int why = TakeOverMode(fd, *old)) {
      close(fd);
      return give_up(why);
    }
  }
  errno = 0;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    const int why = Reason();
    close(fd);
    return give_up(why);
  }
  int why = RunWriter(write, f);
  errno = 0;
  if (why == 0 && std::fflush(f) != 0) why = Reason();
  // Synced before the rename, so a crash soon after leaves the old file or
  // the whole new one. A file system that cannot sync (EINVAL) is no fault.
  errno = 0;
  if (why == 0 && fsync(fd) != 0 && errno != EINVAL) why = Reason();
  struct stat mine = {};
  if (why == 0 && fstat(fd, &mine) != 0) why = Reason();
  errno = 0;
  if (std::fclose(f) != 0 && why == 0) why = Reason();
  if (why != 0) return give_up(why);

  SignalBlock block;
  // The name must still lead to the file written: had someone put another
  // file or a link there, the rename would install theirs.
  struct stat now = {};
  if (lstat(TempName, &now) != 0 || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino) {
    why = errno == ENOENT ? ENOENT : EEXIST;
    TempActive = 0;
    return why;  // not ours any more: left alone
  }
  errno = 0;
  if (rename(TempName, target.c_str()) != 0) {
    why = Reason();
    unlink(TempName);
  }
  TempActive = 0;
  return why;
}

}  // namespace

int OutputFileWrite(const char *name, const char *program, const OutputWriter &write) {
  SignalGuard guard;
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return WriteDirect(name, write);

  // A symbolic link is never renamed over: the file it leads to is replaced
  // instead (/dev/stdout redirected to a file leads to that file). A link to
  // an existing file whose path cannot be had is written through directly;
  // a link to no file yet is followed link by link to the name it gives.
  std::string target = name;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (stat(name, &st) == 0) {
      char *resolved = realpath(name, nullptr);
      if (!resolved) return WriteDirect(name, write);
      target = resolved;
      std::free(resolved);
    } else if (!FollowDanglingLink(target)) {
      return WriteDirect(name, write);
    }
  }
  struct stat old = {};
  const bool replacing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::string dir, base;
  SplitName(target, dir, base);
  // ".<base>.<program>-XXXXXX.tmp" within one file name's 255 bytes.
  const std::string tail = std::string(".") + program + "-";
  const size_t fixed = 1 + tail.size() + 6 + 4;
  const std::string stem = base.substr(0, fixed < kNameMax ? kNameMax - fixed : 0);
  int fd = -1;
  for (int n = 0; n < 100 && fd < 0; ++n) {
    const std::string temp = dir + "." + stem + tail + RandomSuffix() + ".tmp";
    if (temp.size() >= sizeof TempName) return ENAMETOOLONG;
    SignalBlock block;
    std::memcpy(TempName, temp.c_str(), temp.size() + 1);
    // O_EXCL with mode 0666: a name someone else holds is never reused,
    // and a new output gets 0666 less the umask.
    errno = 0;
    fd = open(TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Reason();
    TempActive = fd >= 0 ? 1 : 0;
  }
  if (fd < 0) return EEXIST;
  return WriteThroughTemp(fd, target, replacing ? &old : nullptr, write);
}

// Standard streams carry bytes as they are here already.
void OutputStreamsBinary() {}
