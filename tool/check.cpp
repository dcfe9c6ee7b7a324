// The one place where a failed check of the tool turns into its diagnostic
// and exit status (see check.h).
#include "tool/check.h"

#include <cstdio>
#include <cstdlib>

namespace {
CheckHandler InstalledHandler = nullptr;
}

extern "C" CheckHandler check_set_handler(CheckHandler handler) {
  CheckHandler previous = InstalledHandler;
  InstalledHandler = handler;
  return previous;
}

extern "C" void check_print(const char *expression, int line) {
  // Standard output first, so a "couldn't open" line printed before the
  // check reaches the reader ahead of the diagnostic.
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression,
               CHECK_SOURCE_NAME, line);
  std::fputs("\r\nabnormal program termination\r\n", stderr);
  std::fflush(stderr);
}

extern "C" void check_fail(const char *expression, int line) {
  if (InstalledHandler)
    InstalledHandler(expression, line);  // may throw; if it returns, stop anyway
  check_print(expression, line);
  std::exit(CHECK_EXIT_STATUS);
}
