// The one place where a failed check of the tool turns into its diagnostic
// and exit status (see check.h).
#include "tool/check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
CheckHandler InstalledHandler = nullptr;
const char *SourceName = "util_combine";

void CheckPrint(const CheckRow &row) {
  // Standard output first, so a "couldn't open" line printed before the
  // check reaches the reader ahead of the diagnostic.
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", row.text, SourceName, row.line);
  std::fputs("\r\nabnormal program termination\r\n", stderr);
  std::fflush(stderr);
}
}  // namespace

std::vector<CheckRow> CheckRowsOf(CheckOwner tool) {
  std::vector<CheckRow> rows;
  for (const CheckRow &row : CheckTable)
    if (row.owner == CheckOwner::Loader || row.owner == tool) rows.push_back(row);
  std::sort(rows.begin(), rows.end(),
            [](const CheckRow &a, const CheckRow &b) { return a.line < b.line; });
  return rows;
}

void CheckSetSourceName(const char *name) { SourceName = name; }

CheckHandler CheckSetHandler(CheckHandler handler) {
  CheckHandler previous = InstalledHandler;
  InstalledHandler = handler;
  return previous;
}

void CheckFail(Check check) {
  const CheckRow &row = CheckRowOf(check);
  if (InstalledHandler) InstalledHandler(row);  // may throw; if it returns, stop anyway
  CheckPrint(row);
  std::exit(CheckExitStatus);
}
