/*
 * The GIF stream reader: parses a GIF into a document tree (gif/gif_tree.h)
 * up to and including the first image, whose image data is decompressed on
 * the way (gif/lzw_decode.h). The stream layout is the writer's
 * (gif/gif_write.h); the reader takes it in this order:
 *
 *   "GIF" + 3 version characters (any version; only "GIF" is checked)
 *   screen descriptor (7 bytes) and, when flagged, 2^cmap_depth RGB triples
 *   blocks:  '!' label, sub-blocks, 00   -> appended, parsing goes on
 *            ',' image                   -> appended, parsing stops
 *            ';' or any other byte       -> parsing stops, nothing appended
 *
 * Short or damaged files are read without complaint: every byte past the end
 * reads 0 (a 16-bit field with one byte left reads 0), a sub-block cut short
 * is completed with zeros, and the introducer read at the end of the file (0)
 * ends the parse. Undecoded pixels stay 0.
 *
 * A picture whose width * height is 2^31 or more (or whose pixel block cannot
 * be allocated) is left without pixels and its image data is not read.
 * Any other allocation failure makes the whole read fail (none).
 */
#ifndef GIF_GIF_READ_H
#define GIF_GIF_READ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gif/gif_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A new tree read from the named file, owned by the caller (gif_destroy()).
 * Returns none when the file cannot be opened, does not begin with "GIF" (an
 * empty file included), or memory runs out other than for the pixel block.
 * The file is closed on every path.
 */
GifFile *gif_read_file(const char *name);

/*
 * gif_read_file() of size bytes at data, which are only read. None for
 * data of none or size 0.
 */
GifFile *gif_read_memory(const void *data, size_t size);

/*
 * Parses the stream into a tree fresh from gif_create(). Returns 1; returns 0
 * when memory ran out (the tree then holds what was read before, and is
 * still the caller's to destroy). A stream whose signature does not begin
 * with "GIF" stops after the six signature bytes and returns 1.
 */
int gif_read_stream(FILE *stream, GifFile *gif);

/* The screen descriptor and global table. Returns 0 when memory ran out. */
int gif_read_screen(FILE *stream, GifScreen *screen);

/*
 * Appends `length` colour words (red << 16 | green << 8 | blue, top byte 0)
 * read as RGB triples to `colors`. Returns 0, leaving the table as it was
 * but with the bytes consumed, when memory runs out; a length of 0 or less
 * reads nothing.
 */
int gif_read_color_table(FILE *stream, GifColorTable *table);

/*
 * Reads an introducer into the block and, for ',' or '!', its picture or
 * extension. Returns 0 when memory ran out (what was made is attached to the
 * block, for gif_block_destroy()).
 */
int gif_read_block(FILE *stream, GifBlock *block);

/* Image descriptor, local table, image data. 0 when memory ran out. */
int gif_read_picture(FILE *stream, GifPicture *picture);

/*
 * Decodes the picture's rows into a new zero-filled `pixels` block, in
 * display order whatever the interlace. Without pixels (see above) nothing
 * is read and 1 is returned; 0 when the decoder cannot be allocated (pixels
 * are then released again and nothing more is read).
 */
int gif_read_image_data(FILE *stream, GifPicture *picture);

/* Label and sub-blocks up to the terminator. 0 when memory ran out. */
int gif_read_extension(FILE *stream, GifExtension *extension);

/*
 * One sub-block as a new sized block of its length (1..255 bytes), owned by
 * the caller; none for the zero-length terminator. When the block cannot be
 * allocated its bytes are read past and none is returned as well
 * (gif_read_extension() tells the two apart and fails).
 */
uint8_t *gif_read_sub_block(FILE *stream);

/*
 * Whole-stream reading: every block to the trailer (all images, every
 * extension), into the same tree. The readers above keep stopping at the
 * first image.
 */

/* Results of the whole-stream and animation readers. */
#define GIF_READ_OK 0
#define GIF_READ_NO_FILE (-1)   /* the file cannot be opened */
#define GIF_READ_NOT_GIF (-2)   /* the bytes do not begin with "GIF" */
#define GIF_READ_NO_MEMORY (-3) /* memory ran out */
#define GIF_READ_BUDGET (-4)    /* the decode budget would be exceeded */

/*
 * A decode budget in pixels (width * height of each picture as declared): a
 * picture above frame_pixels, or one that takes the sum over the file above
 * total_pixels, is not decoded and the read ends with GIF_READ_BUDGET.
 * Values of 0 or less stand for the defaults.
 */
typedef struct GifBudget {
  int64_t frame_pixels; /* default GIF_BUDGET_FRAME_PIXELS */
  int64_t total_pixels; /* default GIF_BUDGET_TOTAL_PIXELS */
} GifBudget;

#define GIF_BUDGET_FRAME_PIXELS ((int64_t)1 << 28)
#define GIF_BUDGET_TOTAL_PIXELS ((int64_t)1 << 32)

/*
 * A new tree holding every block of the named file up to its trailer, in
 * stream order. Short or damaged files read as gif_read_file() reads them
 * (bytes past the end read 0, an unknown introducer ends the parse); a
 * picture whose pixel block cannot be had is kept without pixels and its
 * image data is read past. budget: none for the defaults.
 * Returns none, with *result (when result is not none) set to
 * GIF_READ_NO_FILE, GIF_READ_NOT_GIF, GIF_READ_NO_MEMORY or GIF_READ_BUDGET;
 * else GIF_READ_OK and the tree, owned by the caller (gif_destroy()).
 */
GifFile *gif_read_all_file(const char *name, const GifBudget *budget, int *result);

/* The same from an open binary stream, read from where it stands; the stream
   is not closed. */
GifFile *gif_read_all_stream(FILE *stream, const GifBudget *budget, int *result);

/* The same from size bytes at data, only read and not kept. */
GifFile *gif_read_all_memory(const void *data, size_t size, const GifBudget *budget, int *result);

/* Two bytes, little-endian, 0..65535; 0 when fewer than two are left. */
int32_t gif_get_u16(FILE *stream);

/* The next byte, 0..255; 0 at the end of the stream or on a read error. */
int32_t gif_get_byte(FILE *stream);

/*
 * n bytes into buffer in one read; the bytes the stream cannot supply are
 * set to 0. An n of 0 or less reads nothing.
 */
void gif_get_bytes(FILE *stream, uint8_t *buffer, int32_t n);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_READ_H */
