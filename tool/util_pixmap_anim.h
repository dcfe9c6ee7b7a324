// util_pixmap's animation commands:
//
//   util_pixmap info FILE.gif           the animation record, a line a frame
//   util_pixmap frames FILE.gif PREFIX  every composited frame as
//                                       PREFIX-0001.pam, PREFIX-0002.pam, ...
//
// Each returns the exit status: 0 done; 1 the file could not be read as a
// GIF, the decode budget was exceeded, the canvas has no pixels, or a frame
// file could not be written (one line on standard error naming the file and
// the reason). frames runs under a decode budget (gif/gif_read.h), which
// also charges every file's canvas (width x height)
// against the file's total: the frame whose file would pass it is not
// written, and the run ends there. Frame files are netpbm PAM (TUPLTYPE RGB_ALPHA, straight
// alpha), each written whole or not at all (tool/output_file.h); the frames
// before a failure stay written.
#ifndef TOOL_UTIL_PIXMAP_ANIM_H
#define TOOL_UTIL_PIXMAP_ANIM_H

#include "gif/gif_read.h"

int AnimInfo(const char *name);
// budget: none for the defaults (what the command uses); tests give a small
// one.
int AnimFrames(const char *name, const char *prefix, const GifBudget *budget = nullptr);

#endif  // TOOL_UTIL_PIXMAP_ANIM_H
