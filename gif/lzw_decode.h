/*
 * The LZW decoder of GIF image data.
 *
 * One decoder turns the image data of one picture back into pixel bytes,
 * pulling the data sub-blocks straight from the open input stream:
 *
 *   +----+----+-------------+----+-------------+-----+----+
 *   | n  | k1 | k1 code     | k2 | k2 code     | ... | 00 |
 *   |    |    | bytes       |    | bytes       |     |    |
 *   +----+----+-------------+----+-------------+-----+----+
 *    min code size   data sub-blocks (k = 1..255)         terminator
 *
 * Codes are packed least significant bit first, n + 1 bits wide after a clear
 * code (2^n), one bit wider each time running_code passes code_limit, up to
 * 12 bits. Codes below 2^n are roots (one pixel, the code's low 8 bits);
 * 2^n + 1 is the end code; slots from 2^n + 2 on are defined one per code.
 *
 * Damaged data is never reported: it only leaves pixels unwritten.
 *   - Bytes past the zero-length sub-block (or the end of the file) read 0.
 *   - The end code with exactly one pixel of the row left passes over that
 *     pixel and completes the row; earlier, it abandons the row.
 *   - An undefined code (other than the one being defined at this very step)
 *     abandons the row; the next row goes on with the next code.
 *   - A row that is abandoned keeps the pixels written so far; the rest of
 *     it is not touched. The next row starts as the abandoned one did: with
 *     the same last code (none if the abandoned row held a clear code) and
 *     the same number of pixels waiting from a string that ran past an
 *     earlier row's end. Those waiting pixels are kept on a stack, last pixel
 *     first, and every string of the abandoned row other than a root went
 *     through that stack the same way, so where they overlap the next row
 *     takes the last pixels of those strings instead.
 *   - Table slots end at 4095: a stream that goes on without a clear code
 *     once slot 4095 is defined keeps decoding without defining slots
 *     (no code is ever "the one being defined" any more).
 *   - A minimum code size above 11 gives codes the 4096-slot table cannot
 *     hold: the picture is damaged, rows write nothing, and
 *     lzw_decode_finish() still reads past every data sub-block so the
 *     stream stands after the image data.
 *
 * Every string is produced without recursion and within the record and the
 * caller's pixels: the prefix walk follows at most 4093 links, the stack
 * holds 4096 bytes. A whole picture's data is taken out of its sub-blocks
 * through a 16 KiB window on the stack; from a stream that cannot seek back
 * (ftell() fails), it is kept in one block as large as the image data, which
 * the picture's decode then releases.
 */
#ifndef GIF_LZW_DECODE_H
#define GIF_LZW_DECODE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LZW_TABLE_SIZE 4096
#define LZW_NO_CODE    4098 /* undefined slot, or no previous code */
#define LZW_MAX_BITS   12

/*
 * The decoder's state. Obtain it zero-filled (sized_alloc(sizeof(LzwDecoder)))
 * for each picture and release it after lzw_decode_finish(). Everything in it
 * is the decoder's own working state, kept in private_impl: a caller reads
 * and changes none of it, and its layout may change from one version to the
 * next.
 */
typedef struct LzwDecoder {
  struct {
    int32_t min_code_size; /* n, the first byte of the image data */
    int32_t clear_code;    /* 1 << n */
    int32_t end_code;      /* clear_code + 1 */
    int32_t running_code;  /* +1 per code taken, at most 4098; running_code - 2
                              is the slot the code being handled defines */
    int32_t code_size;     /* width of the next code, n + 1 .. 12 */
    int32_t code_limit;    /* 1 << code_size */
    int32_t prev_code;     /* the code handled last, or LZW_NO_CODE */
    int32_t stack_count;   /* pixels of a string waiting on stack */
    int32_t bit_count;     /* bits held in bit_buffer (at most 7 between calls) */
    uint32_t bit_buffer;   /* unused bits, the oldest lowest */
    int32_t end_of_data;   /* 1 once the zero-length sub-block was read */
    int32_t buffer_pos;    /* next byte of buffer to hand out */
    int32_t buffer_size;   /* bytes in buffer; 0 before the first sub-block */
    int32_t damaged;       /* min code size above 11 */
    int32_t row_base;      /* where the current row starts, counted over the
                              rows so far (for positions) */
    /* Data already taken from the stream, handed out as sub-blocks before
       the stream's own (while a picture is decoded again row by row). */
    const uint8_t *replay;
    int32_t replay_left;
    int32_t replay_ended; /* the zero-length sub-block follows it */
    uint8_t buffer[256];  /* the current data sub-block */
    uint8_t stack[LZW_TABLE_SIZE]; /* string pixels, last pixel first */
    /* One entry per code; index 4096 takes what a full table would define.
       strings: the first 6 pixels in bytes 0..5 (first pixel lowest; bytes
       past the string's end hold anything), the length in the top 16 bits,
       0 for no string. */
    uint64_t strings[LZW_TABLE_SIZE + 1];
    int32_t positions[LZW_TABLE_SIZE + 1]; /* where the string stands in the
                                              picture being decoded (counted
                                              as row_base for rows), or -1 */
    uint16_t prefix[LZW_TABLE_SIZE + 1];   /* the code it extends */
    uint8_t suffix[LZW_TABLE_SIZE + 1];    /* its last pixel */
  } private_impl;
} LzwDecoder;

/*
 * Reads exactly one byte, the minimum code size n, and sets the decoder up as
 * a clear code would. Any n is accepted; above 11 the picture is damaged
 * (see above). Does nothing when the stream or the decoder is none.
 */
void lzw_decode_start(FILE *stream, LzwDecoder *decoder);

/*
 * Writes up to count pixel bytes to row[0..count-1], in order, carrying the
 * decoding state (bits, table, a string that did not fit) on to the next
 * call. Pixels it does not write (damaged data) keep their old value. A count
 * of 0 or less, a row or stream of none, or a damaged decoder writes nothing
 * and takes no code.
 */
void lzw_decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *row,
                    int32_t count);

/*
 * Decodes a whole picture of width x height pixels whose rows follow one
 * another in `pixels`: the same pixels as lzw_decode_row() called on each row
 * in turn (damaged data included), but a string may be copied across rows.
 * It stops as soon as every further pixel would be 0 (the data has ended and
 * the bits still held are 0), leaving the rest of `pixels` as it was: give it
 * a zero-filled block. Nothing is written, and no code taken, when width or
 * height is 0 or less, width * height is 2^31 or more, the stream, decoder or
 * pixels is none, or the decoder is damaged. Afterwards only
 * lzw_decode_finish() is meaningful.
 * Called right after lzw_decode_start(), it takes the data sub-blocks from
 * the stream in bulk (never past the zero-length one); should the data
 * abandon a row, it decodes the picture again row by row from the start of
 * the data, seeking the stream back there (fseek) when ftell() gave its
 * place, else from a copy it kept. Called later, it decodes row by row.
 */
void lzw_decode_picture(FILE *stream, LzwDecoder *decoder, uint8_t *pixels,
                        int32_t width, int32_t height);

/*
 * Reads past the rest of the data sub-blocks, up to and including the
 * zero-length one. Reads nothing when that sub-block was already met or when
 * no sub-block was ever read (a picture of no pixels), except for a damaged
 * decoder, which reads past every sub-block of the image data.
 */
void lzw_decode_finish(FILE *stream, LzwDecoder *decoder);

/*
 * 1 when every further pixel the decoder gives is 0: the data has ended, the
 * bits still held are zero and no string waits on the stack (every code from
 * here on is the root 0). Also 1 for a damaged decoder, which writes nothing.
 * A reader whose rows start zero-filled may stop decoding there.
 */
int lzw_decode_exhausted(const LzwDecoder *decoder);

#ifdef __cplusplus
}
#endif

#endif /* GIF_LZW_DECODE_H */
