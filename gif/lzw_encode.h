/*
 * The LZW encoder of GIF image data.
 *
 * One encoder compresses the pixel bytes of one picture, fed row by row in
 * stream order, into the image data of a GIF stream:
 *
 *   +----+----+-------------+----+-------------+-----+----+
 *   | n  | k1 | k1 code     | k2 | k2 code     | ... | 00 |
 *   |    |    | bytes       |    | bytes       |     |    |
 *   +----+----+-------------+----+-------------+-----+----+
 *    min code size,  data sub-blocks: k = 255 for all   block
 *    written at      but the last, the last 1..255      terminator
 *    start
 *
 * Codes are packed least significant bit first. The first code is a clear
 * code (2^n); codes start n + 1 bits wide and grow by one bit right after the
 * code written while next_code equals 2^code_size, up to 12 bits. When a new
 * entry would get code 4095 the encoder writes a clear code instead (in 12
 * bits) and starts over with n + 1 bits and next_code 2^n + 2. The stream
 * ends with the pending string's code, the end code (2^n + 1), the last
 * partial byte (high bits zero), the last sub-block and the terminator.
 *
 * Strings run on across rows: feeding a picture row by row gives exactly the
 * bytes that feeding all its pixels as one row gives.
 *
 * Every table the encoder works with lives in its record (below): the plain
 * form's hash table of LZW_TABLE_SLOTS 32-bit slots, the fast form's
 * LZW_FAST_SLOTS + LZW_TABLE_PAD 64-bit slots, its run caches and its table
 * of two-pixel strings, and the output staging area; about half a megabyte
 * in all (sizeof(LzwEncoder)), so the encoder allocates nothing while it
 * runs.
 *
 * All bytes go out in large writes from one staging area (`out` in the
 * record): every byte has been written once lzw_encode_finish returns,
 * and nothing else may be written to the stream between lzw_encode_start and
 * then. Write errors on the stream are not detected here: the caller tests
 * the stream (ferror) after the encoder is finished.
 */
#ifndef GIF_LZW_ENCODE_H
#define GIF_LZW_ENCODE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LZW_TABLE_SLOTS 8192            /* slots of the plain form's table */
#define LZW_FAST_SLOTS 32768            /* home slots of the fast form's table */
#define LZW_TABLE_PAD 8                 /* spare slots after those */
#define LZW_OUT_BYTES (256 * 255 + 258) /* staging area of the output */

/*
 * A receiver of the encoder's bytes in place of a stream: called with the
 * context given to lzw_encode_set_output and n >= 1 bytes, in order.
 */
typedef void (*LzwOutput)(void *context, const uint8_t *bytes, size_t n);

/*
 * The encoder. Allocate it zeroed (sized_alloc(sizeof(LzwEncoder))) and
 * release it after lzw_encode_finish(). Everything in it is the encoder's
 * working state: nothing outside the encoder reads or changes private_impl,
 * and its layout may change from one version to the next.
 */
typedef struct LzwEncoder {
  struct {
    int32_t min_code_size; /* n, 2..8 */
    int32_t clear_code;    /* 2^n */
    int32_t end_code;      /* 2^n + 1 */
    int32_t next_code;     /* code of the next table entry, <= 4095 */
    int32_t code_size;     /* width of the next code written, n+1..12 */
    int32_t code_limit;    /* 2^code_size */
    int32_t prefix;        /* code of the string matched so far, or 4097 */
    int32_t bit_count;     /* bits waiting in bit_buffer, below 8 between codes */
    uint32_t bit_buffer;   /* waiting bits, the oldest in bit 0 */
    int32_t finished;      /* 1 once the terminator is staged: output dropped */
    int32_t count;         /* bytes held in buffer, 0..255 */
    uint8_t buffer[256];   /* the data sub-block being filled */
    /* The string table of the plain form. */
    uint32_t table[LZW_TABLE_SLOTS];
    /* The fast form's table, slots of code << 32 | generation << 20 | key:
       a slot of an older generation is free, so a clear writes nothing. */
    uint64_t fast[LZW_FAST_SLOTS + LZW_TABLE_PAD];
    uint32_t generation; /* counts the clears, 1..4095 and round again
                            after a reset of the table; 0 in a new
                            encoder */
    /* Kept by the fast row step alone: */
    int32_t last_byte;       /* the last pixel fed: the last byte of the
                                prefix's string */
    uint16_t run_next[4096]; /* per code c: the code of c's string followed
                                by its own last byte, 0xFFFF when none or
                                not cached yet */
    uint16_t run_two[4096];  /* the same, followed by its last byte twice */
    int32_t runs_cached;     /* 1 once run_next or run_two holds a code */
    int32_t look_for_runs;   /* 1 while the row step looks for runs (the
                                last stretch was flat) */
    /* The fast form's entries whose prefix is a single pixel (below the
       clear code), indexed by the key prefix*256+byte: root_generation <<
       12 | code; an entry of another generation is free. */
    uint16_t root[256 * 256];
    uint32_t root_generation; /* 1..15 and round again after a reset of
                                 root; 0 in a new encoder */
    /* Bytes staged for the stream: the minimum code size byte and closed
       sub-blocks (255, then 255 bytes), written when the next sub-block
       would not fit, and at the end of the data. */
    int32_t out_count; /* bytes held in out */
    uint8_t out[LZW_OUT_BYTES];
    /* Where the staged bytes go: output(output_context, ...) when set by
       lzw_encode_set_output, else the stream passed in. */
    LzwOutput output;
    void *output_context;
  } private_impl;
} LzwEncoder;

/*
 * Starts the encoder for pictures of `bits` bits per pixel: n = bits raised
 * to 2 if smaller. Writes n as the minimum code size byte and the first clear
 * code. Returns 1. Returns 0 for bits above 8, which the format cannot
 * describe: nothing is written and the encoder is marked finished, so rows
 * and lzw_encode_finish() then write nothing either.
 */
int lzw_encode_start(FILE *stream, LzwEncoder *encoder, int32_t bits);

/*
 * Feeds `length` pixel bytes. Every byte should be below 2^n; a byte that is
 * not is taken modulo 2^n (its low n bits), so it can never pass for a clear,
 * end or table code and the stream stays well-formed. A length of 0 or
 * less, a row of none, a finished encoder or one that was never started
 * changes nothing.
 */
void lzw_encode_row(FILE *stream, LzwEncoder *encoder, const uint8_t *row, int32_t length);

/*
 * Writes the pending string's code, the end code, the last bits, the last
 * sub-block and the block terminator; the encoder is then finished. Does
 * nothing for an encoder that is finished or was never started.
 */
void lzw_encode_finish(FILE *stream, LzwEncoder *encoder);

/*
 * Sends the encoder's bytes to `output` (with `context`) instead of the
 * stream argument of the functions above, which may then be none; an output
 * of none goes back to the stream. Set it on a zeroed encoder before
 * lzw_encode_start (the setting survives start and finish); an encoder of
 * none is ignored. Errors are the receiver's to keep: the encoder neither
 * sees nor reports them.
 */
void lzw_encode_set_output(LzwEncoder *encoder, LzwOutput output, void *context);

#ifdef __cplusplus
}
#endif

#endif /* GIF_LZW_ENCODE_H */
