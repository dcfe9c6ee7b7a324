// True-colour pictures read from files for the tools: PNG (when the build
// has libspng), PAM and PPM, told apart by their first bytes.
//
// PictureRead(name, &why) returns a new 32-bit pixmap (pixmap_destroy()),
// or none with why set to a PIXMAP_READ_* reason (image/pixmap_read.h):
// NO_FILE when the file cannot be opened or read (errno says why), UNKNOWN
// when its first bytes are none of the three signatures (or name PNG in a
// build without it), or the reader's own reason. PictureReadsPng() says
// whether this build reads PNG.
#ifndef TOOL_PICTURE_H
#define TOOL_PICTURE_H

#include "image/pixmap.h"

Pixmap *PictureRead(const char *name, int *why);
bool PictureReadsPng();

// One line for a failed PictureRead: "cannot open (No such file or
// directory)", "the pixel data ends early", ...
const char *PictureReadText(int why, int saved_errno);

#endif  // TOOL_PICTURE_H
