/*
 * True-colour pictures read from netpbm files: PAM (P7) and PPM (P6).
 *
 *   PPM:  "P6" width height maxval, each after white space (a '#' starts a
 *         comment up to the end of its line), then exactly one white-space
 *         byte and the samples: red, green, blue a pixel, one byte each
 *         when maxval < 256, else two, most significant first.
 *
 *   PAM:  "P7\n" then header lines up to "ENDHDR\n":
 *           WIDTH w / HEIGHT h / DEPTH d / MAXVAL m   (each once, required)
 *           TUPLTYPE t                                 (optional)
 *           # comment, blank lines
 *         DEPTH 3 is RGB, 4 RGB_ALPHA (straight alpha, 0 transparent); 1
 *         GRAYSCALE and 2 GRAYSCALE_ALPHA are read too. A TUPLTYPE, when
 *         given, must be the one of its DEPTH. Samples as in PPM.
 *
 * Either gives a 32-bit pixmap (image/pixmap.h) without a colour map: every
 * sample scaled to 0..255 (v * 255 / maxval, rounded), the top byte 255
 * minus the alpha (0 where the file has no alpha). Width and height are 1 to
 * PIXMAP_READ_MAX_SIDE; bytes after the first picture are ignored.
 *
 * Every reader returns a new pixmap owned by the caller (pixmap_destroy()),
 * or none with *error (when error is not NULL) set to the reason, one of
 * PIXMAP_READ_*; pixmap_read_error_text() gives each reason's text. The
 * input bytes are only read.
 */
#ifndef IMAGE_PIXMAP_READ_H
#define IMAGE_PIXMAP_READ_H

#include <stddef.h>
#include <stdint.h>

#include "image/pixmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest width or height a reader accepts (a GIF's own limit). */
#define PIXMAP_READ_MAX_SIDE 65535

enum {
  PIXMAP_READ_OK = 0,
  PIXMAP_READ_NO_FILE = 1,     /* the file could not be opened or read */
  PIXMAP_READ_UNKNOWN = 2,     /* no signature of a format this build reads */
  PIXMAP_READ_BAD_HEADER = 3,  /* the header is malformed */
  PIXMAP_READ_UNSUPPORTED = 4, /* a well-formed kind of picture not read here */
  PIXMAP_READ_TOO_LARGE = 5,   /* a side above the limit, or too many pixels */
  PIXMAP_READ_CUT_SHORT = 6,   /* the pixel data ends early */
  PIXMAP_READ_BAD_DATA = 7,    /* the pixel data is damaged */
  PIXMAP_READ_NO_MEMORY = 8
};

/*
 * The text of a reason, such as "the pixel data ends early"; "unknown error"
 * for a value that is none of them. Never none; the text is static.
 */
const char *pixmap_read_error_text(int error);

/*
 * The PAM or PPM picture at the start of the size bytes at data (data may
 * be NULL when size is 0). Fails with PIXMAP_READ_UNKNOWN when the bytes do
 * not start with "P6" or "P7", and with the reasons above otherwise.
 */
Pixmap *pixmap_read_netpbm(const uint8_t *data, size_t size, int *error);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_PIXMAP_READ_H */
