/*
 * The LZW decoder in its plain form (internal to gif/ and its tests).
 *
 * These are the decoder's steps as the format describes them: every string
 * is pushed on a stack last pixel first and popped into the row, every first
 * pixel is found by walking the prefix links, a slot is defined while its
 * prefix is not LZW_NO_CODE and a clear code forgets them all, and data
 * bytes are taken one at a time. lzw_decode_row_plain is the slow twin of
 * lzw_decode_row and of lzw_decode_picture: for every input, damaged ones
 * included, they give the same pixels and the same progress and leave the
 * stream at the same place; the tests and the fuzz target compare them. A
 * build with the plain forms (gif/internal/plain_forms.h) decodes every row
 * and picture in this form. The two forms keep the table differently: one
 * decoder is fed through one form only, from lzw_decode_start to
 * lzw_decode_finish.
 */
#ifndef GIF_INTERNAL_LZW_DECODE_PLAIN_H
#define GIF_INTERNAL_LZW_DECODE_PLAIN_H

#include <stdint.h>
#include <stdio.h>

#include "gif/lzw_decode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lzw_decode_row in the plain form; the same contract. */
LzwProgress lzw_decode_row_plain(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* GIF_INTERNAL_LZW_DECODE_PLAIN_H */
