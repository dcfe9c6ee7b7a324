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

// Writes the sheet as a GIF file under name, whatever its extension, through
// OutputFileWrite (tool/output_file.h) with the program name "util_combine":
// a regular file is replaced only when the whole sheet is written (through
// the temporary file ".<name>.util_combine-XXXXXX.tmp"), keeping the old
// file's permissions; a name that is not a regular file is written directly;
// a signal that ends the run leaves no temporary file; a file-size limit is
// a failed write (EFBIG).
// Returns 0 on success, else an errno value saying why (EIO when the system
// gave no reason).
int SheetWrite(const Pixmap *sheet, const char *name);

#endif  // TOOL_SHEET_H
