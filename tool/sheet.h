// The sheet output of util_combine: the pixmap the sheet is drawn on and its
// writing as a GIF file.
//
// The sheet pixmap is 8-bit, Stride = W rounded up to a multiple of 4 pixels
// wide and H high, so the drawing surface (rows of Stride bytes, top row
// first) can draw straight into its pixels: the picture that is written is
// the surface byte for byte, row padding included (index 0), with no copy.
#ifndef TOOL_SHEET_H
#define TOOL_SHEET_H

#include <cstdint>

#include "image/pixmap.h"

// A new 8-bit pixmap of (W rounded up to 4) x H pixels, all 0, whose colour
// map is the 256 palette entries read as little-endian colour words
// (fourth byte << 24 | red << 16 | green << 8 | blue).
// Returns null when a size is not above 0, the pixels do not fit a sized
// block, or memory runs out (nothing is leaked). The caller owns the result.
Pixmap *SheetCreate(int32_t W, int32_t H, const uint8_t Palette[256][4]);

// Writes the sheet as a GIF file under name, whatever its extension, safely:
//  - an existing name that is not a regular file (a pipe, a terminal, a
//    device such as /dev/null, or /dev/stdout leading to one) is written
//    directly;
//  - otherwise the file is written to a new temporary file beside it
//    (".<name>.<pid>.<n>.tmp" in the same directory, <name> cut to its first
//    200 bytes so the temporary name is never too long; created with the
//    permissions a new file gets, 0666 less the umask) and renamed over the
//    name only when complete, so a failed run leaves neither a truncated file
//    nor a changed existing one, and no temporary file either;
//  - a symbolic link to a regular file is not replaced: the file it leads to
//    is, beside that file (so /dev/stdout redirected to a file replaces that
//    file); a link (or chain of links) to no file yet is followed to the
//    name it gives, and that file is made beside it in the same way; a link
//    that cannot be followed (a loop, an unreadable link) is written through
//    directly.
// Returns 0 on success, else an errno value saying why (EIO when the system
// gave no reason).
int SheetWrite(const Pixmap *sheet, const char *name);

#endif  // TOOL_SHEET_H
