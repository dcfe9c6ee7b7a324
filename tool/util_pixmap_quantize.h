// util_pixmap's quantize command:
//
//   util_pixmap quantize IN.(png|pam|ppm) OUT.gif [--colors N]
//                        [--dither none|diffuse|ordered]
//
// Reads a true-colour picture (tool/picture.h), reduces it to a palette of
// at most N entries (2..256, default 256; the transparent entry, for alpha
// below 128, counts) chosen for it by the image library's quantiser
// (image/pixmap_quantize.h), dithered as asked (default none), and writes
// it as a GIF, replacing OUT.gif only with a complete file
// (tool/output_file.h). A picture of at most N colours keeps them exactly.
//
// args are the arguments after "quantize"; usage_error prints its message
// with the usage and returns 2. Returns the exit status: 0 done; 1 the
// input could not be read as a picture, the quantiser ran out of memory or
// the output could not be written (one line on standard error naming the
// file and the reason); 2 bad arguments.
#ifndef TOOL_UTIL_PIXMAP_QUANTIZE_H
#define TOOL_UTIL_PIXMAP_QUANTIZE_H

int QuantizeCommand(int count, char **args, int (*usage_error)(const char *why));

#endif  // TOOL_UTIL_PIXMAP_QUANTIZE_H
