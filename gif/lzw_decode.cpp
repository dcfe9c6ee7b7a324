// The LZW decoder of GIF image data.
//
// The table. Each code has an entry: its string's length and first six
// pixels in one word (`strings`), the code it extends and its last pixel
// (`prefix`, `suffix`, for walking a string back to front), and, while a
// whole picture is decoded, where the string stands in it (`positions`).
// Roots are set up once per picture and never change. A slot s counts as
// defined when it lies below the slot the current code defines
// (running_code - 2) and its length is not 0: every code taken either
// defines its slot or leaves it with length 0, so a clear code only moves
// running_code back and rewrites nothing. A defined slot extends a code
// below it, so every walk ends at a root after length - 1 links, and
// lengths stay below 4095.
//
// Two ways through the data, giving the same pixels:
//   - row by row (lzw_decode_row): the bit reader takes the current sub-block
//     eight bytes at a time, the string step writes each string straight into
//     the row, and the row ledger keeps what the rows share (the code handled
//     last, the pixels of a string that ran past the row's end on `stack`);
//   - a whole picture (lzw_decode_picture): the data is gathered out of its
//     sub-blocks in bulk, through a window where the stream can be read
//     again, into one block where not, and strings are written forward across
//     rows, short ones as one 8-byte store, long ones copied from where they
//     already stand in the picture. No row is tracked while codes decode:
//     the few streams that abandon a row, or end one a pixel short before the
//     picture's end, are decoded again row by row from the start (see
//     decode_picture()).
#include "gif/lzw_decode.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#include "gif/gif_read.h"
#include "gif/internal/gif_source.h"
#include "gif/internal/lzw_decode_plain.h"
#include "gif/internal/lzw_decode_state.h"
#include "gif/internal/plain_forms.h"
#include "image/internal/byte_order.h"
#include "image/sized.h"

using gif_source::Source;
using namespace lzw_decode_detail;

namespace {

// Reads the next data sub-block into buffer (from replay while it lasts);
// false, with end_of_data set, at the zero-length one (or, with
// LZW_DAMAGE_STOPS, where the source ends).
bool next_sub_block(Source *stream, State *d) {
  int32_t n;
  if (d->replay_left > 0) {
    n = d->replay_left < 255 ? d->replay_left : 255;
    std::memcpy(d->buffer, d->replay, static_cast<size_t>(n));
    d->replay += n;
    d->replay_left -= n;
  } else if (d->replay_ended) {
    n = 0;
  } else {
    n = gif_get_byte(stream);
    if (n > 0) n = read_sub_block(stream, d->buffer, n, d->stops != 0);
  }
  d->buffer_pos = 0;
  d->buffer_size = n;
  if (n == 0) d->end_of_data = 1;
  return n != 0;
}

// ---- Row by row: the bit reader ----

// Codes from the sub-blocks, the reader's state in locals while a row is
// decoded (the row is bytes and may alias anything, so fields would be
// reloaded after every store). Bits come eight bytes at a time while the
// current sub-block holds that many; the next sub-block is read only when
// the bits held do not make a code, as a byte-at-a-time reader would. save()
// hands back the whole bytes read ahead, so between calls the record holds
// fewer than 8 bits, as that reader leaves it.
struct RowCodes {
  Source *stream;
  State *d;
  uint64_t bits;
  int32_t nbits, pos, size;
  int32_t running, code_size, limit;
  bool stops;            // LZW_DAMAGE_STOPS: no bytes past the data
  bool starved = false;  // with stops: the data ended before a whole code

  RowCodes(Source *s, State *st) : stream(s), d(st), stops(st->stops != 0) {
    nbits = d->bit_count;
    bits = d->bit_buffer;
    if (nbits < 0 || nbits > 7) nbits = 0, bits = 0;  // a record changed by hand
    bits &= (uint64_t{1} << nbits) - 1;
    size = d->buffer_size;
    if (size < 0 || size > 255) size = 0;
    pos = d->buffer_pos;
    if (pos < 0 || pos > size) pos = size;
    running = d->running_code;
    code_size = d->code_size;
    limit = d->code_limit;
  }

  void refill() {
    if (size - pos >= 8) {
      bits |= le64_load(d->buffer + pos) << nbits;
      const int32_t take = (63 - nbits) >> 3;
      pos += take;
      nbits += 8 * take;
      bits &= (uint64_t{1} << nbits) - 1;
      return;
    }
    while (nbits < code_size) {
      uint64_t byte = 0;
      if (d->end_of_data) {
        // every byte past the data reads 0, or there is none
      } else if (pos < size) {
        byte = d->buffer[pos++];
      } else if (next_sub_block(stream, d)) {
        size = d->buffer_size;
        byte = d->buffer[0];
        pos = 1;
      } else {
        size = pos = 0;
      }
      if (d->end_of_data && stops) {
        starved = true;
        return;
      }
      bits |= byte << nbits;
      nbits += 8;
    }
  }

  // The next code; raises running (to at most 4098) and widens the codes.
  // -1, taking nothing, when the data stops before a whole code.
  int32_t take() {
    if (nbits < code_size) {
      refill();
      if (starved) return -1;
    }
    const auto code = static_cast<int32_t>(bits & kCodeMask[code_size]);
    bits >>= code_size;
    nbits -= code_size;
    if (running < kRunningCap) running++;
    if (running > limit && code_size < LZW_MAX_BITS) {
      limit <<= 1;
      code_size++;
    }
    return code;
  }

  void clear(int32_t min_code_size, int32_t end_code) {
    running = end_code + 1;
    code_size = min_code_size + 1;
    limit = 1 << code_size;
  }

  void save() {
    if (!d->end_of_data) pos -= nbits >> 3;  // bytes of the current sub-block
    nbits &= 7;
    d->bit_count = nbits;
    d->bit_buffer = static_cast<uint32_t>(bits & ((uint64_t{1} << nbits) - 1));
    d->buffer_pos = pos;
    d->buffer_size = size;
    d->running_code = running;
    d->code_size = code_size;
    d->code_limit = limit;
  }
};

// ---- Row by row: the string step and the row ledger ----
//
// What one row leaves to the next: the code handled last (prev_code) and the
// pixels of a string that ran past the row's end, kept on `stack` last pixel
// first (stack_count of them; the next row starts by taking them). A row
// ends in one of three ways:
//   - complete: every pixel written, or the end code with exactly one pixel
//     left (that pixel is passed over). It leaves its own last code and
//     waiting pixels.
//   - abandoned: an end code earlier in the row, or a code that is neither
//     defined nor the one being defined at this very step. The rest of the
//     row is not touched, and the row leaves what it found: the next row
//     takes the same number of waiting pixels as this one did and goes on
//     from the same last code (none, if the row held a clear code). Only the
//     pixels on the stack are not the same: every string of the abandoned row
//     but a root's was put on the stack last pixel first, over whatever lay
//     there, so the next row takes those strings' last pixels where they
//     overlap.
//   - damaged from the start (minimum code size above 11): nothing is written.
// Codes keep being taken across rows whatever happens; bytes past the data
// read 0. With LZW_DAMAGE_STOPS an abandoned row ends the data instead (so
// does an end code with one pixel left, and the data's end before a whole
// code): `stopped` keeps why, and later rows write nothing.
}  // namespace

LzwProgress lzw_decode_detail::decode_row(Source *stream, State *d, uint8_t *row,
                                          const int32_t count) {
  if (d->stopped) return {0, d->stopped};
  RowCodes in(stream, d);
  const int32_t clear = d->clear_code;
  const int32_t end = d->end_code;
  const auto stop = [&](int32_t j, int32_t why) -> LzwProgress {
    in.save();
    if (d->stops) d->stopped = why;
    return {j, why};
  };

  // The waiting pixels first.
  int32_t waiting = d->stack_count;
  if (waiting < 0 || waiting > LZW_TABLE_SIZE) waiting = 0;  // a record changed by hand
  int32_t j = 0;
  while (waiting > 0 && j < count) row[j++] = d->stack[--waiting];
  if (j == count) {  // complete without a code
    d->stack_count = waiting;
    in.save();
    return {count, LZW_STOP_NONE};
  }
  // If this row is abandoned, the next one takes this many pixels from the
  // stack again: each string written here is mirrored there as far.
  const int32_t kept = d->stack_count;
  // Long strings are copied from where they were written earlier in this
  // row: positions below base belong to other rows (other memory).
  if (d->row_base < 0 || d->row_base > INT32_MAX - count) {
    for (int32_t &at : d->positions) at = -1;
    d->row_base = 0;
  }
  const int32_t base = d->row_base;
  d->row_base = base + count;

  int32_t prev = d->prev_code;
  if (prev < 0 || prev > kLastSlot || prev == clear || prev == end) prev = LZW_NO_CODE;
  int32_t prev_at = -1;  // where the last string starts in this row, if it does
  for (;;) {
    const int32_t code = in.take();
    if (code < 0) {  // the data ended (with LZW_DAMAGE_STOPS only)
      d->stack_count = waiting;
      return stop(j, LZW_STOP_DATA_ENDED);
    }
    const int32_t slot = in.running - 2;  // what this code defines (4096: nothing)
    uint64_t word;
    if (code < slot && length_of(word = d->strings[code]) != 0) {
      // a root or a defined slot
    } else if (code == slot && prev != LZW_NO_CODE) {
      // the slot being defined: the last code's string and its first pixel
      word = extended(d->strings[prev], first_of(d->strings[prev]));
    } else {
      d->strings[slot] = 0;  // no slot defined at this step
      if (code == clear) {
        in.clear(d->min_code_size, end);
        prev = d->prev_code = LZW_NO_CODE;  // at once, even if the row is abandoned
        continue;
      }
      if (d->stops) {
        d->stack_count = waiting;
        d->prev_code = prev;
        return stop(j, code == end ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE);
      }
      if (code == end && j == count - 1) {  // one pixel short: complete
        d->prev_code = prev;
        d->stack_count = 0;
        in.save();
        return {j, LZW_STOP_END_CODE};
      }
      return stop(j, code == end ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE);  // abandoned
    }

    // The slot this code defines.
    if (prev != LZW_NO_CODE) {
      d->strings[slot] = extended(d->strings[prev], first_of(word));
      d->prefix[slot] = static_cast<uint16_t>(prev);
      d->suffix[slot] = first_of(word);
      // The last string stands right before this one when written in this
      // row; the first pixel of this one comes next, just below.
      d->positions[slot] = prev_at >= 0 ? base + prev_at : -1;
    } else {
      d->strings[slot] = 0;
    }
    prev = code;

    // Its string.
    const int32_t len = length_of(word);
    if (len > count - j) {
      // Past the row's end: the whole string on the stack, the row's part
      // taken from it, the rest waiting for the next row.
      walk_string(d, d->stack, code, len, false);
      waiting = len;
      while (j < count) row[j++] = d->stack[--waiting];
      d->prev_code = prev;
      d->stack_count = waiting;
      in.save();
      return {count, LZW_STOP_NONE};
    }
    uint8_t *dst = row + j;
    if (len <= kWordPixels) {
      put_word(dst, word, len);
    } else if (d->positions[code] >= base && d->positions[code] - base <= j - len) {
      std::memcpy(dst, row + (d->positions[code] - base), static_cast<size_t>(len));
    } else if (code == slot && prev_at >= 0) {
      // The slot being defined: the last string, right before, and its
      // first pixel.
      std::memcpy(dst, row + prev_at, static_cast<size_t>(len - 1));
      dst[len - 1] = first_of(word);
    } else {
      walk_string(d, dst, code, len, true);
      d->positions[code] = base + j;
    }
    // A root goes straight into the row; every other string goes through
    // the stack.
    const int32_t mirrored = code < clear ? 0 : len < kept ? len : kept;
    for (int32_t i = 0; i < mirrored; i++) d->stack[i] = dst[len - 1 - i];
    prev_at = j;
    j += len;
    if (j == count) break;
  }
  d->prev_code = prev;
  d->stack_count = 0;
  in.save();
  return {count, LZW_STOP_NONE};
}

namespace {

// Rows height rows of width pixels, one call each, adding up what the data
// supplied: up to the first row it supplied short (the rest are still
// decoded, with LZW_DAMAGE_SKIPS_ROW, until every further pixel is 0).
}  // namespace

LzwProgress lzw_decode_detail::decode_rows(Source *stream, State *d, uint8_t *pixels, int32_t width,
                                           int32_t height,
                                           LzwProgress (*row)(Source *, State *, uint8_t *,
                                                              int32_t)) {
  LzwProgress progress{0, LZW_STOP_NONE};
  bool short_row = false;
  for (int32_t r = 0; r < height; r++) {
    if (d->stops ? d->stopped != 0 : d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0)
      break;
    const LzwProgress got =
        row(stream, d, pixels + static_cast<size_t>(r) * static_cast<size_t>(width), width);
    if (short_row) continue;
    progress.pixels += got.pixels;
    progress.stop = got.stop;
    short_row = got.pixels < width;
  }
  if (!short_row && !d->stops) progress.pixels = width * height;  // the rest read 0
  return progress;
}

namespace {

// ---- The plain form (gif/internal/lzw_decode_plain.h) ----
// The ways above must give its pixels; with the plain forms
// (gif/internal/plain_forms.h) it is the only one used, so the whole suite
// can run on it.

// The next data byte: 0 after the zero-length sub-block.
int32_t next_byte(Source *stream, State *d) {
  if (d->end_of_data) return 0;
  if (d->buffer_pos >= d->buffer_size && !next_sub_block(stream, d)) return 0;
  return d->buffer[d->buffer_pos++];
}

// The next code_size-bit code; raises running_code and widens the codes.
// With LZW_DAMAGE_STOPS, -1 (taking nothing) when the data ends first.
int32_t next_code(Source *stream, State *d) {
  while (d->bit_count < d->code_size) {
    const int32_t byte = next_byte(stream, d);
    if (d->end_of_data && d->stops) return -1;
    d->bit_buffer |= static_cast<uint32_t>(byte) << d->bit_count;
    d->bit_count += 8;
  }
  const auto code = static_cast<int32_t>(d->bit_buffer & kCodeMask[d->code_size]);
  d->bit_buffer >>= d->code_size;
  d->bit_count -= d->code_size;
  if (d->running_code < kRunningCap) d->running_code++;
  if (d->running_code > d->code_limit && d->code_size < LZW_MAX_BITS) {
    d->code_limit <<= 1;
    d->code_size++;
  }
  return code;
}

// The first pixel of a code's string: the low 8 bits of the root its prefix
// links end at (at most 4096 links).
int32_t first_pixel(const State *d, int32_t code) {
  for (int32_t links = 0; code > d->clear_code && code <= kLastSlot && links < LZW_TABLE_SIZE;
       links++)
    code = d->prefix[code];
  return code & 0xFF;
}

void forget_slots(State *d) {
  for (int32_t s = d->clear_code + 2; s <= kLastSlot; s++) d->prefix[s] = LZW_NO_CODE;
}

// A record that lzw_decode_start() set up, or that a clear code has just
// restarted: no code taken since, so no slot is defined.
bool no_slot_defined(const State *d) {
  return d->running_code == d->clear_code + 2 && d->prev_code == LZW_NO_CODE && d->stack_count == 0;
}

LzwProgress plain_row(Source *stream, State *d, uint8_t *row, int32_t count) {
  if (d->stopped) return {0, d->stopped};
  // The plain form's table is its prefix links, which the record's start
  // leaves to it: a slot is defined while its link is set.
  if (no_slot_defined(d)) forget_slots(d);
  int32_t j = 0;
  int32_t sp = d->stack_count;
  if (sp < 0 || sp > LZW_TABLE_SIZE) sp = 0;
  int32_t prev = d->prev_code;
  // Abandoned: the saved state stands; with LZW_DAMAGE_STOPS the data ends.
  const auto stop = [&](int32_t why) -> LzwProgress {
    if (d->stops) d->stopped = why;
    return {j, why};
  };
  while (sp > 0 && j < count) row[j++] = d->stack[--sp];
  while (j < count) {
    const int32_t code = next_code(stream, d);
    if (code < 0) return stop(LZW_STOP_DATA_ENDED);
    if (code == d->end_code) {
      if (j != count - 1 || d->stops) return stop(LZW_STOP_END_CODE);
      d->prev_code = prev;
      d->stack_count = sp;
      return {j, LZW_STOP_END_CODE};  // one pixel short: the row is complete
    }
    if (code == d->clear_code) {
      forget_slots(d);
      restart_codes(d);
      d->prev_code = prev = LZW_NO_CODE;
      continue;
    }
    if (code < d->clear_code) {
      row[j++] = static_cast<uint8_t>(code);
    } else {
      int32_t c = code;
      if (d->prefix[code] == LZW_NO_CODE) {
        if (code != d->running_code - 2 || prev == LZW_NO_CODE)
          return stop(LZW_STOP_BAD_CODE);  // undefined
        const auto first = static_cast<uint8_t>(first_pixel(d, prev));
        d->stack[sp++] = first;
        d->suffix[code] = first;
        c = prev;
      }
      int32_t pushed = 0;
      while (c > d->clear_code && c <= kLastSlot && pushed < LZW_TABLE_SIZE - 2) {
        d->stack[sp++] = d->suffix[c];
        c = d->prefix[c];
        pushed++;
      }
      if (c > d->clear_code) return stop(LZW_STOP_BAD_CODE);  // no table built here makes it
      d->stack[sp++] = static_cast<uint8_t>(c);
      while (sp > 0 && j < count) row[j++] = d->stack[--sp];
    }
    if (prev != LZW_NO_CODE) {
      const int32_t s = d->running_code - 2;
      if (s <= kLastSlot) {
        d->prefix[s] = static_cast<uint16_t>(prev);
        d->suffix[s] = static_cast<uint8_t>(first_pixel(d, code == s ? prev : code));
      }
    }
    prev = code;
  }
  d->prev_code = prev;
  d->stack_count = sp;
  return {count, LZW_STOP_NONE};
}

// A record that lzw_decode_start() set up and nothing has used since.
bool just_started(const State *d) {
  return d->running_code == d->clear_code + 2 && d->prev_code == LZW_NO_CODE &&
         d->stack_count == 0 && d->bit_count == 0 && d->buffer_size == 0 && d->buffer_pos == 0 &&
         !d->end_of_data && d->replay_left == 0;
}

}  // namespace

// ---- The entries, on a source (gif/internal/gif_source.h) ----

void lzw_decode_start_with(Source *stream, LzwDecoder *decoder, int damage) {
  if (!stream || !decoder) return;
  State *const d = &decoder->private_impl;
  const int32_t n = gif_get_byte(stream);
  d->stops = damage != LZW_DAMAGE_SKIPS_ROW;
  d->stopped = 0;
  d->end_of_data = 0;
  d->buffer_pos = 0;
  d->buffer_size = 0;
  d->min_code_size = n;
  d->stack_count = 0;
  d->prev_code = LZW_NO_CODE;
  d->bit_count = 0;
  d->bit_buffer = 0;
  d->replay = nullptr;
  d->replay_left = 0;
  d->replay_ended = 0;
  d->row_base = 0;
  // Codes wider than 12 bits fit neither the mask table nor the slots: the
  // picture is damaged, and only its sub-blocks are read past at the end.
  d->damaged = n > kMaxMinCodeSize;
  if (d->damaged) {
    d->clear_code = d->end_code = d->running_code = 0;
    d->code_size = d->code_limit = 0;
    return;
  }
  d->clear_code = 1 << n;
  d->end_code = d->clear_code + 1;
  restart_codes(d);
  d->running_code = d->clear_code + 2;
  // Roots are strings of one pixel, never forgotten; the clear and end codes
  // have none.
  for (int32_t r = 0; r < d->clear_code; r++) {
    d->strings[r] = static_cast<uint8_t>(r) | kOneLonger;
    d->prefix[r] = LZW_NO_CODE;
  }
  d->strings[d->clear_code] = d->strings[d->end_code] = 0;
  d->positions[d->clear_code] = d->positions[d->end_code] = -1;
  // The plain form's table, set up as it would be on its first row.
  if (kPlainForms) forget_slots(d);
}

LzwProgress lzw_decode_row(Source *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream || !decoder || !row || count <= 0) return {0, LZW_STOP_NONE};
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  if (kPlainForms) return plain_row(stream, d, row, count);
  return decode_row(stream, d, row, count);
}

LzwProgress lzw_decode_picture(Source *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                               int32_t height) {
  if (!stream || !decoder || !pixels || width <= 0 || height <= 0 || height > INT32_MAX / width)
    return {0, LZW_STOP_NONE};  // no block holds that many
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  if (kPlainForms) return decode_rows(stream, d, pixels, width, height, plain_row);
  if (just_started(d)) return decode_picture(stream, d, pixels, width, height);
  return decode_rows(stream, d, pixels, width, height, decode_row);
}

void lzw_decode_finish(Source *stream, LzwDecoder *decoder) {
  if (!stream || !decoder) return;
  State *const d = &decoder->private_impl;
  // A damaged picture never took a byte: read past all its sub-blocks.
  if (d->damaged && !d->end_of_data) d->buffer_size = 1;
  while (d->buffer_size != 0) {
    const int32_t n = gif_get_byte(stream);
    d->buffer_size = n;
    if (n == 0) {
      d->end_of_data = 1;
      break;
    }
    gif_get_bytes(stream, d->buffer, n);
  }
  d->buffer_pos = 0;
}

extern "C" {

void lzw_decode_start(FILE *stream, LzwDecoder *decoder) {
  lzw_decode_start_with(stream, decoder, LZW_DAMAGE_SKIPS_ROW);
}

void lzw_decode_start_with(FILE *stream, LzwDecoder *decoder, int damage) {
  if (!stream) return;
  Source in = gif_source::of_stream(stream);
  lzw_decode_start_with(&in, decoder, damage);
}

LzwProgress lzw_decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream) return {0, LZW_STOP_NONE};
  Source in = gif_source::of_stream(stream);
  return lzw_decode_row(&in, decoder, row, count);
}

LzwProgress lzw_decode_row_plain(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream || !decoder || !row || count <= 0) return {0, LZW_STOP_NONE};
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  Source in = gif_source::of_stream(stream);
  return plain_row(&in, d, row, count);
}

LzwProgress lzw_decode_picture(FILE *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                               int32_t height) {
  if (!stream) return {0, LZW_STOP_NONE};
  Source in = gif_source::of_stream(stream);
  return lzw_decode_picture(&in, decoder, pixels, width, height);
}

void lzw_decode_finish(FILE *stream, LzwDecoder *decoder) {
  if (!stream) return;
  Source in = gif_source::of_stream(stream);
  lzw_decode_finish(&in, decoder);
}

int lzw_decode_exhausted(const LzwDecoder *decoder) {
  if (!decoder || !started(&decoder->private_impl)) return 1;
  const State *const d = &decoder->private_impl;
  if (d->stops)
    return d->stopped || (d->end_of_data && d->bit_count < d->code_size && d->stack_count == 0);
  // Past the data every byte is 0; once the held bits are 0 too, every code
  // is the root 0 (never the end code, which is at least 2).
  return d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0;
}

}  // extern "C"
