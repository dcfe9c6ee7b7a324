// What the POSIX and the Windows forms of tool/output_file.h share: running
// the writer, writing a name directly, and the random part of a temporary
// name.
#ifndef TOOL_OUTPUT_SHARED_H
#define TOOL_OUTPUT_SHARED_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/output_file.h"

namespace output_shared {

// errno, or EIO when it is 0.
int Reason();

// What `write` left: 0 when it wrote everything, else why it did not.
int RunWriter(const OutputWriter &write, FILE *stream);

// Opens name for writing ("wb") and writes through it: 0, or why not.
int WriteDirect(const char *name, const OutputWriter &write);

// Six letters or digits from `entropy` (the clock and the process id, say)
// and a count of the calls, so they differ from call to call and process to
// process.
std::string RandomSuffix(uint64_t entropy);

}  // namespace output_shared

#endif  // TOOL_OUTPUT_SHARED_H
