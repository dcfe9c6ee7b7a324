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
 * The string table is a fixed open-addressing hash table of 8192 32-bit slots
 * with linear probing, so the encoder allocates nothing while it runs. The
 * lzw_table_* functions are the table in its plain form, probed from
 * lzw_hash(key). lzw_encode_row keeps the same strings with the same codes in
 * a faster form of its own: all sit in `table`, with the same slot layout
 * but a multiplicative home slot in 0..8191 and probes that run
 * on into LZW_TABLE_PAD spare slots past slot 8191 before they wrap, so the
 * home slot and the one after it are always one 64-bit load. Which slot holds
 * an entry never shows in the output, so the bytes are exactly those of the
 * plain form; the two forms must not be mixed on one encoder. The entries
 * that extend a string by its own last byte (the runs of flat areas) are
 * also cached in run_next, indexed by code, so a run costs one array load
 * per pixel.
 *
 *   slot:  31                    12 11          0
 *         +------------------------+-------------+
 *         | key = prefix*256+byte  |    code     |     0xFFFFFFFF = empty
 *         +------------------------+-------------+
 *
 * Full sub-blocks are gathered in the encoder and reach the stream in large
 * writes; every byte has been written once lzw_put_byte(LZW_FLUSH) (or
 * lzw_encode_finish) returns, and nothing else may be written to the stream
 * between lzw_encode_start and then. Write errors on the stream are not
 * detected here: the caller tests the stream (ferror) after the encoder is
 * finished.
 */
#ifndef GIF_LZW_ENCODE_H
#define GIF_LZW_ENCODE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LZW_TABLE_SLOTS 8192
#define LZW_TABLE_EMPTY 0xFFFFFFFFu
#define LZW_MAX_CODE    4095 /* table bound: code 4095 is never assigned */
#define LZW_FLUSH       4096 /* passed in place of a code or byte: end it */
#define LZW_NO_PREFIX   4097 /* prefix before the first pixel */
#define LZW_SUB_BLOCK   255  /* bytes of every data sub-block but the last */
#define LZW_TABLE_PAD   8    /* spare slots after the 8192 (fast form only) */
#define LZW_OUT_BLOCKS  255  /* full sub-blocks gathered per stream write */

/*
 * The encoder's state. Allocate it zeroed (sized_alloc(sizeof(LzwEncoder)))
 * and release it after lzw_encode_finish(); the fields are the encoder's own
 * and a caller changes none of them.
 */
typedef struct LzwEncoder {
  int32_t min_code_size; /* n, 2..8 */
  int32_t clear_code;    /* 2^n */
  int32_t end_code;      /* 2^n + 1 */
  int32_t next_code;     /* code of the next table entry, <= 4095 */
  int32_t code_size;     /* width of the next code written, n+1..12 */
  int32_t code_limit;    /* 2^code_size */
  int32_t prefix;        /* code of the string matched so far, or 4097 */
  int32_t bit_count;     /* bits waiting in bit_buffer, below 8 between codes */
  uint32_t bit_buffer;   /* waiting bits, the oldest in bit 0 */
  int32_t finished;      /* 1 once the terminator is written: output dropped */
  int32_t count;         /* bytes held in buffer, 0..255 */
  uint8_t buffer[256];   /* the data sub-block being filled */
  /* The string table: slots 0..8191 in the plain form, all of them in the
     fast form. */
  uint32_t table[LZW_TABLE_SLOTS + LZW_TABLE_PAD];
  /* Kept by lzw_encode_row alone (its fast form of the table, below): */
  int32_t last_byte;           /* the last pixel fed: the last byte of the
                                  prefix's string */
  uint16_t run_next[4096];     /* per code c: the code of c's string followed
                                  by its own last byte, 0xFFFF when none or
                                  not cached yet */
  /* Full sub-blocks (255, then 255 bytes) not yet written to the stream:
     they leave in one write when LZW_OUT_BLOCKS are gathered, and at the
     end of the data. */
  int32_t out_count;           /* bytes held in out, a multiple of 256 */
  uint8_t out[256 * LZW_OUT_BLOCKS];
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
void lzw_encode_row(FILE *stream, LzwEncoder *encoder, const uint8_t *row,
                    int32_t length);

/*
 * Writes the pending string's code, the end code, the last bits, the last
 * sub-block and the block terminator; the encoder is then finished. Does
 * nothing for an encoder that is finished or was never started.
 */
void lzw_encode_finish(FILE *stream, LzwEncoder *encoder);

/*
 * Packs one code (0..4095) into the bit stream, or for LZW_FLUSH writes the
 * waiting bits and ends the data with lzw_put_byte(LZW_FLUSH); then applies
 * the width growth rule (next_code >= code_limit and code <= 4095: one bit
 * wider). Bits of a code above its width spill into the next code. An
 * encoder of none is ignored.
 */
void lzw_put_code(FILE *stream, LzwEncoder *encoder, int32_t code);

/*
 * Adds one byte (its low 8 bits) to the sub-block being filled, closing a
 * full sub-block of 255 bytes first when the 256th byte arrives (closed
 * sub-blocks are gathered and written in batches, see above). LZW_FLUSH
 * writes the gathered sub-blocks, the last sub-block (if any bytes wait) and
 * the terminator 0x00 and marks the encoder finished. A finished encoder
 * (or none) drops everything.
 */
void lzw_put_byte(FILE *stream, LzwEncoder *encoder, int32_t value);

/* Sets all 8192 slots to LZW_TABLE_EMPTY. */
void lzw_table_clear(uint32_t *table);

/* The home slot of a key: (key ^ (key >> 12)) & 0x1FFF. */
uint32_t lzw_hash(uint32_t key);

/*
 * The code stored for the key (only its low 20 bits count), or -1 when the
 * table does not hold it. Probes at most all 8192 slots, so a table with no
 * empty slot still gives an answer.
 */
int32_t lzw_table_lookup(const uint32_t *table, uint32_t key);

/*
 * Stores (key & 0xFFFFF) << 12 | (code & 0xFFF) in the first empty slot from
 * the key's home slot on. Returns 1; returns 0 and changes nothing when no
 * slot is empty. The key must not be in the table already (lookup first).
 */
int lzw_table_insert(uint32_t *table, uint32_t key, int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* GIF_LZW_ENCODE_H */
