/*
 * The optimising LZW encoder of GIF image data (internal; not a public
 * header): the same greedy parse as gif/lzw_encode.h, the same code widths
 * and the same data layout (minimum code size byte, sub-blocks of 255 bytes
 * and a last shorter one, terminator 00), but the table is cleared where
 * that makes the data smaller instead of only when it fills:
 *
 *   - where a code is about to widen (next_code reaching 2^width), clearing
 *     now may be cheaper than going on with longer codes;
 *   - where the table is full (next_code 4095), it may be kept frozen
 *     (codes stay 12 bits and no entry is added: the decoder defines one
 *     more slot, 4095, which is never used, and then none) instead of
 *     cleared; a frozen table is looked at again every 4096 pixels.
 *
 * Each such point is decided by looking ahead: both choices are encoded
 * (bits counted, nothing written) over the next L pixels, L the pixels
 * encoded since the last clear, at least 512 and at most 16384 (for a
 * frozen table 10240), and the one with fewer bits a pixel is taken. A
 * frozen table is also cleared, without looking, once its last 4096
 * pixels cost more bits a pixel than the generation that filled it. The
 * look-ahead is bounded: once it has
 * encoded 4 n + 65536 pixels for a picture of n, the remaining points take
 * the standard encoder's choices (go on; clear when full), so the whole
 * costs at most about five plain passes.
 *
 * The output can be read by every decoder that reads the standard one's:
 * widths grow by the same rule, a clear comes right after a code and is
 * written in the width that code left, and a table that stays full without
 * a clear is what the format calls a deferred clear.
 */
#ifndef GIF_LZW_ENCODE_OPT_H
#define GIF_LZW_ENCODE_OPT_H

#include <stddef.h>
#include <stdint.h>

/*
 * Encodes n pixels (stream order, each below 2^min_code_size) with the
 * minimum code size 2..8. choose 0 clears where the standard encoder
 * does (when a new entry would get code 4095), non-zero chooses the clear
 * points as above. On success *data is a new sized block holding the image
 * data and 1 is returned; 0 when memory runs out (nothing left allocated)
 * or an argument is out of range. With data none only the size is
 * computed (*size).
 */
int lzw_opt_encode(const uint8_t *pixels, int64_t n, int32_t min_code_size, int32_t choose,
                   uint8_t **data, size_t *size);

/*
 * The same, where a pixel i with alt[i] non-zero may be written as alt_value
 * instead of its own value (both show the same: an unchanged pixel of an
 * animation frame and the transparent index): wherever the string matched
 * so far does not go on with the pixel's own value but does with alt_value,
 * it goes on with that. alt none is lzw_opt_encode; alt_value must be below
 * 2^min_code_size.
 */
int lzw_opt_encode_flexible(const uint8_t *pixels, const uint8_t *alt, int32_t alt_value, int64_t n,
                            int32_t min_code_size, int32_t choose, uint8_t **data, size_t *size);

/*
 * Working tables for encoding picture after picture: lzw_opt_encode_with
 * is lzw_opt_encode_flexible using these instead of tables of its own,
 * which it would make and release on every call (about 150 KB to clear).
 * A set serves one encoding at a time; each call leaves it ready for the
 * next, whatever it returns. lzw_opt_tables_new gives none when memory runs
 * out; the tables themselves are made by the first call that needs them,
 * which returns 0 when they cannot be. lzw_opt_tables_free releases a set
 * (none is ignored).
 */
typedef struct LzwOptTables LzwOptTables;
LzwOptTables *lzw_opt_tables_new(void);
void lzw_opt_tables_free(LzwOptTables *tables);
int lzw_opt_encode_with(LzwOptTables *tables, const uint8_t *pixels, const uint8_t *alt,
                        int32_t alt_value, int64_t n, int32_t min_code_size, int32_t choose,
                        uint8_t **data, size_t *size);

/*
 * The coder and its look-aheads have fast forms for pictures without
 * flexible pixels: loops of their own, and at a full, frozen table a count
 * of the codes of one parse carried from look to look (each window overlaps
 * the one before); and, in pictures made mostly of runs, a string that goes
 * on with its own last pixel is found without the hash table. The plain form
 * encodes every window in full, all through the one loop that takes
 * flexible pixels too, and hashes every string. Non-zero plain makes a set of
 * tables take the plain form from the next call on (it always does in a
 * build with GIF_PLAIN_CODERS set); both choose alike, so the bytes are the
 * same. None is ignored.
 */
void lzw_opt_tables_plain(LzwOptTables *tables, int32_t plain);

/* The smallest minimum code size (2..8) that carries every pixel. */
int32_t lzw_opt_min_code_size(const uint8_t *pixels, int64_t n);

#endif /* GIF_LZW_ENCODE_OPT_H */
