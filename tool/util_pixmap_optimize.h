// util_pixmap's optimize command:
//
//   util_pixmap optimize IN.gif OUT.gif [--keep-indices]
//
// Writes IN.gif again as small as the optimising writers make it
// (gif/gif_optimize.h): every composited frame the same to a viewer, the
// same delays and loop count, every frame of any GIF. By default the frames
// are drawn anew through one colour table of the colours they show (so
// indices change) and the difference pass; --keep-indices, and any file
// whose frames show more than 256 colours, keeps every frame as stored
// (rectangle, table, indices, disposal) and re-encodes only its data. The result is decoded again
// beside the input and written only when it shows the same and is smaller; otherwise OUT.gif gets
// the input's own bytes: never larger than the input.
//
// Returns the exit status: 0 done; 1 the input cannot be read, is not a
// GIF, goes over the default decode budget or runs out of memory while
// decoded, or OUT.gif cannot be written (one line on standard error naming
// the file and the reason). OUT.gif is written as every output of the tools
// (tool/output_file.h).
#ifndef TOOL_UTIL_PIXMAP_OPTIMIZE_H
#define TOOL_UTIL_PIXMAP_OPTIMIZE_H

int Optimize(const char *in, const char *out, bool keep_indices);

#endif  // TOOL_UTIL_PIXMAP_OPTIMIZE_H
