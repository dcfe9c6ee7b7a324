// util_pixmap's animation commands:
//
//   util_pixmap info FILE.gif           the animation record, a line a frame
//   util_pixmap frames FILE.gif PREFIX  every composited frame as
//                                       PREFIX-0001.pam, PREFIX-0002.pam, ...
//
// Each returns the exit status: 0 done; 1 the file could not be read as a
// GIF, the decode budget was exceeded, the canvas has no pixels, or a frame
// file could not be written (one line on standard error naming the file and
// the reason). Frame files are netpbm PAM (TUPLTYPE RGB_ALPHA, straight
// alpha), each written whole or not at all (tool/output_file.h); the frames
// before a failure stay written.
#ifndef TOOL_UTIL_PIXMAP_ANIM_H
#define TOOL_UTIL_PIXMAP_ANIM_H

int AnimInfo(const char *name);
int AnimFrames(const char *name, const char *prefix);

#endif  // TOOL_UTIL_PIXMAP_ANIM_H
