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
 * What damaged data does depends on the rule the decoder was started with.
 *
 * LZW_DAMAGE_STOPS (lzw_decode_start_with()): the data ends at its first end
 * code, at its first code that names no string (above the next free slot,
 * the next free slot with no code before it, any code of a minimum code size
 * above 11) or where the sub-blocks end before the next whole code; nothing
 * after that point is written, and every entry says how many pixels came
 * before it and why it stopped (LzwProgress).
 *
 * LZW_DAMAGE_SKIPS_ROW (lzw_decode_start(), the first-image readers' rule):
 * damaged data only leaves pixels unwritten.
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
#define LZW_NO_CODE 4098 /* undefined slot, or no previous code */
#define LZW_MAX_BITS 12

/* The rules for damaged data (see above). */
#define LZW_DAMAGE_SKIPS_ROW 0
#define LZW_DAMAGE_STOPS 1

/* Why an entry wrote fewer pixels than it was asked for. */
#define LZW_STOP_NONE 0       /* it did not: every pixel came from the data */
#define LZW_STOP_END_CODE 1   /* an end code */
#define LZW_STOP_BAD_CODE 2   /* a code that names no string */
#define LZW_STOP_DATA_ENDED 3 /* the sub-blocks ended before the next code */

/*
 * What an entry got from the data: the pixels it wrote from the first one
 * asked for on, in stream order, before the data stopped, and why it stopped
 * (LZW_STOP_NONE when it wrote every pixel asked for).
 */
typedef struct LzwProgress {
  int32_t pixels;
  int32_t stop;
} LzwProgress;

/*
 * The decoder's state. Obtain it zero-filled (sized_alloc(sizeof(LzwDecoder)))
 * and release it after lzw_decode_finish(); one record may decode picture
 * after picture, each started afresh by lzw_decode_start() or
 * lzw_decode_start_with() (the same pixels as a new record). Everything in it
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
    int32_t stops;         /* LZW_DAMAGE_STOPS: the data ends at damage */
    int32_t stopped;       /* with stops: the LZW_STOP_ reason the data ended
                              for, once it has; else 0 */
    int32_t mid_way;       /* the whole-picture way's choice for strings of 7
                              to 38 pixels, kept from picture to picture */
    /* Data already taken from the stream, handed out as sub-blocks before
       the stream's own (while a picture is decoded again row by row). */
    const uint8_t *replay;
    int32_t replay_left;
    int32_t replay_ended;          /* the zero-length sub-block follows it */
    uint8_t buffer[256];           /* the current data sub-block */
    uint8_t stack[LZW_TABLE_SIZE]; /* string pixels, last pixel first */
    /* One entry per code; index 4096 takes what a full table would define.
       strings: the first 6 pixels in bytes 0..5 (first pixel lowest; bytes
       past the string's end hold anything), the length in the top 16 bits,
       0 for no string. */
    uint64_t strings[LZW_TABLE_SIZE + 1];
    int32_t positions[LZW_TABLE_SIZE + 1]; /* where the string stands in the
                                              picture being decoded (counted
                                              as row_base for rows; for a
                                              whole picture, the low 32 bits
                                              of its address), or -1 */
    uint16_t prefix[LZW_TABLE_SIZE + 1];   /* the code it extends */
    uint8_t suffix[LZW_TABLE_SIZE + 1];    /* its last pixel */
  } private_impl;
} LzwDecoder;

/*
 * Reads exactly one byte, the minimum code size n, and sets the decoder up as
 * a clear code would, for the rule LZW_DAMAGE_SKIPS_ROW. Any n is accepted;
 * above 11 the picture is damaged (see above). Does nothing when the stream
 * or the decoder is none.
 */
void lzw_decode_start(FILE *stream, LzwDecoder *decoder);

/*
 * The same for the rule `damage` (LZW_DAMAGE_SKIPS_ROW or LZW_DAMAGE_STOPS;
 * any other value is taken as LZW_DAMAGE_STOPS).
 */
void lzw_decode_start_with(FILE *stream, LzwDecoder *decoder, int damage);

/*
 * Writes up to count pixel bytes to row[0..count-1], in order, carrying the
 * decoding state (bits, table, a string that did not fit) on to the next
 * call. Pixels it does not write (damaged data) keep their old value. A count
 * of 0 or less, a row or stream of none, or a damaged decoder writes nothing
 * and takes no code.
 * Returns the pixels written and, when fewer than count, why. With
 * LZW_DAMAGE_STOPS those are row[0..pixels-1] and, once the data has
 * stopped, every later call writes nothing and gives the same reason. With
 * LZW_DAMAGE_SKIPS_ROW they are the pixels before an abandoned row's end
 * code or bad code (an end code with one pixel left gives count - 1 and
 * LZW_STOP_END_CODE, the row counting as complete); bytes past the data
 * read 0 there, so LZW_STOP_DATA_ENDED is never given. A damaged decoder
 * gives 0 and LZW_STOP_BAD_CODE; a count of 0 or less, or none for the
 * stream or row, 0 and LZW_STOP_NONE.
 */
LzwProgress lzw_decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count);

/*
 * Decodes a whole picture of width x height pixels whose rows follow one
 * another in `pixels`: the same pixels as lzw_decode_row() called on each row
 * in turn (damaged data included), but a string may be copied across rows.
 * Returns what the data supplied: with LZW_DAMAGE_STOPS, the pixels
 * pixels[0..n-1] written before the data stopped and why (pixels past them
 * hold anything); with LZW_DAMAGE_SKIPS_ROW, the pixels up to the first row
 * the data abandoned (as the row entry counts them) and why, or every pixel
 * and LZW_STOP_NONE. With LZW_DAMAGE_SKIPS_ROW it stops as soon as every
 * further pixel would be 0 (the data has ended and the bits still held are
 * 0), leaving the rest of `pixels` as it was: give it a zero-filled block.
 * Nothing is written, and no code taken, when width or height is 0 or less,
 * width * height is 2^31 or more, the stream, decoder or pixels is none
 * (0 and LZW_STOP_NONE), or the decoder is damaged (0 and
 * LZW_STOP_BAD_CODE). Afterwards only lzw_decode_finish() is meaningful.
 * Called right after lzw_decode_start(), it takes the data sub-blocks from
 * the stream in bulk (never past the zero-length one); should the data
 * abandon a row, it decodes the picture again row by row from the start of
 * the data, seeking the stream back there (fseek) when ftell() gave its
 * place, else from a copy it kept. Called later, it decodes row by row.
 */
LzwProgress lzw_decode_picture(FILE *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                               int32_t height);

/*
 * Reads past the rest of the data sub-blocks, up to and including the
 * zero-length one. Reads nothing when that sub-block was already met or when
 * no sub-block was ever read (a picture of no pixels), except for a damaged
 * decoder, which reads past every sub-block of the image data.
 */
void lzw_decode_finish(FILE *stream, LzwDecoder *decoder);

/*
 * With LZW_DAMAGE_SKIPS_ROW, 1 when every further pixel the decoder gives is
 * 0: the data has ended, the bits still held are zero and no string waits on
 * the stack (every code from here on is the root 0). A reader whose rows
 * start zero-filled may stop decoding there. With LZW_DAMAGE_STOPS, 1 once
 * the data has stopped or can give no further pixel (it has ended, no whole
 * code is held and no string waits). Also 1 for a damaged decoder, which
 * writes nothing.
 */
int lzw_decode_exhausted(const LzwDecoder *decoder);

#ifdef __cplusplus
}
#endif

#endif /* GIF_LZW_DECODE_H */
