/*
 * The LZW encoder in its plain form (internal; not a public header).
 *
 * These are the encoder's steps as the format describes them: one table
 * probe and one lzw_put_code per pixel, bytes one at a time into the
 * sub-block being filled. lzw_encode_row_plain is the slow twin of
 * lzw_encode_row: the two write the same bytes for every input, the tests
 * compare them, and a build with GIF_PLAIN_CODERS set runs lzw_encode_row
 * (and lzw_encode_start's table clear) in this form, so that the whole suite
 * can run on either path. The two forms keep the table differently: one
 * encoder is fed through one form only.
 *
 * The plain table: 8192 slots, probed linearly from lzw_hash(key), wrapping
 * from 8191 to 0.
 *
 *   slot:  31                    12 11          0
 *         +------------------------+-------------+
 *         | key = prefix*256+byte  |    code     |     0xFFFFFFFF = empty
 *         +------------------------+-------------+
 */
#ifndef GIF_LZW_ENCODE_PLAIN_H
#define GIF_LZW_ENCODE_PLAIN_H

#include <stdint.h>
#include <stdio.h>

#include "gif/lzw_encode.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LZW_TABLE_EMPTY 0xFFFFFFFFu
#define LZW_MAX_CODE 4095  /* table bound: code 4095 is never assigned */
#define LZW_FLUSH 4096     /* passed in place of a code or byte: end it */
#define LZW_NO_PREFIX 4097 /* prefix before the first pixel */
#define LZW_SUB_BLOCK 255  /* bytes of every data sub-block but the last */

/* lzw_encode_row in the plain form; the same contract. */
void lzw_encode_row_plain(FILE *stream, LzwEncoder *encoder, const uint8_t *row, int32_t length);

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
 * full sub-block of 255 bytes first when the 256th byte arrives. LZW_FLUSH
 * stages the last sub-block (if any bytes wait) and the terminator 0x00,
 * writes everything staged and marks the encoder finished. A finished
 * encoder (or none) drops everything.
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

#endif /* GIF_LZW_ENCODE_PLAIN_H */
