/*
 * The GIF stream writer: a direct walk over a GIF document tree
 * (gif/gif_tree.h), every record becoming the bytes it stands for. The
 * writer decides nothing about content; whoever builds the tree picks the
 * field values. All numbers are little-endian.
 *
 *   signature          "GIF87a" (the characters before the terminator)
 *   screen descriptor  7 bytes, below
 *   global table       3 * length bytes, when the screen has_cmap
 *   blocks             one per entry of `blocks`, in list order
 *   trailer            0x3B ';'
 *
 * Logical screen descriptor:
 *   +-------+-------+--------+------------+--------+
 *   | width | height| packed | background | aspect |
 *   | u16   | u16   | 1 B    | 1 B        | 1 B    |
 *   +-------+-------+--------+------------+--------+
 *   packed:  7     global table follows (has_cmap != 0)
 *            6..4  color_res - 1
 *            3     sorted != 0
 *            2..0  cmap_depth - 1
 *
 * Colour table: `length` entries of red, green, blue (the top byte of the
 * colour word never reaches the file).
 *
 * Image block, after the introducer 0x2C ',':
 *   +------+-----+-------+--------+--------+-------------+------------+
 *   | left | top | width | height | packed | local table | image data |
 *   | u16  | u16 | u16   | u16    | 1 B    | if has_cmap | (LZW)      |
 *   +------+-----+-------+--------+--------+-------------+------------+
 *   packed:  7 local table follows, 6 interlaced, 5 sorted, 4 reserved,
 *            3 zero, 2..0 cmap_depth - 1 (also without a local table)
 *   image data: minimum code size (cmap_depth, at least 2), sub-blocks,
 *            0x00 (gif/lzw_encode.h)
 *
 * Extension block, after the introducer 0x21 '!':
 *   label (1 B), then per sub-block its length k (1..255) and k bytes, 0x00.
 *
 * Interlaced pictures keep their pixels in display order; the rows go to
 * the encoder in four passes: rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...;
 * 1, 3, 5, ...
 *
 * Trees the stream cannot describe are refused before anything is written
 * (gif_check_tree), so nothing here reads past a block or packs a field that
 * overflows its bits. Every function below that writes returns 1 when every
 * byte went to the stream without a stream error (ferror) and 0 otherwise;
 * callers that ignore the result lose nothing else.
 *
 * One core writes every GIF, over an output sink; the entries are fronts on
 * it and give the same bytes for the same tree: a file name
 * (gif_write_file), an open stream (gif_write_stream), a growing memory
 * block (gif_write_memory) and a write callback (gif_write_callback).
 * After the first failed write the core stops: nothing more reaches the
 * output, so what did go out is a prefix of the GIF.
 *
 * errno after a 0:
 *   EINVAL  a refusal before any output: an argument of none, a tree or
 *           record that gif_check_tree() (or the record's own check)
 *           refuses;
 *   ENOMEM  the encoder (or, for gif_write_memory, the memory block) could
 *           not be allocated;
 *   EOVERFLOW  gif_write_memory of a GIF longer than SIZED_MAX_LENGTH;
 *   EIO     a stream that shows an error (ferror) with no failed call of
 *           this write (an error it had already), or a failure whose call
 *           gave no errno;
 *   else    the errno of the call that failed: fopen, fwrite, fclose, or
 *           the callback.
 */
#ifndef GIF_GIF_WRITE_H
#define GIF_GIF_WRITE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "gif/gif_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 1 when the tree can be written as it stands; 0 (and nothing is written by
 * the functions below) when any of these holds:
 *   - the tree has no screen, a block list entry is none, or a screen or
 *     picture has no colour table;
 *   - a screen or picture width, height, left or top outside 0..65535;
 *   - a color_res or cmap_depth outside 1..8, a picture `reserved` other
 *     than 0 or 1;
 *   - a written colour table (has_cmap != 0) with a negative length or
 *     colors holding fewer than length words;
 *   - an extension sub-block of 0 or more than 255 bytes;
 *   - a picture whose pixels hold fewer than width * height bytes, or with
 *     a pixel of 2^n or more (n = cmap_depth raised to at least 2), which no
 *     code of the image data can carry (the encoder would keep only its low
 *     n bits, so the file would show another picture).
 * Byte fields (introducer, label, background, aspect) are written as their
 * low 8 bits, as the stream has always done, and are not checked.
 * A tree of none gives 1: gif_write_file() writes it as an empty file.
 */
int gif_check_tree(const GifFile *gif);

/*
 * Creates or truncates the named file and writes the tree into it.
 * Returns 1 when the whole file was written and closed. Returns 0 when the
 * tree fails gif_check_tree() (the file is then not opened, so an existing
 * file is left as it was), when the file cannot be opened, when a write
 * fails, when the encoder cannot be allocated or when closing fails.
 * A tree of none leaves an empty file and returns 1.
 */
int gif_write_file(const char *name, const GifFile *gif);

/*
 * The receiver of gif_write_callback: called with the caller's context and
 * the next size >= 1 bytes of the GIF, in order. Returns 1 when it took them
 * all; 0 when it failed, with errno saying why (0 counts as EIO): it is then
 * not called again and the write returns 0 with that errno.
 */
typedef int (*GifWriteFunc)(void *context, const void *data, size_t size);

/*
 * Writes the tree into a new sized block (image/sized.h): on success *data
 * is the block, owned by the caller (release with sized_free()), and *size
 * its length, the GIF's bytes; a tree of none gives a block of length 0.
 * Returns 0, with *data and *size untouched and nothing left allocated,
 * when data or size is none or the tree is refused (EINVAL), or when memory
 * runs out (ENOMEM) or the GIF would be longer than SIZED_MAX_LENGTH
 * (EOVERFLOW).
 */
int gif_write_memory(const GifFile *gif, uint8_t **data, size_t *size);

/*
 * Writes the tree through the callback, in pieces of any size. A tree of
 * none writes nothing and returns 1. Returns 0 for a callback of none or a
 * refused tree (EINVAL), an encoder that cannot be allocated (ENOMEM), all
 * before any call of the callback; or when the callback fails (its errno).
 */
int gif_write_callback(const GifFile *gif, GifWriteFunc write, void *context);

/*
 * Writes signature, screen, blocks and trailer to a binary output stream.
 * Returns 0 without writing anything when the stream or the tree is none or
 * the tree fails gif_check_tree(), or when the encoder cannot be allocated;
 * 0 after a stream error (the stream then holds a partial GIF); else 1.
 * The stream is not flushed: bytes still in its buffer may yet fail (a full
 * disk often shows only then), so the caller checks its fflush or fclose.
 */
int gif_write_stream(FILE *stream, const GifFile *gif);

/*
 * The screen descriptor and, when has_cmap is non-zero, the global table.
 * Returns 0 without writing for a screen that gif_check_tree() would refuse.
 */
int gif_write_screen(FILE *stream, const GifScreen *screen);

/* The low 16 bits of the value, low byte first. */
int gif_put_u16(FILE *stream, int32_t value);

/*
 * `length` entries as red, green, blue bytes. Returns 0 without writing when
 * length is negative or colors holds fewer than length words.
 */
int gif_write_color_table(FILE *stream, const GifColorTable *table);

/*
 * The introducer byte, then the picture and/or the extension. Returns 0
 * without writing for a block that gif_check_tree() would refuse.
 */
int gif_write_block(FILE *stream, const GifBlock *block);

/*
 * The image descriptor, the local table when flagged and the image data.
 * Returns 0 without writing for a picture that gif_check_tree() would refuse.
 */
int gif_write_picture(FILE *stream, const GifPicture *picture);

/*
 * The image data of the picture: one LZW encoder run over its rows in
 * stream order (interlaced or plain). Returns 0 without writing for a picture
 * whose pixels gif_check_tree() would refuse or whose cmap_depth is outside
 * 1..8, and 0 when the encoder cannot be allocated (nothing written then).
 */
int gif_write_image_data(FILE *stream, const GifPicture *picture);

/*
 * The label, each sub-block and the terminator 0x00. Returns 0 without
 * writing for an extension that gif_check_tree() would refuse.
 */
int gif_write_extension(FILE *stream, const GifExtension *extension);

/*
 * One sub-block: its length byte and its bytes; for none the terminator
 * 0x00 alone. Returns 0 without writing for a sub-block of 0 or more than
 * 255 bytes (a length byte cannot describe it, and an empty one would read
 * back as the terminator).
 */
int gif_write_sub_block(FILE *stream, const uint8_t *subblock);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_WRITE_H */
