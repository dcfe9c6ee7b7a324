// The LZW decoder of GIF image data.
//
// Invariant: a slot s (clear_code + 2 <= s <= 4095) is defined when
// prefix_table[s] != LZW_NO_CODE, and then prefix_table[s] < s, so every
// prefix walk ends at a root. string_table[s] then holds the walk's length
// (at most 4094: one root and 4093 slots) in its top 16 bits and the
// string's first six pixels below; a slot that is not defined holds 0.
// Roots have length 1 and their pixel. Only slots up to running_code - 2 are ever defined.
//
// One loop, decode_span(), serves both a single row and a whole picture of
// rows that follow one another in memory. It gives the pixels the plain
// row-by-row algorithm gives (push each string on the stack, pop it into the
// row), but writes each string forward in one go:
//   - up to 6 pixels from its table entry, one 8-byte store;
//   - longer ones copied from where the same string was last written whole
//     in this call (position_table; the output only grows forward, so what
//     was written stays), or written back to front by the prefix walk;
//   - only a string that runs past the end of the call's pixels takes the
//     plain way: pushed on `stack` last pixel first, popped into place,
//     the rest left on the stack for the next call.
// A string that crosses from one row into the next is simply written on, as
// the pop at the start of the next row would have done.
//
// What the row-by-row algorithm keeps between rows is tracked as it would
// be: at each row boundary the "saved" prev_code and stack_count (S). A row
// that is abandoned resumes at the next row with those, popping S bytes from
// the stack as it then stands. Only stack[0 .. S-1] can ever be read again,
// so each forward string that the plain algorithm would have pushed
// mirrors its last min(length, S) pixels, reversed, onto the stack.
//
// Bits are taken eight bytes at a time while the current sub-block holds
// that many; the next sub-block is read only when the byte-by-byte reader
// would read it (fewer bits held than the code needs). At the end of a call
// the whole bytes read ahead are handed back (buffer_pos moves back; they are
// all of the current sub-block), so bit_buffer, bit_count and buffer_pos come
// out as the byte-by-byte reader leaves them.
#include "gif/lzw_decode.h"

#include <bit>
#include <climits>
#include <cstring>

#include "gif/gif_read.h"

namespace {

// The working state, all of it the decoder's own.
using State = decltype(LzwDecoder::private_impl);

constexpr uint32_t kCodeMask[LZW_MAX_BITS + 1] = {
    0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
    0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int32_t kLastSlot = LZW_TABLE_SIZE - 1;  // 4095
// running_code stops here: slot running_code - 2 = 4096 does not exist, so
// no code can be "the one being defined", and the counter cannot overflow.
constexpr int32_t kRunningCap = LZW_TABLE_SIZE + 2;
// The walk gives up after 4094 pushes: a guard no table built here meets.
constexpr int32_t kWalkGuard = 4094;
constexpr int32_t kMaxMinCodeSize = 11;
// A whole picture writes short strings as 16 bytes at once when this much
// room is left; the bytes past a string's end are overwritten by the next
// one, or put back to 0 (scrub) where pixels are passed over.
constexpr int32_t kSlack = 16;

bool started(const State *d) {
  return !d->damaged && d->code_size >= 1 && d->code_size <= LZW_MAX_BITS &&
         d->min_code_size >= 0 && d->min_code_size <= kMaxMinCodeSize;
}

void forget_slots(State *d, int32_t from, int32_t to) {
  for (int32_t s = from; s <= to; s++) {
    d->prefix_table[s] = LZW_NO_CODE;
    d->string_table[s] = 0;
  }
}

// A string_table entry: pixels in bytes 0..5 (first pixel lowest, 0 past
// the string's end), the length in the top 16 bits.
constexpr int32_t kEntryPixels = 6;
constexpr uint64_t kPixelMask = (uint64_t{1} << 48) - 1;
inline int32_t entry_length(uint64_t entry) { return static_cast<int32_t>(entry >> 48); }
inline uint64_t make_entry(uint64_t word, int32_t len) {
  return word | static_cast<uint64_t>(len) << 48;
}

// The pixels of a string extended by one pixel.
inline uint64_t extend_word(uint64_t word, int32_t len, uint8_t pixel) {
  return len < kEntryPixels ? word | static_cast<uint64_t>(pixel) << (8 * len) : word;
}

inline void store_le64(uint8_t *p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline uint64_t load_le64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The first n (1..6) pixels of a word, and not a byte more.
inline void put_word(uint8_t *dst, uint64_t word, int32_t n) {
  for (int32_t i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The string of defined slot c, of length n, written at dst back to front.
inline void walk_string(const State *d, uint8_t *dst, int32_t c, int32_t n) {
  uint8_t *q = dst + n - 1;
  while (q > dst) {  // the length is exact, so c is a slot until here
    *q-- = d->suffix_table[c];
    c = d->prefix_table[c];
  }
  *q = static_cast<uint8_t>(c);
}

// Decodes `total` pixels into out, rows of `width` pixels following one
// another (a whole number of rows), exactly as lzw_decode_row() on each row
// in turn.
//
// kWhole (lzw_decode_picture): out comes zero-filled, short strings are
// written as 16 bytes at once (see kSlack) and every pixel passed over (an
// end code, an abandoned row) is scrubbed back to 0; the call returns once
// every further pixel would be 0.
template <bool kWhole>
void decode_span(FILE *stream, State *d, uint8_t *const out, const int32_t width,
                 const int32_t total) {
  const int32_t clear = d->clear_code;
  const int32_t end = d->end_code;
  // References to the record's arrays, not pointers: the compiler then sees
  // fixed offsets from d and needs no register for each table.
  int32_t(&prefix)[LZW_TABLE_SIZE] = d->prefix_table;
  uint8_t(&suffix)[LZW_TABLE_SIZE] = d->suffix_table;
  uint8_t(&stack)[LZW_TABLE_SIZE] = d->stack;
  uint64_t(&strings)[LZW_TABLE_SIZE] = d->string_table;
  int32_t(&positions)[LZW_TABLE_SIZE] = d->position_table;
  const uint8_t(&buf)[256] = d->buffer;

  // Positions count pixels over all calls; those of earlier calls lie below
  // this call's base, so no string is ever copied from another call's row.
  if (d->position_base < 0 || d->position_base > INT32_MAX - total) {
    for (int32_t &at : d->position_table) at = -1;
    d->position_base = 0;
  }
  const int32_t base = d->position_base;
  d->position_base = base + total;

  // The bit reader in locals (the row is bytes and may alias anything, so
  // fields would be reloaded after every store). Written back on return.
  int32_t nbits = d->bit_count;
  uint64_t bits = d->bit_buffer;
  // Between calls fewer than 8 bits are held. More (a record changed by
  // hand) would make the hand-back below move buffer_pos before the
  // sub-block's start.
  if (nbits < 0 || nbits > 7) nbits = 0, bits = 0;
  bits &= (uint64_t{1} << nbits) - 1;
  int32_t bsize = d->buffer_size;
  if (bsize < 0 || bsize > 255) bsize = 0;
  int32_t bpos = d->buffer_pos;
  if (bpos < 0 || bpos > bsize) bpos = bsize;
  int32_t running = d->running_code;
  int32_t code_size = d->code_size;
  int32_t limit = d->code_limit;

  // What the row-by-row decoder saved when its last row completed.
  int32_t saved_sp = d->stack_count;
  if (saved_sp < 0 || saved_sp > LZW_TABLE_SIZE) saved_sp = 0;
  int32_t saved_prev = d->prev_code;
  if (saved_prev != LZW_NO_CODE && (saved_prev < 0 || saved_prev > kLastSlot))
    saved_prev = LZW_NO_CODE;  // a record changed by hand

  int32_t prev = saved_prev;
  int32_t prev_len = 0;    // length of prev's string
  uint64_t prev_word = 0;  // its word
  int32_t prev_at = -1;    // where it stands, right before p, or -1
  auto load_prev = [&] {
    prev_at = -1;
    if (prev == LZW_NO_CODE) return;
    prev_len = entry_length(strings[prev]);
    prev_word = strings[prev] & kPixelMask;
  };
  load_prev();

  int32_t p = 0;
  int32_t row_end = width;
  int32_t leftover = 0;  // of a string that ran past `total`

  auto save = [&] {
    if (!d->end_of_data) bpos -= nbits >> 3;  // hand back bytes read ahead
    nbits &= 7;
    d->bit_count = nbits;
    d->bit_buffer = static_cast<uint32_t>(bits & ((uint64_t{1} << nbits) - 1));
    d->buffer_pos = bpos;
    d->buffer_size = bsize;
    d->running_code = running;
    d->code_size = code_size;
    d->code_limit = limit;
  };

  // The rows completed by the pixels written up to p: the next row starts
  // at the last boundary passed, what is left of the string on the stack.
  // False when the call's pixels are all written.
  auto pass_rows = [&]() -> bool {
    if (p >= total) return false;
    const int32_t row_start = p - p % width;
    row_end = row_start + width;
    saved_sp = p - row_start;
    saved_prev = prev;
    return true;
  };

  // Puts back to 0 what a 16-byte write left past p (kWhole only).
  auto scrub = [&] {
    if constexpr (kWhole) {
      const int32_t n = total - p < kSlack - 1 ? total - p : kSlack - 1;
      std::memset(out + p, 0, static_cast<size_t>(n));
    }
  };

  // The pop at a row's start: the saved stack, as it stands.
  auto pop_saved = [&] {
    const int32_t n = saved_sp < total - p ? saved_sp : total - p;
    for (int32_t i = 0; i < n; i++) out[p + i] = stack[saved_sp - 1 - i];
    if (n < saved_sp) leftover = saved_sp - n;
    p += n;
  };

  pop_saved();
  if (p >= row_end && !pass_rows()) {
    d->prev_code = prev;
    d->stack_count = leftover;
    save();
    return;
  }

  for (;;) {
    // ---- the next code ----
    if (nbits >= code_size) {
      // enough bits held
    } else if (bsize - bpos >= 8) {
      // Top up to 56..63 bits from the current sub-block, without a branch.
      bits |= load_le64(buf + bpos) << nbits;
      const int32_t take = (63 - nbits) >> 3;
      bpos += take;
      nbits += 8 * take;
      bits &= (uint64_t{1} << nbits) - 1;
    } else {
      // Byte by byte, as next_byte() reads: the next sub-block is read
      // only here, when the bits held do not make a code.
      while (nbits < code_size) {
        uint64_t byte = 0;
        if (d->end_of_data) {
          // every byte past the data reads 0
        } else if (bpos < bsize) {
          byte = buf[bpos++];
        } else {
          bsize = gif_get_byte(stream);
          if (bsize == 0) {
            d->end_of_data = 1;
            bpos = 0;
          } else {
            gif_get_bytes(stream, d->buffer, bsize);
            byte = buf[0];
            bpos = 1;
          }
        }
        bits |= byte << nbits;
        nbits += 8;
      }
      if (kWhole && d->end_of_data && bits == 0) {
        // Every code from here on is the root 0, and no string waits.
        scrub();
        d->prev_code = saved_prev;
        d->stack_count = 0;
        save();
        return;
      }
    }
    const auto code = static_cast<int32_t>(bits & kCodeMask[code_size]);
    bits >>= code_size;
    nbits -= code_size;
    if (running < kRunningCap) running++;
    if (running > limit && code_size < LZW_MAX_BITS) {
      limit <<= 1;
      code_size++;
    }

    // ---- its string ----
    const uint64_t entry = strings[code];
    int32_t len = entry_length(entry);
    uint64_t word = entry & kPixelMask;  // the string's pixels
    bool pushed_kind = code > end;  // a string the plain way pushes
    if (kWhole && static_cast<uint32_t>(len - 1) < static_cast<uint32_t>(kEntryPixels) &&
        total - p >= kSlack) {
      // A root or a short defined string, all in its entry (the length
      // bytes land past the string).
      store_le64(out + p, entry);
    } else if (kWhole && static_cast<uint32_t>(len - kEntryPixels - 1) < 10u &&
               total - p >= kSlack && positions[code] >= base) {
      // Up to 16 pixels, from where they stand earlier in the picture. The
      // source may run into the destination past the string: load first.
      uint8_t chunk[16];
      std::memcpy(chunk, out + (positions[code] - base), 16);
      std::memcpy(out + p, chunk, 16);
    } else if (code > end) {
      bool self = false;
      if (len != 0) {
        // the entry has it
      } else if (code == running - 2 && prev != LZW_NO_CODE) {
        // The code being defined at this very step: prev's string and its
        // own first pixel.
        len = prev_len + 1;
        word = extend_word(prev_word, prev_len, static_cast<uint8_t>(prev_word));
        self = true;
      } else {
        goto abandon;  // an undefined code
      }
      if (len <= total - p) {
        uint8_t *dst = out + p;
        if (len <= kEntryPixels) {
          put_word(dst, word, len);
        } else if (self) {
          if (prev_at >= 0)
            std::memcpy(dst, out + prev_at, static_cast<size_t>(prev_len));
          else
            walk_string(d, dst, prev, prev_len);
          dst[prev_len] = static_cast<uint8_t>(prev_word);
        } else if (positions[code] >= base) {
          std::memcpy(dst, out + (positions[code] - base), static_cast<size_t>(len));
        } else {
          walk_string(d, dst, code, len);
          positions[code] = base + p;
        }
      } else {
        // Runs past the end of this call: push last pixel first, pop what
        // fits, keep the rest on the stack.
        int32_t sp = 0;
        int32_t c = code;
        if (self) {
          stack[sp++] = static_cast<uint8_t>(prev_word);
          suffix[running - 2] = static_cast<uint8_t>(prev_word);
          c = prev;
        }
        int32_t walked = 0;
        while (c > clear && c <= kLastSlot && walked < kWalkGuard) {
          stack[sp++] = suffix[c];
          c = prefix[c];
          walked++;
        }
        if (walked >= kWalkGuard || c > kLastSlot) goto abandon;  // guards
        stack[sp++] = static_cast<uint8_t>(c);
        const int32_t room = total - p;
        for (int32_t i = 0; i < room; i++) out[p + i] = stack[--sp];
        leftover = sp;
        pushed_kind = false;  // the stack is exact already
      }
    } else if (code < clear) {
      out[p] = static_cast<uint8_t>(word);
    } else if (code == clear) {
      forget_slots(d, clear + 2, running - 2 < kLastSlot ? running - 2 : kLastSlot);
      running = end + 1;
      code_size = d->min_code_size + 1;
      limit = 1 << code_size;
      prev = LZW_NO_CODE;
      saved_prev = LZW_NO_CODE;  // at once, even if the row is abandoned
      prev_at = -1;
      continue;
    } else {
      // The end code. One pixel short is how some encoders end a row: that
      // pixel stays as it was and the row is complete.
      if (p == row_end - 1) {
        scrub();
        p++;
        prev_at = -1;
        if (!pass_rows()) break;
        continue;
      }
      goto abandon;
    }

    {
      // ---- the slot this code defines, and on ----
      const auto first = static_cast<uint8_t>(word);
      if (prev != LZW_NO_CODE) {
        const int32_t s = running - 2;
        if (s <= kLastSlot) {  // no slot beyond 4095: decode on without one
          prefix[s] = prev;
          suffix[s] = first;
          strings[s] = make_entry(extend_word(prev_word, prev_len, first), prev_len + 1);
          positions[s] = prev_at >= 0 ? base + prev_at : -1;
        }
      }
      prev = code;
      prev_len = len;
      prev_word = word;
      prev_at = p;
      if (len > total - p) break;  // went the plain way: the call is done
      p += len;
      if (p >= row_end) {
        if (!pass_rows()) break;
        if (pushed_kind)
          for (int32_t i = 0; i < saved_sp; i++) stack[i] = out[p - 1 - i];
      } else if (saved_sp > 0) {
        // Whether this string is one the plain way pushes follows no
        // pattern; the count of stack bytes to keep does (one per row). So
        // a short saved stack is rewritten whole every time, each byte
        // taking the string's pixel or keeping its own by a select: the
        // loop has the same trip count for every code of the row and its
        // branch is always predicted.
        const int32_t n = pushed_kind ? (len < saved_sp ? len : saved_sp) : 0;
        if (saved_sp <= 8) {
          for (int32_t i = 0; i < saved_sp; i++) {
            const uint8_t mirrored = out[p - 1 - (i < len ? i : 0)];
            stack[i] = i < n ? mirrored : stack[i];
          }
        } else {
          for (int32_t i = 0; i < n; i++) stack[i] = out[p - 1 - i];
        }
      }
      continue;
    }

  abandon:
    // The rest of the row stays as it was; the next row goes on with the
    // next code, after the pop of the saved stack.
    scrub();
    if (row_end >= total) {
      d->prev_code = saved_prev;
      d->stack_count = saved_sp;
      save();
      return;
    }
    p = row_end;
    row_end += width;
    prev = saved_prev;
    load_prev();
    pop_saved();
    if (p >= row_end && !pass_rows()) break;
  }
  d->prev_code = prev;
  d->stack_count = leftover;
  save();
}


// ---- The plain form ----
// Every string is pushed on the stack last pixel first and popped into the
// row; every first pixel is found by walking the prefix links; bytes are
// taken one at a time. It is what the forward writer above must match, and
// with GIF_PLAIN_CODERS set it is the only form built, so the whole suite can
// run on it.

// The next data byte: 0 after the zero-length sub-block.
int32_t next_byte(FILE *stream, State *d) {
  if (d->end_of_data) return 0;
  if (d->buffer_pos >= d->buffer_size) {
    const int32_t n = gif_get_byte(stream);
    d->buffer_size = n;
    d->buffer_pos = 0;
    if (n == 0) {
      d->end_of_data = 1;
      return 0;
    }
    gif_get_bytes(stream, d->buffer, n);
    d->buffer_pos = 1;
    return d->buffer[0];
  }
  return d->buffer[d->buffer_pos++];
}

// The next code_size-bit code; raises running_code and widens the codes.
int32_t next_code(FILE *stream, State *d) {
  while (d->bit_count < d->code_size) {
    d->bit_buffer |= static_cast<uint32_t>(next_byte(stream, d)) << d->bit_count;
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
    code = d->prefix_table[code];
  return code & 0xFF;
}

[[maybe_unused]] void plain_row(FILE *stream, State *d, uint8_t *row, int32_t count) {
  int32_t j = 0;
  int32_t sp = d->stack_count;
  if (sp < 0 || sp > LZW_TABLE_SIZE) sp = 0;
  int32_t prev = d->prev_code;
  while (sp > 0 && j < count) row[j++] = d->stack[--sp];
  while (j < count) {
    const int32_t code = next_code(stream, d);
    if (code == d->end_code) {
      if (j != count - 1) return;  // abandoned: the saved state stands
      j = count;
      break;
    }
    if (code == d->clear_code) {
      forget_slots(d, d->clear_code + 2, kLastSlot);
      d->running_code = d->end_code + 1;
      d->code_size = d->min_code_size + 1;
      d->code_limit = 1 << d->code_size;
      d->prev_code = prev = LZW_NO_CODE;
      continue;
    }
    if (code < d->clear_code) {
      row[j++] = static_cast<uint8_t>(code);
    } else {
      int32_t c = code;
      if (d->prefix_table[code] == LZW_NO_CODE) {
        if (code != d->running_code - 2 || prev == LZW_NO_CODE) return;  // undefined
        const auto first = static_cast<uint8_t>(first_pixel(d, prev));
        d->stack[sp++] = first;
        d->suffix_table[code] = first;
        c = prev;
      }
      int32_t pushed = 0;
      while (c > d->clear_code && c <= kLastSlot && pushed < kWalkGuard) {
        d->stack[sp++] = d->suffix_table[c];
        c = d->prefix_table[c];
        pushed++;
      }
      if (pushed >= kWalkGuard || c > kLastSlot) return;
      d->stack[sp++] = static_cast<uint8_t>(c);
      while (sp > 0 && j < count) row[j++] = d->stack[--sp];
    }
    if (prev != LZW_NO_CODE) {
      const int32_t s = d->running_code - 2;
      if (s <= kLastSlot) {
        d->prefix_table[s] = prev;
        d->suffix_table[s] = static_cast<uint8_t>(first_pixel(d, code == s ? prev : code));
      }
    }
    prev = code;
  }
  d->prev_code = prev;
  d->stack_count = sp;
}

}  // namespace

extern "C" {

void lzw_decode_start(FILE *stream, LzwDecoder *decoder) {
  if (!stream || !decoder) return;
  State *const d = &decoder->private_impl;
  const int32_t n = gif_get_byte(stream);
  d->end_of_data = 0;
  d->buffer_pos = 0;
  d->buffer_size = 0;
  d->min_code_size = n;
  d->stack_count = 0;
  d->prev_code = LZW_NO_CODE;
  d->bit_count = 0;
  d->bit_buffer = 0;
  d->position_base = 0;
  for (int32_t &at : d->position_table) at = -1;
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
  d->running_code = d->clear_code + 2;
  d->code_size = n + 1;
  d->code_limit = 1 << d->code_size;
  forget_slots(d, 0, kLastSlot);
  // Roots are strings of one pixel, never forgotten.
  for (int32_t r = 0; r < d->clear_code; r++) {
    d->string_table[r] = make_entry(static_cast<uint8_t>(r), 1);
  }
}

void lzw_decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream || !decoder || !row || count <= 0 || !started(&decoder->private_impl)) return;
#if GIF_PLAIN_CODERS
  plain_row(stream, &decoder->private_impl, row, count);
#else
  decode_span<false>(stream, &decoder->private_impl, row, count, count);
#endif
}

void lzw_decode_picture(FILE *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                        int32_t height) {
  if (!stream || !decoder || !pixels || width <= 0 || height <= 0) return;
  State *const d = &decoder->private_impl;
  if (!started(d) || height > INT32_MAX / width) return;  // no block holds that many
#if GIF_PLAIN_CODERS
  for (int32_t r = 0; r < height && !lzw_decode_exhausted(decoder); r++)
    plain_row(stream, d, pixels + static_cast<size_t>(r) * static_cast<size_t>(width), width);
#else
  decode_span<true>(stream, d, pixels, width, width * height);
#endif
}

void lzw_decode_finish(FILE *stream, LzwDecoder *decoder) {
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

int lzw_decode_exhausted(const LzwDecoder *decoder) {
  if (!decoder || !started(&decoder->private_impl)) return 1;
  const State *const d = &decoder->private_impl;
  // Past the data every byte is 0; once the held bits are 0 too, every code
  // is the root 0 (never the end code, which is at least 2).
  return d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0;
}

}  // extern "C"
